import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Compress from './Compress.vue'
import { installFakeTdr, snapshot, byText, field } from '../../test/fake-tdr.js'

let fake
let w

async function setup() {
  fake = installFakeTdr()
  fake.answer('TdrCompress', { code: 0, task_id: 'task-1' })
  fake.answer('TdrCancelTask', { code: 0, msg: '已发送取消' })
  w = mount(Compress, { attachTo: document.body })
  await flushPromises()
}

async function setFormat(value) {
  await field(w, '归档格式').find('select').setValue(value)
  await flushPromises()
}
async function setMethod(value) {
  await field(w, '压缩算法').find('select').setValue(value)
  await flushPromises()
}
const target = () => field(w, '目标归档').find('input')
const levelLabel = () => w.findAll('label.lbl').find((l) => l.text().startsWith('压缩等级')).text()
const slider = () => w.find('input[type=range]')
const methodOptions = () => field(w, '压缩算法').findAll('option').map((o) => o.element.value)
const startButton = () => byText(w, 'button', '开始压缩')

async function addSourcesAndTarget() {
  fake.dialogs.openFiles = ['/d/a.txt', '/d/b.txt']
  await byText(w, 'button', '＋ 添加文件').trigger('click')
  await flushPromises()
  await target().setValue('/out/a.7z')
}

async function submit() {
  await startButton().trigger('click')
  await flushPromises()
}

// A password is typed twice.
async function setPassword(pw) {
  await field(w, '密码').find('input').setValue(pw)
  if (pw) await field(w, '确认密码').find('input').setValue(pw)
}

const lastRequest = () => fake.calls('TdrCompress').at(-1)[0]
const compressCalls = () => fake.calls('TdrCompress').length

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

describe('Compress: sources and target', () => {
  beforeEach(setup)

  it('adds files and folders in order, each path once, and removes with ✕', async () => {
    fake.dialogs.openFiles = ['/d/a', '/d/b']
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    fake.dialogs.chooseFolder = '/d/dir'
    await byText(w, 'button', '＋ 添加文件夹').trigger('click')
    await flushPromises()
    fake.dialogs.openFiles = '/d/a'
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    const names = () => w.findAll('.file-item .nm').map((n) => n.text())
    expect(names()).toEqual(['/d/a', '/d/b', '/d/dir'])
    expect(w.text()).toContain('已选 3 项')
    await w.findAll('.file-item .del')[1].trigger('click')
    expect(names()).toEqual(['/d/a', '/d/dir'])
  })

  it('a file inside a chosen folder goes once: chosen before, the folder takes its place; after, it is dropped', async () => {
    const names = () => w.findAll('.file-item .nm').map((n) => n.text())
    fake.dialogs.openFiles = ['/d/p/x.txt', '/d/q.txt']
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    fake.dialogs.chooseFolder = '/d/p'
    await byText(w, 'button', '＋ 添加文件夹').trigger('click')
    await flushPromises()
    expect(names()).toEqual(['/d/q.txt', '/d/p'])
    fake.dialogs.openFiles = ['/d/p/sub/y.txt', '/d/pp.txt']
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    expect(names()).toEqual(['/d/q.txt', '/d/p', '/d/pp.txt'])
  })

  it('the first source names the archive beside it, and Enter in the field starts the job', async () => {
    fake.dialogs.chooseFolder = '/home/u/项目资料'
    await byText(w, 'button', '＋ 添加文件夹').trigger('click')
    await flushPromises()
    expect(target().element.value).toBe('/home/u/项目资料.7z')
    await target().trigger('keyup.enter')
    await flushPromises()
    expect(fake.calls('TdrCompress')).toHaveLength(1)
    expect(lastRequest().archive).toBe('/home/u/项目资料.7z')
  })

  it('a cancelled dialog adds nothing and leaves the target', async () => {
    await target().setValue('/keep.7z')
    fake.dialogs.openFiles = null
    fake.dialogs.saveFile = null
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await byText(w, 'button', '浏览').trigger('click')
    await flushPromises()
    expect(w.find('.file-list').exists()).toBe(false)
    expect(w.text()).toContain('已选 0 项')
    expect(target().element.value).toBe('/keep.7z')
  })

  it('browse offers 新建归档 with the format’s extension and takes the chosen path', async () => {
    await setFormat('gzip')
    fake.dialogs.saveFile = { path: '/o/new.gz' }
    await byText(w, 'button', '浏览').trigger('click')
    await flushPromises()
    expect(fake.tdr.saveFile).toHaveBeenLastCalledWith({ title: '保存为', defaultName: '新建归档.gz', filters: [] })
    expect(target().element.value).toBe('/o/new.gz')
  })
})

describe('Compress: submission and job', () => {
  beforeEach(setup)

  it('the start button needs sources and a target', async () => {
    expect(startButton().element.disabled).toBe(true)
    await target().setValue('/out/a.7z')
    expect(startButton().element.disabled).toBe(true)
    await target().setValue('')
    fake.dialogs.openFiles = ['/d/a']
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    // the first source proposes its name
    expect(target().element.value).toBe('/d/a.7z')
    expect(startButton().element.disabled).toBe(false)
    await target().setValue('')
    expect(startButton().element.disabled).toBe(true)
  })

  it('a double click starts one job', async () => {
    await addSourcesAndTarget()
    let answer
    fake.answer('TdrCompress', () => new Promise((r) => (answer = r)))
    startButton().element.click()
    startButton().element.click()
    await flushPromises()
    answer({ code: 0, task_id: 'task-1' })
    await flushPromises()
    expect(fake.calls('TdrCompress')).toHaveLength(1)
    expect(startButton().element.disabled).toBe(true)
  })

  it.each([
    ['a Chinese zip password', 'zip', '密码', '', /^zip 密码只能包含/],
    ['a tab in a zip password', 'zip', 'a\tb', '', /^zip 密码只能包含/],
    ['two passwords that differ', '7z', '密码', '密马', /^两次输入的密码不一致$/],
  ])('%s is refused before anything starts', async (_, format, pw, confirm, text) => {
    await addSourcesAndTarget()
    await setFormat(format)
    await field(w, '密码').find('input').setValue(pw)
    await field(w, '确认密码').find('input').setValue(confirm || pw)
    await submit()
    expect(fake.calls('TdrCompress')).toHaveLength(0)
    expect(w.find('.err-box').text()).toMatch(text)
  })

  it('a zip with a password asks for AES-256 unless ZipCrypto is chosen, which carries its warning', async () => {
    await addSourcesAndTarget()
    await setFormat('zip')
    await setPassword('pw')
    expect(field(w, '加密算法').findAll('option').map((o) => o.text())).toEqual([
      'AES-256（推荐）',
      'ZipCrypto（兼容旧软件，安全性弱）',
    ])
    expect(w.find('.enc-note').exists()).toBe(false)
    await submit()
    expect(lastRequest().enc_method).toBe('AES256')
    await field(w, '加密算法').find('select').setValue('ZipCrypto')
    expect(w.find('.enc-note').text()).toContain('ZipCrypto 是旧式加密')
    await fake.emit(snapshot({ status: 'done', result: 'x' }))
    await submit()
    expect(lastRequest().enc_method).toBe('ZipCrypto')
  })

  it('sends the request object for 7z with password and encrypted headers', async () => {
    await addSourcesAndTarget()
    await setMethod('ZSTD')
    await slider().setValue(19)
    await field(w, '字典大小').find('select').setValue('64m')
    await field(w, '线程数').find('select').setValue('4')
    await field(w, '分卷大小').find('select').setValue('100m')
    await setPassword('secret')
    await field(w, '加密算法').find('select').setValue('axp')
    await w.find('.switch input').setValue(true)
    await submit()
    expect(lastRequest()).toEqual({
      archive: '/out/a.7z',
      sources: ['/d/a.txt', '/d/b.txt'],
      format: '7z',
      method: 'ZSTD',
      level: 19,
      dict_size: '64m',
      threads: 4,
      enc_method: 'axp',
      password: 'secret',
      enc_headers: true,
      volumes: '100m',
      update: 'replace',
    })
  })

  it('drops the 7z-only fields for other formats and the cipher without a password', async () => {
    await addSourcesAndTarget()
    await field(w, '字典大小').find('select').setValue('64m')
    await field(w, '分卷大小').find('select').setValue('100m')
    await field(w, '密码').find('input').setValue('secret')
    await w.find('.switch input').setValue(true)
    await field(w, '加密算法').find('select').setValue('xaa')
    await setFormat('zst')
    await field(w, '密码').find('input').setValue('')
    await submit()
    expect(lastRequest()).toMatchObject({
      format: 'zst',
      method: '',
      level: 5,
      dict_size: '',
      volumes: '',
      enc_headers: false,
      enc_method: '',
      password: '',
      threads: 0,
    })
  })

  it('a typed volume size goes with its unit; a wrong one is refused in words and starts nothing', async () => {
    await addSourcesAndTarget()
    await field(w, '分卷大小').find('select').setValue('custom')
    const typed = w.find('.custom-volume input')
    for (const bad of ['', '0', '1.5', '12x', '-3']) {
      await typed.setValue(bad)
      const before = compressCalls()
      await submit()
      expect(compressCalls()).toBe(before)
      expect(w.text()).toContain('请填写分卷大小：大于 0 的整数')
    }
    await typed.setValue('700')
    await w.find('.custom-volume select').setValue('k')
    await submit()
    expect(lastRequest().volumes).toBe('700k')
  })

  it('7zAES sends an empty cipher name', async () => {
    await addSourcesAndTarget()
    await setPassword('secret')
    await submit()
    expect(lastRequest().enc_method).toBe('')
    expect(lastRequest().password).toBe('secret')
  })

  it('follows its job: progress card, then the result', async () => {
    await addSourcesAndTarget()
    await submit()
    expect(w.text()).toContain('任务进度')
    expect(w.text()).toContain('0%')
    expect(w.text()).toContain('等待开始...')
    await fake.emit(snapshot({ id: 'task-9', status: 'done', result: 'other' }))
    expect(w.find('.ok-box').exists()).toBe(false)
    await fake.emit(snapshot({ progress: 40, detail: '40 + a.txt' }))
    expect(w.find('.bar').attributes('style')).toContain('width: 40%')
    expect(w.text()).toContain('40 + a.txt')
    await fake.emit(snapshot({ status: 'done', progress: 100, result: '压缩完成: /out/a.7z' }))
    expect(w.text()).not.toContain('任务进度')
    expect(w.find('.ok-box').text()).toBe('压缩完成: /out/a.7z')
  })

  it('a finished archive shows the time taken, its ratio and 打开文件夹', async () => {
    fake.answer('TdrPathInfo', { code: 0, exists: true, is_dir: false, size: 512 * 1024 })
    fake.answer('TdrOpenFolder', { code: 0, msg: '已打开文件夹: /out' })
    await addSourcesAndTarget()
    await submit()
    await fake.emit(
      snapshot({
        status: 'done',
        progress: 100,
        result: '压缩完成: /out/a.7z',
        started_at: '2026-01-31 08:05:09',
        finished_at: '2026-01-31 08:06:14',
        bytes_total: 2 * 1024 * 1024,
        output: '/out/a.7z',
      }),
    )
    expect(fake.calls('TdrPathInfo').at(-1)).toEqual(['/out/a.7z'])
    expect(w.find('.done-took').text()).toBe('用时 1 分 05 秒 · 压缩率 25%（2.0 MB → 512.0 KB）')
    await byText(w, 'button', '打开文件夹').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrOpenFolder')).toEqual([['/out/a.7z']])
    // a new start clears the card
    fake.answer('TdrCompress', { code: 0, task_id: 'task-2' })
    await submit()
    expect(w.find('.job-done').exists()).toBe(false)
  })

  it('no ratio when files were added to an existing archive or the size is unknown', async () => {
    fake.answer('TdrPathInfo', { code: 0, exists: true, is_dir: false, size: 100 })
    await addSourcesAndTarget()
    await w.find('input[type=radio][value=add]').setValue()
    await submit()
    expect(lastRequest().update).toBe('add')
    const asked = fake.calls('TdrPathInfo').length
    const at = '2026-01-31 08:05:09'
    await fake.emit(
      snapshot({ status: 'done', result: '压缩完成', bytes_total: 1000, output: '/out/a.7z', started_at: at, finished_at: at }),
    )
    expect(w.find('.done-took').text()).toBe('用时 不到 1 秒')
    expect(fake.calls('TdrPathInfo')).toHaveLength(asked)
  })

  it.each([
    ['failed with an error', { status: 'failed', error: '磁盘已满' }, '磁盘已满'],
    ['failed without an error', { status: 'failed', error: '' }, '任务失败'],
    ['canceled', { status: 'canceled' }, '已取消'],
    ['ended after its cancel', { status: 'failed', error: '已取消' }, '已取消'],
  ])('a job %s shows its message', async (_, snap, text) => {
    await addSourcesAndTarget()
    await submit()
    await fake.emit(snapshot(snap))
    // a cancel is the user's own choice: grey, never the red of a failure
    const box = snap.status === 'canceled' || snap.error === '已取消' ? '.cancel-box' : '.err-box'
    expect(w.find(box).text()).toBe(text)
    expect(w.findAll('.err-box, .cancel-box')).toHaveLength(1)
    expect(w.text()).not.toContain('任务进度')
  })

  it('the card carries speed, time left, the current file and pause', async () => {
    fake.answer('TdrPauseTask', { code: 0, msg: '已暂停' })
    await addSourcesAndTarget()
    await submit()
    await fake.emit(snapshot({ progress: 12, detail: 'd/a.txt', speed: 3 * 1024 * 1024, eta: 125 }))
    expect(w.find('.speed').text()).toBe('3.0 MB/s')
    expect(w.find('.eta').text()).toBe('剩余 2 分 05 秒')
    expect(w.find('.current-file').text()).toBe('d/a.txt')
    await byText(w, 'button', '暂停').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrPauseTask')).toEqual([['task-1']])
    await fake.emit(snapshot({ progress: 12, detail: 'd/a.txt', paused: true }))
    expect(w.find('.status-paused').text()).toBe('已暂停')
    expect(byText(w, 'button', '继续').exists()).toBe(true)
  })

  it('cancel asks the backend and waits for the snapshot to close the card', async () => {
    await addSourcesAndTarget()
    await submit()
    await byText(w, 'button', '取消').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrCancelTask')).toEqual([['task-1']])
    expect(w.text()).toContain('任务进度')
    await fake.emit(snapshot({ status: 'canceled' }))
    await fake.emit(snapshot({ status: 'failed', error: '已取消' }))
    expect(w.find('.cancel-box').text()).toBe('已取消')
    expect(w.find('.err-box').exists()).toBe(false)
  })

  it('a job that ended before the answer arrived still ends in the view', async () => {
    await addSourcesAndTarget()
    fake.answer('TdrCompress', async () => {
      for (const cb of fake.listeners) cb(snapshot({ status: 'running' }))
      for (const cb of fake.listeners) cb(snapshot({ status: 'failed', error: '无法打开源文件' }))
      return { code: 0, task_id: 'task-1' }
    })
    await submit()
    expect(w.text()).not.toContain('任务进度')
    expect(w.find('.err-box').text()).toBe('无法打开源文件')
  })

  it.each([
    [{ code: -1, msg: '请选择归档路径与待压缩文件' }, '请选择归档路径与待压缩文件'],
    [{ code: -1 }, '压缩失败'],
    [null, '压缩失败'],
  ])('a refusal %j shows %s', async (answer, text) => {
    await addSourcesAndTarget()
    fake.answer('TdrCompress', () => answer)
    await submit()
    expect(w.find('.err-box').text()).toBe(text)
    expect(w.text()).not.toContain('任务进度')
  })

  it('a rejected call shows the error’s text form and frees the button', async () => {
    await addSourcesAndTarget()
    fake.answer('TdrCompress', () => Promise.reject(new Error('error parsing arguments: bad')))
    await submit()
    expect(w.find('.err-box').text()).toBe('Error: error parsing arguments: bad')
    expect(startButton().element.disabled).toBe(false)
  })

  it('is busy while waiting for the answer, and the next submission clears the boxes', async () => {
    await addSourcesAndTarget()
    let release
    fake.answer('TdrCompress', () => new Promise((r) => (release = r)))
    await startButton().trigger('click')
    await flushPromises()
    expect(startButton().element.disabled).toBe(true)
    release({ code: -1, msg: 'x' })
    await flushPromises()
    expect(startButton().element.disabled).toBe(false)
    expect(w.find('.err-box').text()).toBe('x')
    fake.answer('TdrCompress', { code: 0, task_id: 'task-2' })
    await submit()
    expect(w.find('.err-box').exists()).toBe(false)
  })

  it('removes its listener when destroyed', async () => {
    expect(fake.listeners.size).toBe(1)
    w.unmount()
    expect(fake.listeners.size).toBe(0)
  })
})

describe('Compress: an existing target', () => {
  beforeEach(setup)

  const choice = () => w.findAll('.field').find((f) => f.find('label.lbl').text() === '目标已存在')
  const radio = (text) => byText(w, '.choices label', text).find('input')
  const pathInfo = (exists, volumeSet = false) => ({
    code: 0,
    exists,
    is_dir: false,
    size: exists ? 10 : 0,
    volume_set: volumeSet,
  })

  it('asks nothing for a new target and sends replace', async () => {
    fake.answer('TdrPathInfo', pathInfo(false))
    await addSourcesAndTarget()
    await flushPromises()
    expect(fake.calls('TdrPathInfo').at(-1)).toEqual(['/out/a.7z'])
    expect(choice()).toBeUndefined()
    await submit()
    expect(lastRequest().update).toBe('replace')
  })

  it('offers replace (chosen) or add for an existing archive or volume set', async () => {
    for (const info of [pathInfo(true), pathInfo(false, true)]) {
      fake.answer('TdrPathInfo', info)
      await target().setValue('')
      await addSourcesAndTarget()
      await flushPromises()
      expect(choice()).toBeDefined()
      expect(choice().text()).toContain('替换原归档')
      expect(choice().text()).toContain('添加到原归档')
      expect(radio('替换原归档').element.checked).toBe(true)
    }
    await radio('添加到原归档').setValue(true)
    await submit()
    expect(lastRequest().update).toBe('add')
  })

  it('warns that old entries stay unencrypted only for add with a password', async () => {
    fake.answer('TdrPathInfo', pathInfo(true))
    await addSourcesAndTarget()
    await flushPromises()
    const warned = () => w.text().includes('原有文件不会被加密')
    await field(w, '密码').find('input').setValue('secret')
    expect(warned()).toBe(false)
    await radio('添加到原归档').setValue(true)
    expect(warned()).toBe(true)
    await field(w, '密码').find('input').setValue('')
    expect(warned()).toBe(false)
    await field(w, '密码').find('input').setValue('x')
    await radio('替换原归档').setValue(true)
    expect(warned()).toBe(false)
  })

  it('a new target path goes back to replace, and a late answer for an old path is ignored', async () => {
    const pending = {}
    fake.answer('TdrPathInfo', (p) => new Promise((resolve) => (pending[p] = resolve)))
    await addSourcesAndTarget()
    await target().setValue('/out/b.7z')
    pending['/out/b.7z'](pathInfo(false))
    await flushPromises()
    pending['/out/a.7z'](pathInfo(true))
    await flushPromises()
    expect(choice()).toBeUndefined()

    fake.answer('TdrPathInfo', pathInfo(true))
    await target().setValue('/out/c.7z')
    await flushPromises()
    await radio('添加到原归档').setValue(true)
    await target().setValue('/out/d.7z')
    await flushPromises()
    expect(radio('替换原归档').element.checked).toBe(true)
  })

  it('a failed or missing path lookup shows no choice', async () => {
    fake.answer('TdrPathInfo', { code: -1, msg: '无法读取路径信息' })
    await addSourcesAndTarget()
    await flushPromises()
    expect(choice()).toBeUndefined()
    await submit()
    expect(lastRequest().update).toBe('replace')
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

async function mountWith(engine) {
  fake = installFakeTdr()
  fake.answer('TdrCompress', { code: 0, task_id: 'task-1' })
  w = mount(Compress, { props: { engine }, attachTo: document.body })
  await flushPromises()
}
// The options of a field's select that can't be chosen, by value, each checked for its mark.
function closed(label) {
  return field(w, label)
    .findAll('option')
    .filter((o) => o.element.disabled)
    .map((o) => {
      expect(o.text()).toMatch(/（当前引擎不支持）$/)
      return o.element.value
    })
}
const marks = () => w.findAll('option').filter((o) => o.text().includes('当前引擎不支持')).length

describe('Compress: only what the engine can write', () => {
  it.each([
    ['Debian’s 7zz', DEBIAN, ['zst', 'br', 'lz4', 'lz5', 'liz'], ['ZSTD', 'BROTLI', 'FLZMA2', 'LZ4', 'LZ5', 'LIZARD'], 1],
    ['the fork', FORK, [], [], 6],
    ['no probe yet', null, [], [], 6],
    ['a failed probe', { code: -1, msg: '引擎目录缺少 7zz: /x' }, [], [], 6],
    ['a probe without the lists', { code: 0, methods: ['LZMA2'] }, [], [], 6],
  ])('%s', async (_, engine, formats, methods, ciphers) => {
    await mountWith(engine)
    await field(w, '密码').find('input').setValue('pw')
    expect(closed('归档格式')).toEqual(formats)
    expect(closed('压缩算法')).toEqual(methods)
    // a 7z's ciphers: 7zAES and only what else the engine has, nothing marked
    expect(closed('加密算法')).toEqual([])
    expect(field(w, '加密算法').findAll('option').length).toBe(ciphers)
    expect(marks()).toBe(formats.length + methods.length)
    expect(field(w, '归档格式').findAll('option').length).toBe(11)
    expect(field(w, '压缩算法').findAll('option').length).toBe(10)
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

describe('Compress: after the archive is written', () => {
  beforeEach(setup)
  const toggle = (t) => w.findAll('label.after-check').find((l) => l.text() === t).find('input')

  it('the test goes with the request only when chosen', async () => {
    await addSourcesAndTarget()
    await submit()
    expect(lastRequest().test_after).toBeUndefined()
    expect(lastRequest().delete_sources).toBeUndefined()
    await fake.emit(snapshot({ id: 'task-1', status: 'done', result: '压缩完成: /out/a.7z' }))
    await toggle('压缩后测试').setValue(true)
    await submit()
    expect(lastRequest().test_after).toBe(true)
    expect(lastRequest().delete_sources).toBeUndefined()
  })

  it('deleting the sources brings the test, asks once, and 取消 starts nothing', async () => {
    await addSourcesAndTarget()
    await toggle('压缩后删除源文件').setValue(true)
    await flushPromises()
    expect(toggle('压缩后测试').element.checked).toBe(true)
    expect(toggle('压缩后测试').element.disabled).toBe(true)
    await submit()
    expect(compressCalls()).toBe(0)
    expect(w.find('.delete-ask').text()).toContain('压缩并测试通过后，2 项源文件将移到回收站')
    expect(startButton().element.disabled).toBe(true)
    await byText(w, 'button', '取消').trigger('click')
    await flushPromises()
    expect(compressCalls()).toBe(0)
    expect(w.find('.delete-ask').exists()).toBe(false)
    await submit()
    await byText(w, 'button', '压缩并删除源文件').trigger('click')
    await flushPromises()
    expect(compressCalls()).toBe(1)
    expect(lastRequest()).toMatchObject({ sources: ['/d/a.txt', '/d/b.txt'], test_after: true, delete_sources: true })
    // The failed test keeps the sources, and the view says what the backend said.
    await fake.emit(snapshot({ id: 'task-1', status: 'failed', error: '压缩完成，但测试未通过，源文件未删除: 数据错误' }))
    expect(w.find('.err-box').text()).toBe('压缩完成，但测试未通过，源文件未删除: 数据错误')
  })
})
