// The Extract view's jobs: an extraction, a test, their progress, cancel and end, the questions
// before them, and the archive's hashes.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { snapshot, field } from '../../test/fake-tdr.js'
import { fake, w, setupExtract, destInput, button, click, choose, chosen } from '../../test/extract-view.js'

beforeEach(setupExtract)

describe('Extract: jobs and hashes', () => {
  beforeEach(async () => {
    await choose('/a/x.7z')
  })

  it('extracts with the chosen folder and overwrite choice, then follows the job to its end', async () => {
    fake.dialogs.chooseFolder = '/out'
    await w.findAll('button').filter((b) => b.text() === '浏览')[1].trigger('click')
    await flushPromises()
    expect(fake.tdr.chooseFolder).toHaveBeenLastCalledWith({ title: '选择解压目录', folder: '/a' })
    await field(w, '密码（已加密归档）').find('input').setValue('pw')
    await field(w, '同名文件').find('select').setValue('rename')
    await click('解压')
    expect(fake.calls('TdrExtract')).toEqual([
      [{ archive: '/a/x.7z', dest: '/out', password: 'pw', overwrite: false, conflict: 'rename' }],
    ])
    // a chosen answer asks nothing
    expect(fake.calls('TdrFindExisting')).toEqual([])
    expect(w.text()).toContain('等待开始...')
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'done', progress: 100, result: '解压完成: /out' }))
    expect(w.text()).not.toContain('任务进度')
    expect(w.find('.ok-box').text()).toBe('解压完成: /out')
    // the destination opens from the result; a refusal is said there
    fake.answer('TdrOpenFolder', { code: -1, msg: '文件夹不存在: /out' })
    await click('打开文件夹')
    expect(fake.calls('TdrOpenFolder')).toEqual([['/out']])
    expect(w.find('.job-done .err-box').text()).toBe('文件夹不存在: /out')
    // a passed test has nothing to open
    await click('测试完整性')
    await fake.emit(snapshot({ id: 'task-2', kind: 'test', status: 'done', result: '测试通过：1 个文件，0 个文件夹' }))
    expect(w.find('.ok-box').text()).toBe('测试通过：1 个文件，0 个文件夹')
    expect(w.text()).not.toContain('打开文件夹')
  })

  // An extraction that stopped for want of the password: nothing written (or only what needs
  // none, in the folder it wrote to), and the prompt starts it again with the password.
  it.each([
    {
      label: 'nothing written',
      error: '此归档已加密，需要输入密码',
      output: '/a',
      said: '此归档已加密，请输入密码后继续解压',
      again: { dest: '/a', conflict: 'overwrite', overwrite: true },
    },
    {
      label: 'the open files written',
      error: '已解压 12 个文件；3 个加密文件需要密码: a.txt、b.txt、c.txt',
      output: '/a/x',
      said: '已解压 12 个文件；3 个加密文件需要密码: a.txt、b.txt、c.txt',
      again: { dest: '/a/x', conflict: 'overwrite', overwrite: true },
    },
  ])('an extraction that wants the password asks for it in place: $label', async ({ error, output, said, again }) => {
    await field(w, '同名文件').find('select').setValue('overwrite')
    await click('解压')
    const first = fake.calls('TdrExtract')[0][0]
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'failed', error, output }))
    expect(w.find('.err-box').exists()).toBe(false)
    expect(w.find('.password-error').text()).toBe(said)
    expect(document.activeElement).toBe(w.find('.password-ask input').element)
    expect(w.findAll('input[type=password]')).toHaveLength(1)
    // no password typed: nothing starts
    await click('确定')
    expect(fake.calls('TdrExtract')).toHaveLength(1)
    await w.find('.password-ask input').setValue('secret')
    fake.answer('TdrExtract', { code: 0, task_id: 'task-3' })
    await click('确定')
    expect(fake.calls('TdrExtract')).toHaveLength(2)
    expect(fake.calls('TdrExtract')[1][0]).toEqual({ ...first, ...again, password: 'secret' })
    expect(w.find('.password-ask').exists()).toBe(false)
    expect(w.text()).toContain('等待开始...')
    await fake.emit(snapshot({ id: 'task-3', kind: 'extract', status: 'done', result: '解压完成: ' + output }))
    expect(w.find('.ok-box').text()).toBe('解压完成: ' + output)
  })

  it('a partly written extraction with “自动重命名” goes again keeping what it wrote', async () => {
    await field(w, '同名文件').find('select').setValue('rename')
    await click('解压')
    await fake.emit(
      snapshot({ id: 'task-1', kind: 'extract', status: 'failed', error: '已解压 1 个文件；1 个加密文件需要密码: s.txt', output: '/a/x' }),
    )
    await w.find('.password-ask input').setValue('pw')
    await click('确定')
    expect(fake.calls('TdrExtract')[1][0]).toMatchObject({ dest: '/a/x', conflict: 'skip', password: 'pw' })
    expect(fake.calls('TdrExtract')[1][0]).not.toHaveProperty('place')
  })

  it('another failure of an extraction is said in the error box, without a prompt', async () => {
    await click('解压')
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'failed', error: '密码错误: a.txt' }))
    expect(w.find('.err-box').text()).toBe('密码错误: a.txt')
    expect(w.find('.password-ask').exists()).toBe(false)
  })

  it('a test replaces the current job; the older job’s snapshots are ignored', async () => {
    await click('解压')
    await click('测试完整性')
    expect(fake.calls('TdrTestArchive')).toEqual([['/a/x.7z', '']])
    expect(w.text()).toContain('测试中...')
    await fake.emit(snapshot({ id: 'task-1', status: 'done', result: '解压完成: /a' }))
    expect(w.find('.ok-box').exists()).toBe(false)
    expect(w.text()).toContain('任务进度')
    await fake.emit(snapshot({ id: 'task-2', status: 'failed', error: '密码错误' }))
    expect(w.find('.err-box').text()).toBe('密码错误')
    await fake.emit(snapshot({ id: 'task-2', status: 'failed', error: 'late' }))
    expect(w.find('.err-box').text()).toBe('密码错误')
  })

  it('a job’s card and then its failure come into view, above the buttons that started them', async () => {
    const shown = []
    const scroll = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function () {
      shown.push(this.className)
    })
    try {
      await click('测试完整性')
      expect(shown).toEqual(['card progress-card'])
      await fake.emit(snapshot({ id: 'task-2', kind: 'test', status: 'failed', error: '密码错误' }))
      await flushPromises()
      expect(shown).toEqual(['card progress-card', 'err-box'])
    } finally {
      scroll.mockRestore()
    }
  })

  it('the running test shows the file being tested, speed and time left', async () => {
    await click('测试完整性')
    await fake.emit(snapshot({ id: 'task-2', kind: 'test', progress: 55, detail: 'big.bin', speed: 5 * 1024, eta: 8 }))
    expect(w.find('.pct').text()).toBe('55%')
    expect(w.find('.current-file').text()).toBe('big.bin')
    expect(w.find('.speed').text()).toBe('5.0 KB/s')
    expect(w.find('.eta').text()).toBe('剩余 8 秒')
  })

  it('cancel asks the backend; the canceled snapshot shows 已取消', async () => {
    await click('解压')
    await click('取消')
    expect(fake.calls('TdrCancelTask')).toEqual([['task-1']])
    await fake.emit(snapshot({ id: 'task-1', status: 'canceled' }))
    expect(w.find('.cancel-box').text()).toBe('已取消')
    expect(w.find('.err-box').exists()).toBe(false)
  })

  it('a job that failed before its answer arrived still ends in the view', async () => {
    fake.answer('TdrExtract', async () => {
      for (const cb of fake.listeners) cb(snapshot({ id: 'task-7', status: 'failed', error: '' }))
      return { code: 0, task_id: 'task-7' }
    })
    await click('解压')
    expect(w.text()).not.toContain('任务进度')
    expect(w.find('.err-box').text()).toBe('任务失败')
  })

  it.each([
    ['解压', 'TdrExtract', '请选择归档与解压目录'],
    ['测试完整性', 'TdrTestArchive', '请选择归档文件'],
  ])('%s refused shows msg and starts no job', async (label, op, msg) => {
    fake.answer(op, { code: -1, msg })
    await click(label)
    expect(w.find('.err-box').text()).toBe(msg)
    expect(w.text()).not.toContain('任务进度')
  })

  it('is busy while the extract call waits; a rejected call frees the buttons', async () => {
    let reject
    fake.answer('TdrExtract', () => new Promise((_, r) => (reject = r)))
    await click('解压')
    expect(button('解压').element.disabled).toBe(true)
    expect(button('计算校验值').element.disabled).toBe(true)
    reject(new Error('error parsing arguments: x'))
    await flushPromises()
    expect(button('解压').element.disabled).toBe(false)
    expect(w.find('.err-box').text()).toBe('Error: error parsing arguments: x')
  })

  it.each([
    ['overwrite', '覆盖', true],
    ['skip', '跳过', false],
    ['rename', '自动重命名', false],
  ])('files already there: one question, nothing starts until it is answered (%s)', async (choice, label, overwrite) => {
    fake.answer('TdrFindExisting', { code: 0, count: 3, examples: ['docs/a.txt', 'big.iso'] })
    await destInput().setValue('/out')
    await click('解压')
    expect(w.find('.conflict-title').text()).toBe('3 个文件已存在')
    expect(fake.calls('TdrExtract')).toEqual([])
    expect(button('解压').element.disabled).toBe(true)
    await click(label)
    expect(fake.calls('TdrExtract')).toEqual([
      [{ archive: '/a/x.7z', dest: '/out', password: '', overwrite, conflict: choice }],
    ])
    expect(w.find('.conflict-ask').exists()).toBe(false)
  })

  it('取消 at the question starts nothing; a failed look starts nothing either', async () => {
    fake.answer('TdrFindExisting', { code: 0, count: 1, examples: ['Zeta.txt'] })
    await click('解压')
    await w.find('.conflict-ask').findAll('button').find((b) => b.text() === '取消').trigger('click')
    await flushPromises()
    expect(w.find('.conflict-ask').exists()).toBe(false)
    fake.answer('TdrFindExisting', { code: -1, msg: '请选择解压目录' })
    await destInput().setValue('')
    await click('解压')
    expect(w.find('.err-box').text()).toBe('请选择解压目录')
    expect(fake.calls('TdrExtract')).toEqual([])
  })

  it('a double click on 解压 starts one extraction', async () => {
    button('解压').element.click()
    button('解压').element.click()
    await flushPromises()
    expect(fake.calls('TdrFindExisting')).toHaveLength(1)
    expect(fake.calls('TdrExtract')).toHaveLength(1)
  })

  it('hashes the archive with SHA-256 first; a later failure keeps the table', async () => {
    await click('计算校验值')
    expect(fake.calls('TdrHashWith')).toEqual([[['/a/x.7z'], ['SHA256']]])
    const cells = () => w.findAll('.hash-table td .mono').map((c) => c.text())
    expect(w.findAll('.hash-table th').map((c) => c.text())).toEqual(['文件', 'SHA-256'])
    expect(cells()).toEqual(['ab'.repeat(32)])
    fake.answer('TdrHashWith', { code: -1, msg: '哈希失败: 无法读取' })
    await click('计算校验值')
    expect(w.find('.err-box').text()).toBe('哈希失败: 无法读取')
    expect(cells()).toEqual(['ab'.repeat(32)])
  })

  it('a running hash can be stopped: it answers 已取消 and the table stays', async () => {
    await click('计算校验值')
    let answer
    fake.answer('TdrHashWith', () => new Promise((resolve) => (answer = resolve)))
    fake.answer('TdrAbandonListing', () => {
      answer({ code: -1, msg: '已取消' })
      return { code: 0, msg: '已取消读取', count: 1 }
    })
    await button('计算校验值').trigger('click')
    await flushPromises()
    expect(w.find('.hashing').text()).toContain('正在计算校验值…')
    await click('取消计算')
    expect(fake.calls('TdrAbandonListing')).toHaveLength(1)
    expect(w.find('.hashing').exists()).toBe(false)
    expect(w.find('.err-box').text()).toBe('已取消')
    expect(w.findAll('.hash-table td .mono').map((c) => c.text())).toEqual(['ab'.repeat(32)])
  })

  it('other digests are computed at once when chosen; the last one stays', async () => {
    await click('计算校验值')
    const box = (label) => w.findAll('.hash-choice label').find((l) => l.text() === label).find('input')
    expect(box('SHA-256').element.disabled).toBe(true)
    await box('MD5').setValue(true)
    await flushPromises()
    await box('CRC32').setValue(true)
    await flushPromises()
    expect(fake.calls('TdrHashWith').map((c) => c[1])).toEqual([['SHA256'], ['SHA256', 'MD5'], ['CRC32', 'SHA256', 'MD5']])
    expect(w.findAll('.hash-table th').map((c) => c.text())).toEqual(['文件', 'CRC32', 'SHA-256', 'MD5'])
    await box('SHA-256').setValue(false)
    await flushPromises()
    expect(fake.calls('TdrHashWith').at(-1)[1]).toEqual(['CRC32', 'MD5'])
    expect(w.findAll('.hash-table td .mono').map((c) => c.text())).toEqual(['c0ffee01', 'dd'.repeat(16)])
  })

  it('a value is copied with its button, and a pasted value is compared with every digest', async () => {
    await click('计算校验值')
    const box = (label) => w.findAll('.hash-choice label').find((l) => l.text() === label).find('input')
    await box('MD5').setValue(true)
    await flushPromises()
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await w.findAll('.hash-table .copy')[1].trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('dd'.repeat(16))
    expect(w.findAll('.hash-table .copy').map((b) => b.text())).toEqual(['复制', '已复制'])
    const paste = w.find('.hash-compare input')
    const table = [
      // upper case, grouped, with a prefix: the same digest
      ['MD5: ' + 'DDDD '.repeat(8), 'ok', '一致：与 /a/x.7z 的 MD5 相同', 1],
      ['ab'.repeat(32), 'ok', '一致：与 /a/x.7z 的 SHA-256 相同', 0],
      ['ab'.repeat(31) + 'ac', 'err', '不一致：没有与之相同的校验值', -1],
    ]
    for (const [text, kind, verdict, cell] of table) {
      await paste.setValue(text)
      const shown = w.find('.hash-verdict')
      expect(shown.text()).toBe(verdict)
      expect(shown.classes()).toContain(kind === 'ok' ? 'ok-box' : 'err-box')
      expect(w.findAll('.hash-table td.digest').map((c) => c.classes('same'))).toEqual([cell === 0, cell === 1])
    }
    await paste.setValue('  ')
    expect(w.find('.hash-verdict').exists()).toBe(false)
  })

  it('removes its listener when destroyed', () => {
    expect(fake.listeners.size).toBe(1)
    w.unmount()
    expect(fake.listeners.size).toBe(0)
  })
})
