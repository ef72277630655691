// The Compress view's choices and their rules: which format holds which method, cipher, level,
// dictionary and volumes, what the engine can write, what a request carries and why one is
// refused. Pure: the view keeps the state and asks here.
//
// The engine's probe (TdrCheckEngine) says which of these values it can write
// (writable_formats, writable_methods, encryption_methods); the labels and rule texts are the
// page's, and the engine refuses the same things in its own words when a request reaches it.

import { foreignExtension, syncExtension, baseName } from './paths.js'

export const FORMATS = [
  { value: '7z', label: '7z（最强压缩，支持全部算法与加密）', container: true },
  { value: 'zip', label: 'zip（兼容性最好）', container: true },
  { value: 'tar', label: 'tar（无压缩打包）', container: true },
  { value: 'zst', label: 'zstd 单文件流', container: false, zs: true },
  { value: 'br', label: 'brotli 单文件流', container: false, zs: true },
  { value: 'lz4', label: 'lz4 单文件流', container: false, zs: true },
  { value: 'lz5', label: 'lz5 单文件流', container: false, zs: true },
  { value: 'liz', label: 'lizard 单文件流', container: false, zs: true },
  { value: 'gzip', label: 'gzip（单文件）', container: false },
  { value: 'bzip2', label: 'bzip2（单文件）', container: false },
  { value: 'xz', label: 'xz（单文件）', container: false },
]

export const METHODS = [
  { value: 'LZMA2', label: 'LZMA2（默认，均衡）', max: 9 },
  { value: 'ZSTD', label: 'Zstandard（快速高压缩）', max: 22, zs: true },
  { value: 'BROTLI', label: 'Brotli（密集压缩）', max: 11, zs: true },
  { value: 'FLZMA2', label: 'Fast LZMA2（高速）', max: 9, zs: true },
  { value: 'LZ4', label: 'LZ4（极速）', max: 12, zs: true },
  { value: 'LZ5', label: 'LZ5（高速）', max: 16, zs: true },
  { value: 'LIZARD', label: 'Lizard（高速解压）', max: 49, zs: true },
  { value: 'PPMd', label: 'PPMd（文本强）', max: 9 },
  { value: 'Deflate', label: 'Deflate（zip 标准）', max: 9 },
  { value: 'Copy', label: '存储（不压缩）', max: 0 },
]

// A zip archive holds only these methods (the archiver refuses the others for zip); its
// standard one first.
const ZIP_METHODS = ['Deflate', 'PPMd', 'Copy']
// A tar archive only packs: it takes no method at all.
const TAR_LEVEL_MAX = 9
// Only these formats hold encrypted data; the others would be written without the password.
const ENCRYPTING = ['7z', 'zip']
// The mark of a choice the engine found can't write.
const UNSUPPORTED = '（当前引擎不支持）'
// The highest level of each single stream: zstd's 22 (above 19 with --ultra), lz4's 12, the
// others' 11.
const STREAM_LEVEL_MAX = { zst: 22, lz4: 12 }

// A zip archive's ciphers: AES-256 unless the legacy one is asked for by name.
export const ZIP_ENCRYPTIONS = [
  { value: 'AES256', label: 'AES-256（推荐）', send: 'AES256' },
  { value: 'ZipCrypto', label: 'ZipCrypto（兼容旧软件，安全性弱）', send: 'ZipCrypto' },
]
// What the archiver takes as a zip password: printable ASCII only (it refuses the rest).
const ZIP_PASSWORD = /^[\x20-\x7f]*$/
export const ZIP_PASSWORD_RULE =
  'zip 密码只能包含英文字母、数字、空格和英文标点（不能有中文等其他文字），需要这类密码请改用 7z 格式'
export const ZIP_CRYPTO_NOTE = 'ZipCrypto 是旧式加密，容易被破解，只在对方软件打不开 AES-256 时使用'

// Compression levels by the names people know; a method with a wider scale shows its number.
const LEVEL_NAMES = { 0: '存储', 1: '最快', 3: '快速', 5: '标准', 7: '最大', 9: '极限' }

export const ENCRYPTIONS = [
  { value: '7zAES', label: '7zAES（AES-256）', send: '' },
  { value: 'xchacha20', label: 'XChaCha20', send: 'xchacha20' },
  { value: 'xchacha20poly1305', label: 'XChaCha20-Poly1305', send: 'xchacha20poly1305' },
  { value: 'axp', label: 'AES+XChaCha20-Poly1305 (AXP)', send: 'axp' },
  { value: 'axa', label: 'AES+XChaCha20+Ascon (AXA)', send: 'axa' },
  { value: 'xaa', label: 'XChaCha20+AES+AEGIS (XAA)', send: 'xaa' },
]

export const DICTS = [
  { value: '', label: '默认' },
  { value: '4m', label: '4 MB' },
  { value: '16m', label: '16 MB' },
  { value: '64m', label: '64 MB' },
  { value: '256m', label: '256 MB' },
]

const THREADS = [
  { value: '0', label: '自动' },
  { value: '1', label: '1' },
  { value: '2', label: '2' },
  { value: '4', label: '4' },
  { value: '8', label: '8' },
]

export const VOLUMES = [
  { value: '', label: '不分卷' },
  { value: '1m', label: '1 MB' },
  { value: '10m', label: '10 MB' },
  { value: '100m', label: '100 MB' },
  { value: '650m', label: '650 MB' },
  { value: '4g', label: '4 GB' },
  { value: 'custom', label: '自定义…' },
]
export const VOLUME_UNITS = [
  { value: 'k', label: 'KB' },
  { value: 'm', label: 'MB' },
  { value: 'g', label: 'GB' },
]
// A size the archiver takes: a whole number above zero.
const VOLUME_NUMBER = /^[1-9][0-9]{0,11}$/

// How the note names the format that can't encrypt.
const FORMAT_NAMES = { zst: 'zstd', br: 'brotli', liz: 'lizard' }

// What goes to the archiver as the volume size: a listed size, or the typed one with its unit
// ('' when typed wrong).
export function volumeSize(volumes, typed, unit) {
  if (volumes !== 'custom') return volumes
  const n = typed.trim()
  return VOLUME_NUMBER.test(n) ? n + unit : ''
}

export const canEncrypt = (format) => ENCRYPTING.includes(format)
export const formatName = (format) => FORMAT_NAMES[format] ?? format
export const isContainer = (format) => !!FORMATS.find((f) => f.value === format)?.container
// The formats that take a method: the containers but tar.
export const hasMethod = (format) => isContainer(format) && format !== 'tar'
export const zipPasswordFits = (password) => ZIP_PASSWORD.test(password)
export const methodChoices = (format) =>
  format === 'zip' ? ZIP_METHODS.map((v) => METHODS.find((m) => m.value === v)) : METHODS

// The highest level the format and method take.
export function maxLevel(format, method) {
  if (isContainer(format)) {
    if (format === 'tar') return TAR_LEVEL_MAX
    return METHODS.find((m) => m.value === method)?.max ?? 9
  }
  return STREAM_LEVEL_MAX[format] ?? 11
}

// The level's name on the usual scale of 0 to 9; none on a wider one.
export const levelName = (max, level) => (max === 9 ? (LEVEL_NAMES[level] ?? '') : '')

// What a format starts with: nothing chosen for the old one (Deflate in a 7z, a 7z cipher in a
// zip) travels on unseen.
export function formatDefaults(format) {
  return {
    method: !hasMethod(format) ? '' : format === 'zip' ? 'Deflate' : 'LZMA2',
    level: 5,
    dictSize: '',
    volumes: '',
    encMethod: format === 'zip' ? 'AES256' : '7zAES',
    encHeaders: false,
  }
}

// The thread counts offered: the usual ones, and the one chosen when it is another.
export const threadChoices = (threads) =>
  THREADS.some((t) => t.value === threads) ? THREADS : [...THREADS, { value: threads, label: threads }]

// The engine's own list of one kind of choice, or null when it gave none: all are open then.
export function engineList(engine, key) {
  return engine && engine.code === 0 && Array.isArray(engine[key]) ? engine[key] : null
}
export const isOpen = (list, value) => !list || list.includes(value)
// What each choice the engine can't write needs to be made here (the probe's format_needs:
// { br: '需要安装 brotli' }); none when the probe said nothing.
export function engineNeeds(engine) {
  const needs = engine && engine.code === 0 ? engine.format_needs : null
  return needs && typeof needs === 'object' ? needs : {}
}
// The choices listed: what can be made here; what only needs a program installed, marked with
// that need; what only the 7-Zip ZS engine makes is left out (zsOffer names it); anything else
// the engine can't write stays listed, marked. The marked ones can't be chosen.
export const shown = (choices, list, needs = {}) =>
  choices.flatMap((c) => {
    if (isOpen(list, c.value)) return [{ ...c, disabled: false }]
    if (needs[c.value]) return [{ ...c, label: `${c.label}（${needs[c.value]}）`, disabled: true }]
    if (c.zs) return []
    return [{ ...c, label: c.label + UNSUPPORTED, disabled: true }]
  })
// The one line that says what more the 7-Zip ZS engine would make ('' when nothing is left out
// for it): the formats and methods shown leaves out.
export function zsOffer(formatList, methodList, needs = {}) {
  const formats = FORMATS.filter((f) => f.zs && !isOpen(formatList, f.value) && !needs[f.value])
  const methods = METHODS.filter((m) => m.zs && !isOpen(methodList, m.value))
  if (!formats.length && !methods.length) return ''
  const parts = []
  if (formats.length) parts.push(formats.map((f) => formatName(f.value)).join('、') + ' 单文件流')
  if (methods.length) parts.push('7z 的 ' + methods.map((m) => m.label.split('（')[0]).join('、') + ' 压缩算法')
  return `7-Zip ZS 引擎另可制作：${parts.join('，以及 ')}（可在「设置」中改用该引擎）`
}
export const firstOpen = (choices, list) => choices.find((c) => isOpen(list, c.value))?.value

// The ciphers listed: a zip's two, or 7zAES and what else the engine names.
export const encryptionChoices = (format, open) =>
  format === 'zip' ? ZIP_ENCRYPTIONS : ENCRYPTIONS.filter((e) => e.value === '7zAES' || isOpen(open, e.value))

// Why the choices `o` can't be sent ('' when they can): { sources, target, format, password,
// confirmPassword, volumes, volumeSize, throughTar }.
export function refusal(o) {
  if (o.sources.length === 0) return '请选择待压缩文件/文件夹'
  if (!o.target) return '请设置目标归档路径'
  // A name that says another format would hold something else than it says.
  const foreign = foreignExtension(o.target, o.format, o.throughTar)
  if (foreign) {
    const fitting = syncExtension(o.target, o.format, o.throughTar)
    return `目标文件的扩展名 ${foreign} 与归档格式 ${formatName(o.format)} 不符：请改选对应的格式，或把目标改为 ${baseName(fitting)}`
  }
  if (canEncrypt(o.format) && o.password) {
    if (o.format === 'zip' && !zipPasswordFits(o.password)) return ZIP_PASSWORD_RULE
    if (o.password !== o.confirmPassword) return '两次输入的密码不一致'
  }
  if (o.format === '7z' && o.volumes === 'custom' && !o.volumeSize) return '请填写分卷大小：大于 0 的整数'
  return ''
}

// The request TdrCompress takes for the choices `o`: the fields a format doesn't have go empty.
export function compressRequest(o) {
  const is7z = o.format === '7z'
  const encrypting = canEncrypt(o.format)
  const enc = (o.format === 'zip' ? ZIP_ENCRYPTIONS : ENCRYPTIONS).find((e) => e.value === o.encMethod)
  return {
    archive: o.target,
    sources: [...o.sources],
    format: o.format,
    method: hasMethod(o.format) ? o.method : '',
    level: Number(o.level),
    dict_size: is7z ? o.dictSize : '',
    threads: Number(o.threads),
    enc_method: o.password === '' || !encrypting ? '' : (enc?.send ?? ''),
    password: encrypting ? o.password : '',
    enc_headers: o.encHeaders && is7z,
    volumes: is7z ? o.volumeSize : '',
    update: o.update,
    ...(o.testAfter || o.deleteSources ? { test_after: true } : {}),
    ...(o.deleteSources ? { delete_sources: true } : {}),
  }
}
