// The Compress view's job: submission, its progress card, cancel and end, the finished archive's
// card, and what happens after the archive is written.
import { describe, it, expect, beforeEach } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { snapshot, byText, field } from '../../test/fake-tdr.js'
import { fake, w, setup, setFormat, setMethod, target, slider, startButton, addSourcesAndTarget, submit, setPassword, lastRequest, compressCalls } from '../../test/compress-view.js'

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

  it('a split archive’s first volume is only part of it: no ratio', async () => {
    fake.answer('TdrPathInfo', { code: 0, exists: true, is_dir: false, size: 100 })
    await addSourcesAndTarget()
    await field(w, '分卷大小').find('select').setValue('1m')
    await submit()
    expect(lastRequest().volumes).toBe('1m')
    const asked = fake.calls('TdrPathInfo').length
    const at = '2026-01-31 08:05:09'
    const result = '压缩完成: /out/a.7z.001 – a.7z.003（共 3 个分卷）'
    await fake.emit(snapshot({ status: 'done', result, bytes_total: 3000, output: '/out/a.7z.001', started_at: at, finished_at: at }))
    expect(w.find('.ok-box').text()).toBe(result)
    expect(w.find('.done-took').text()).toBe('用时 不到 1 秒')
    expect(fake.calls('TdrPathInfo')).toHaveLength(asked)
  })

  it('the target’s extension follows the format: added when missing, a foreign one refused', async () => {
    fake.answer('TdrPathInfo', { code: 0, exists: false, is_dir: false, size: 0 })
    await addSourcesAndTarget()
    await target().setValue('/out/x.zip')
    await submit()
    expect(compressCalls()).toBe(0)
    expect(w.find('.err-box').text()).toBe('目标文件的扩展名 .zip 与归档格式 7z 不符：请改选对应的格式，或把目标改为 x.7z')
    await target().setValue('/out/x')
    await submit()
    expect(target().element.value).toBe('/out/x.7z')
    expect(lastRequest().archive).toBe('/out/x.7z')
    await fake.emit(snapshot({ status: 'done', result: '压缩完成: /out/x.7z' }))
    // a name made so that is taken is shown first, with what is there
    fake.answer('TdrPathInfo', { code: 0, exists: true, is_dir: false, size: 10 })
    await target().setValue('/out/y')
    await submit()
    expect(compressCalls()).toBe(1)
    expect(target().element.value).toBe('/out/y.7z')
    expect(w.find('.fit-note').text()).toBe('目标已补上扩展名：y.7z，此文件已存在，请确认处理方式后再开始')
    expect(w.text()).toContain('目标已存在')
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
