// The Compress view's choices as the view shows them: format and method, level, dictionary and
// volumes, what the engine can write, and a password only where the format encrypts (the rules
// themselves: compressOptions.test.js).
import { describe, it, expect, beforeEach } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { byText, field } from '../../test/fake-tdr.js'
import { fake, w, setup, mountWith, setFormat, setMethod, target, levelLabel, slider, methodOptions, addSourcesAndTarget, submit, setPassword, lastRequest } from '../../test/compress-view.js'

describe('Compress: format and method', () => {
  beforeEach(setup)

  it('7z -> zst drops the method, resets the level, raises the maximum and renames the target', async () => {
    await target().setValue('D:\\out\\a.7z')
    await slider().setValue(9)
    await setFormat('zst')
    expect(w.findAll('label.lbl').some((l) => l.text() === '压缩算法')).toBe(false)
    expect(levelLabel()).toBe('压缩等级 5')
    expect(slider().attributes('max')).toBe('22')
    expect(target().element.value).toBe('D:\\out\\a.zst')
  })

  it('zst -> zip picks Deflate and offers only what a zip can hold; the level goes back to 标准', async () => {
    await target().setValue('/o/a.zst')
    await setFormat('zst')
    await slider().setValue(7)
    await setFormat('zip')
    expect(field(w, '压缩算法').find('select').element.value).toBe('Deflate')
    expect(methodOptions()).toEqual(['Deflate', 'PPMd', 'Copy'])
    expect(levelLabel()).toBe('压缩等级 5（标准）')
    expect(target().element.value).toBe('/o/a.zip')
  })

  it('a format change resets method, level, dictionary, volumes and cipher to the format’s defaults', async () => {
    await setMethod('PPMd')
    await slider().setValue(9)
    await field(w, '字典大小').find('select').setValue('64m')
    await field(w, '分卷大小').find('select').setValue('100m')
    await setFormat('zip')
    expect(field(w, '压缩算法').find('select').element.value).toBe('Deflate')
    await setPassword('pw')
    await field(w, '加密算法').find('select').setValue('ZipCrypto')
    await setMethod('Copy')
    await setFormat('7z')
    // Deflate never travels into a 7z, nor ZipCrypto into its ciphers
    expect(field(w, '压缩算法').find('select').element.value).toBe('LZMA2')
    expect(levelLabel()).toBe('压缩等级 5（标准）')
    expect(field(w, '字典大小').find('select').element.value).toBe('')
    expect(field(w, '分卷大小').find('select').element.value).toBe('')
    expect(field(w, '加密算法').find('select').element.value).toBe('7zAES')
    await setFormat('zip')
    expect(field(w, '加密算法').find('select').element.value).toBe('AES256')
  })

  it('tar shows no method field and sends an empty method', async () => {
    await addSourcesAndTarget()
    await setFormat('tar')
    expect(w.findAll('label.lbl').some((l) => l.text() === '压缩算法')).toBe(false)
    expect(target().element.value).toBe('/out/a.tar')
    await submit()
    expect(lastRequest().method).toBe('')
    expect(lastRequest().format).toBe('tar')
  })

  it('a stream format back to a container chooses LZMA2 for 7z', async () => {
    await setFormat('xz')
    await setFormat('7z')
    expect(field(w, '压缩算法').find('select').element.value).toBe('LZMA2')
  })

  it('clamps the level when the maximum falls, and Copy allows only 0', async () => {
    await setMethod('ZSTD')
    await slider().setValue(20)
    expect(levelLabel()).toBe('压缩等级 20')
    await setMethod('LZMA2')
    expect(levelLabel()).toBe('压缩等级 9（极限）')
    await setMethod('Copy')
    expect(slider().attributes('max')).toBe('0')
    expect(levelLabel()).toBe('压缩等级 0')
  })

  it('a method change renames the target by the format, gzip/bzip2 by their extensions', async () => {
    await target().setValue('x.tar.gz')
    await setMethod('PPMd')
    expect(target().element.value).toBe('x.7z')
    await setFormat('gzip')
    expect(target().element.value).toBe('x.gz')
    await setFormat('bzip2')
    expect(target().element.value).toBe('x.bz2')
  })

  it('a stream format proposes a tarball for a folder or several sources, its own extension for one file', async () => {
    fake.answer('TdrPathInfo', (p) => ({ code: 0, exists: true, is_dir: p === '/d/dropped', size: 0, volume_set: false }))
    fake.dialogs.openFiles = ['/d/one.txt']
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    await target().setValue('/out/x.7z')
    await setFormat('gzip')
    expect(target().element.value).toBe('/out/x.gz')
    fake.dialogs.chooseFolder = ['/d/folder']
    await byText(w, 'button', '＋ 添加文件夹').trigger('click')
    await flushPromises()
    expect(target().element.value).toBe('/out/x.tar.gz')
    await setFormat('xz')
    expect(target().element.value).toBe('/out/x.tar.xz')
    await setFormat('7z')
    expect(target().element.value).toBe('/out/x.7z')
    // Back to one file: the stream holds it as it is.
    await setFormat('bzip2')
    expect(target().element.value).toBe('/out/x.tar.bz2')
    const removes = () => w.findAll('.file-item .del')
    await removes().at(-1).trigger('click')
    await flushPromises()
    expect(target().element.value).toBe('/out/x.bz2')
    // A folder handed over from outside is asked about.
    await w.setProps({ add: { paths: ['/d/dropped'] } })
    await flushPromises()
    expect(target().element.value).toBe('/out/x.tar.bz2')
  })

  it('shows dictionary, volumes and the header switch only for 7z with a password', async () => {
    const labels = () => w.findAll('label.lbl').map((l) => l.text())
    expect(labels()).toContain('字典大小')
    expect(labels()).toContain('分卷大小')
    expect(labels()).not.toContain('加密算法')
    expect(labels()).not.toContain('加密文件名')
    await field(w, '密码').find('input').setValue('pw')
    expect(labels()).toContain('加密算法')
    expect(labels()).toContain('加密文件名')
    expect(w.find('.switch').text()).toBe('同时加密文件名')
    await setFormat('zip')
    expect(labels()).not.toContain('字典大小')
    expect(labels()).not.toContain('分卷大小')
    expect(labels()).not.toContain('加密文件名')
    expect(labels()).toContain('加密算法')
  })
})

// What Debian's 7zz answers (its probe's lists), and a fork that writes everything.
const DEBIAN = {
  code: 0,
  writable_formats: ['7z', 'zip', 'tar', 'gzip', 'bzip2', 'xz'],
  writable_methods: ['LZMA2', 'PPMd', 'Deflate', 'Copy'],
  encryption_methods: ['7zAES'],
}
const FORK = {
  code: 0,
  writable_formats: ['7z', 'zip', 'tar', 'gzip', 'bzip2', 'xz', 'zst', 'br', 'lz4', 'lz5', 'liz'],
  writable_methods: ['LZMA2', 'ZSTD', 'BROTLI', 'FLZMA2', 'LZ4', 'LZ5', 'LIZARD', 'PPMd', 'Deflate', 'Copy'],
  encryption_methods: ['7zAES', 'xchacha20', 'xchacha20poly1305', 'axp', 'axa', 'xaa'],
}

// The options of a field's select that can't be chosen, by value, each checked for its mark.
function closed(label) {
  return field(w, label)
    .findAll('option')
    .filter((o) => o.element.disabled)
    .map((o) => {
      expect(o.text()).toMatch(/（(当前引擎不支持|需要安装 [a-z0-9]+)）$/)
      return o.element.value
    })
}
const marks = () => w.findAll('option').filter((o) => o.element.disabled).length
// Debian's 7zz where zstd, brotli and lz4 are missing, and where they are installed.
const NEEDS = { zst: '需要安装 zstd', br: '需要安装 brotli', lz4: '需要安装 lz4' }
const DEBIAN_BARE = { ...DEBIAN, format_needs: NEEDS }
const DEBIAN_PROGRAMS = { ...DEBIAN, writable_formats: [...DEBIAN.writable_formats, 'zst', 'br', 'lz4'], format_needs: {} }
const offer = () => w.find('.zs-offer')


describe('Compress: only what the engine can write', () => {
  const ZS_METHODS = '7z 的 Zstandard、Brotli、Fast LZMA2、LZ4、LZ5、Lizard 压缩算法'
  it.each([
    ['Debian’s 7zz without the stream programs', DEBIAN_BARE, ['zst', 'br', 'lz4'], 9, 4, `lz5、lizard 单文件流，以及 ${ZS_METHODS}`],
    ['Debian’s 7zz with them', DEBIAN_PROGRAMS, [], 9, 4, `lz5、lizard 单文件流，以及 ${ZS_METHODS}`],
    ['Debian’s 7zz and an older probe', DEBIAN, [], 6, 4, `zstd、brotli、lz4、lz5、lizard 单文件流，以及 ${ZS_METHODS}`],
    ['the fork', FORK, [], 11, 10, ''],
    ['no probe yet', null, [], 11, 10, ''],
    ['a failed probe', { code: -1, msg: '引擎目录缺少 7zz: /x' }, [], 11, 10, ''],
    ['a probe without the lists', { code: 0, methods: ['LZMA2'] }, [], 11, 10, ''],
  ])('%s', async (_, engine, formats, formatCount, methodCount, more) => {
    await mountWith(engine)
    await field(w, '密码').find('input').setValue('pw')
    expect(closed('归档格式')).toEqual(formats)
    expect(closed('压缩算法')).toEqual([])
    expect(closed('加密算法')).toEqual([])
    expect(marks()).toBe(formats.length)
    expect(field(w, '归档格式').findAll('option').length).toBe(formatCount)
    expect(field(w, '压缩算法').findAll('option').length).toBe(methodCount)
    if (more) expect(offer().text()).toBe(`7-Zip ZS 引擎另可制作：${more}（可在「设置」中改用该引擎）`)
    else expect(offer().exists()).toBe(false)
  })

  it('a missing program’s need is its choice’s words', async () => {
    await mountWith(DEBIAN_BARE)
    const br = field(w, '归档格式').findAll('option').find((o) => o.element.value === 'br')
    expect(br.text()).toBe('brotli 单文件流（需要安装 brotli）')
    expect(br.element.disabled).toBe(true)
  })

  it('a chosen value the engine can’t write gives way to the first it can', async () => {
    await mountWith({ code: 0, writable_formats: ['zip', 'tar'], writable_methods: ['PPMd', 'Copy'], encryption_methods: [] })
    expect(field(w, '归档格式').find('select').element.value).toBe('zip')
    expect(field(w, '压缩算法').find('select').element.value).toBe('PPMd')
    await w.setProps({ engine: { ...FORK, writable_methods: ['Copy'] } })
    await flushPromises()
    expect(field(w, '压缩算法').find('select').element.value).toBe('Copy')
  })
})

describe('Compress: a password only where the format encrypts', () => {
  it.each([
    ['7z', true],
    ['zip', true],
    ['tar', false, 'tar'],
    ['gzip', false, 'gzip'],
    ['bzip2', false, 'bzip2'],
    ['xz', false, 'xz'],
    ['zst', false, 'zstd'],
    ['br', false, 'brotli'],
    ['lz4', false, 'lz4'],
    ['lz5', false, 'lz5'],
    ['liz', false, 'lizard'],
  ])('%s', async (format, encrypts, name) => {
    await mountWith(FORK)
    await addSourcesAndTarget()
    await setPassword('secret')
    await setFormat(format)
    const input = field(w, '密码').find('input')
    expect(input.element.disabled).toBe(!encrypts)
    if (encrypts) {
      expect(w.find('.enc-note').exists()).toBe(false)
      expect(input.element.value).toBe('secret')
    } else {
      expect(w.find('.enc-note').text()).toBe(`${name} 格式不支持加密，需要密码请改用 7z 或 zip`)
      // the password isn't kept out of sight: what shows is what is sent
      expect(input.element.value).toBe('')
      expect(w.findAll('label.lbl').map((l) => l.text())).not.toContain('加密算法')
    }
    await submit()
    expect(lastRequest().password).toBe(encrypts ? 'secret' : '')
    // a zip is encrypted with AES-256 by name; a 7z's own cipher needs none
    expect(lastRequest().enc_method).toBe(format === 'zip' ? 'AES256' : '')
    expect(lastRequest().enc_headers).toBe(false)
  })
})
