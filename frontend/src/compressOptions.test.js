import { describe, it, expect } from 'vitest'
import {
  FORMATS,
  METHODS,
  ZIP_PASSWORD_RULE,
  volumeSize,
  canEncrypt,
  formatName,
  hasMethod,
  methodChoices,
  maxLevel,
  levelName,
  formatDefaults,
  threadChoices,
  engineList,
  shown,
  zsOffer,
  engineNeeds,
  firstOpen,
  encryptionChoices,
  refusal,
  compressRequest,
} from './compressOptions.js'

// The choices of a fresh 7z job, changed by `over`.
const choices = (over = {}) => ({
  sources: ['/d/a.txt'],
  target: '/out/a.7z',
  format: '7z',
  method: 'LZMA2',
  level: 5,
  dictSize: '',
  threads: '0',
  password: '',
  confirmPassword: '',
  encMethod: '7zAES',
  encHeaders: false,
  volumes: '',
  volumeSize: '',
  update: 'replace',
  testAfter: false,
  deleteSources: false,
  ...over,
})

describe('compressOptions: what each format holds', () => {
  it.each([
    // format, method, takes a method, encrypts, highest level
    ['7z', 'LZMA2', true, true, 9],
    ['7z', 'ZSTD', true, true, 22],
    ['7z', 'LIZARD', true, true, 49],
    ['7z', 'Copy', true, true, 0],
    ['7z', 'unknown', true, true, 9],
    ['zip', 'Deflate', true, true, 9],
    ['tar', '', false, false, 9],
    ['zst', '', false, false, 22],
    ['br', '', false, false, 11],
    ['xz', '', false, false, 11],
  ])('%s with %s', (format, method, takesMethod, encrypts, max) => {
    expect(hasMethod(format)).toBe(takesMethod)
    expect(canEncrypt(format)).toBe(encrypts)
    expect(maxLevel(format, method)).toBe(max)
  })

  it('a zip offers only its own methods, Deflate first; every other format all of them', () => {
    expect(methodChoices('zip').map((m) => m.value)).toEqual(['Deflate', 'PPMd', 'Copy'])
    expect(methodChoices('7z')).toBe(METHODS)
  })

  it('each format starts from its own defaults', () => {
    expect(formatDefaults('7z')).toEqual({
      method: 'LZMA2',
      level: 5,
      dictSize: '',
      volumes: '',
      encMethod: '7zAES',
      encHeaders: false,
    })
    expect(formatDefaults('zip')).toMatchObject({ method: 'Deflate', encMethod: 'AES256' })
    expect(formatDefaults('tar').method).toBe('')
    expect(formatDefaults('gzip').method).toBe('')
  })

  it('levels on the 0–9 scale have names; a wider scale shows only the number', () => {
    expect([0, 1, 3, 5, 7, 9].map((l) => levelName(9, l))).toEqual(['存储', '最快', '快速', '标准', '最大', '极限'])
    expect(levelName(9, 4)).toBe('')
    expect(levelName(22, 5)).toBe('')
  })

  it('the note names the stream formats as people know them', () => {
    expect(['zst', 'br', 'liz', 'gzip'].map(formatName)).toEqual(['zstd', 'brotli', 'lizard', 'gzip'])
  })

  it('a thread count outside the usual ones is added to them', () => {
    expect(threadChoices('4').map((t) => t.value)).toEqual(['0', '1', '2', '4', '8'])
    expect(threadChoices('12').at(-1)).toEqual({ value: '12', label: '12' })
  })
})

describe('compressOptions: the volume size', () => {
  it.each([
    ['10m', '', 'm', '10m'],
    ['', '5', 'g', ''],
    ['custom', ' 25 ', 'k', '25k'],
    ['custom', '0', 'm', ''],
    ['custom', '07', 'm', ''],
    ['custom', '1.5', 'm', ''],
    ['custom', '1234567890123', 'm', ''],
    ['custom', '', 'm', ''],
  ])('%s / %s %s → %s', (volumes, typed, unit, sent) => {
    expect(volumeSize(volumes, typed, unit)).toBe(sent)
  })
})

describe('compressOptions: levels of the single streams', () => {
  it.each([
    ['zst', 22],
    ['br', 11],
    ['lz4', 12],
    ['gzip', 11],
  ])('%s goes up to %i', (format, max) => {
    expect(maxLevel(format, '')).toBe(max)
  })
})

describe('compressOptions: what the engine can write', () => {
  const ENGINE = { code: 0, writable_formats: ['7z', 'zip'], writable_methods: ['LZMA2'], encryption_methods: [] }

  it('a failed or missing probe leaves every choice open', () => {
    expect(engineList(null, 'writable_formats')).toBe(null)
    expect(engineList({ code: -1, writable_formats: ['7z'] }, 'writable_formats')).toBe(null)
    expect(engineList({ code: 0 }, 'writable_formats')).toBe(null)
    expect(shown(FORMATS, null)).toHaveLength(FORMATS.length)
    expect(shown(FORMATS, null).every((f) => !f.disabled)).toBe(true)
    expect(zsOffer(null, null)).toBe('')
    expect(engineNeeds(null)).toEqual({})
    expect(engineNeeds({ code: -1, format_needs: { br: 'x' } })).toEqual({})
  })

  it('what only the ZS engine makes is left out and named in one line; a missing program is the choice’s need', () => {
    const list = engineList(ENGINE, 'writable_formats')
    const needs = { br: '需要安装 brotli' }
    const listed = shown(FORMATS, list, needs)
    expect(listed.filter((f) => !f.disabled).map((f) => f.value)).toEqual(['7z', 'zip'])
    expect(listed.find((f) => f.value === 'tar').label).toBe('tar（无压缩打包）（当前引擎不支持）')
    expect(listed.find((f) => f.value === 'br')).toEqual({ ...FORMATS.find((f) => f.value === 'br'), label: 'brotli 单文件流（需要安装 brotli）', disabled: true })
    expect(listed.map((f) => f.value)).not.toContain('lz5')
    expect(listed.map((f) => f.value)).not.toContain('zst')
    expect(zsOffer(list, ['LZMA2', 'PPMd'], needs)).toBe(
      '7-Zip ZS 引擎另可制作：zstd、lz4、lz5、lizard 单文件流，以及 7z 的 Zstandard、Brotli、Fast LZMA2、LZ4、LZ5、Lizard 压缩算法（可在「设置」中改用该引擎）',
    )
    // Debian's 7zz with the three programs: only the fork's own formats and methods are left.
    const debian = ['7z', 'zip', 'tar', 'gzip', 'bzip2', 'xz', 'zst', 'br', 'lz4']
    expect(zsOffer(debian, ['LZMA2'], {})).toMatch(/^7-Zip ZS 引擎另可制作：lz5、lizard 单文件流，以及 7z 的 Zstandard/)
    expect(zsOffer(FORMATS.map((f) => f.value), METHODS.map((m) => m.value))).toBe('')
    expect(firstOpen(FORMATS, ['tar', 'xz'])).toBe('tar')
    expect(firstOpen(FORMATS, [])).toBe(undefined)
  })

  it('a zip lists its two ciphers; a 7z lists 7zAES and only what else the engine names', () => {
    expect(encryptionChoices('zip', []).map((e) => e.value)).toEqual(['AES256', 'ZipCrypto'])
    expect(encryptionChoices('7z', ['axp']).map((e) => e.value)).toEqual(['7zAES', 'axp'])
    expect(encryptionChoices('7z', null)).toHaveLength(6)
  })
})

describe('compressOptions: refusals and the request', () => {
  it.each([
    ['no sources', { sources: [] }, '请选择待压缩文件/文件夹'],
    ['no target', { target: '' }, '请设置目标归档路径'],
    ['a zip password outside ASCII', { format: 'zip', target: '/out/a.zip', password: '密码', confirmPassword: '密码' }, ZIP_PASSWORD_RULE],
    ['passwords that differ', { password: 'a', confirmPassword: 'b' }, '两次输入的密码不一致'],
    ['a typed volume size that is wrong', { volumes: 'custom', volumeSize: '' }, '请填写分卷大小：大于 0 的整数'],
    ['a password for a format that can’t hold it', { format: 'xz', target: '/out/a.xz', password: 'a', confirmPassword: 'b' }, ''],
    ['a wrong volume size for a zip', { format: 'zip', target: '/out/a.zip', volumes: 'custom', volumeSize: '' }, ''],
    [
      'a target named for another format',
      { target: '/out/x.zip' },
      '目标文件的扩展名 .zip 与归档格式 7z 不符：请改选对应的格式，或把目标改为 x.7z',
    ],
    [
      'a tarball named as a bare stream',
      { format: 'gzip', target: '/out/x.gz', throughTar: true },
      '目标文件的扩展名 .gz 与归档格式 gzip 不符：请改选对应的格式，或把目标改为 x.tar.gz',
    ],
    ['a tarball by its short name', { format: 'gzip', target: '/out/x.tgz', throughTar: true }, ''],
    ['a name without an archive extension (it gets one)', { target: '/out/x' }, ''],
    ['a 7z with a password typed twice', { password: '密码', confirmPassword: '密码' }, ''],
  ])('%s', (_, over, text) => {
    expect(refusal(choices(over))).toBe(text)
  })

  it('a 7z request carries its own fields; a 7zAES password sends no cipher name', () => {
    const req = compressRequest(
      choices({ password: 'pw', encHeaders: true, dictSize: '64m', volumeSize: '10m', level: '7', threads: '4' }),
    )
    expect(req).toEqual({
      archive: '/out/a.7z',
      sources: ['/d/a.txt'],
      format: '7z',
      method: 'LZMA2',
      level: 7,
      dict_size: '64m',
      threads: 4,
      enc_method: '',
      password: 'pw',
      enc_headers: true,
      volumes: '10m',
      update: 'replace',
    })
  })

  it('other formats drop the 7z fields, the method where there is none, and a password they can’t hold', () => {
    const zip = compressRequest(
      choices({ format: 'zip', method: 'Deflate', password: 'pw', encMethod: 'ZipCrypto', encHeaders: true, dictSize: '64m', volumeSize: '10m' }),
    )
    expect(zip).toMatchObject({ method: 'Deflate', dict_size: '', enc_method: 'ZipCrypto', enc_headers: false, volumes: '' })
    const xz = compressRequest(choices({ format: 'xz', method: 'LZMA2', password: 'pw', encMethod: 'axp' }))
    expect(xz).toMatchObject({ method: '', password: '', enc_method: '' })
    expect(compressRequest(choices({ encMethod: 'axp' })).enc_method).toBe('')
  })

  it('deleting the sources brings the test after it', () => {
    expect(compressRequest(choices())).not.toHaveProperty('test_after')
    expect(compressRequest(choices({ testAfter: true }))).toMatchObject({ test_after: true })
    expect(compressRequest(choices({ deleteSources: true }))).toMatchObject({ test_after: true, delete_sources: true })
  })
})
