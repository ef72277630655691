import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import LaunchRun from './LaunchRun.vue'
import { installFakeTdr, snapshot } from '../../test/fake-tdr.js'

let fake

beforeEach(() => {
  fake = installFakeTdr()
  fake.answer('TdrListTasks', { code: 0, tasks: [] })
  fake.answer('TdrCloseWindow', { code: 0, closed: true })
})

const TWO = {
  code: 0,
  view: 'action',
  action: 'extract-to-folder',
  tasks: [
    { id: 'task-1', title: '解压: a.7z' },
    { id: 'task-2', title: '解压: b.zip' },
  ],
  failures: [],
}

async function start(run) {
  const w = mount(LaunchRun, { props: { run }, attachTo: document.body })
  await flushPromises()
  return w
}
const done = (id) => snapshot({ id, kind: 'extract', status: 'done', progress: 100, result: '解压完成: /d', output: '/d' })

describe('an action from the command line', () => {
  it('shows a card per running task and closes the window once every task ended well', async () => {
    const w = await start(TWO)
    expect(w.find('.launch-heading').text()).toBe('解压到以归档命名的文件夹')
    expect(w.findAll('.progress-card')).toHaveLength(2)
    await fake.emit(done('task-1'))
    expect(fake.calls('TdrCloseWindow')).toEqual([])
    expect(w.findAll('.progress-card')).toHaveLength(1)
    await fake.emit(done('task-2'))
    await flushPromises()
    expect(fake.calls('TdrCloseWindow')).toEqual([[]])
    // More news changes nothing: one close.
    await fake.emit(done('task-2'))
    expect(fake.calls('TdrCloseWindow')).toHaveLength(1)
  })

  it.each([
    ['a failed task', { ...TWO }, snapshot({ id: 'task-2', status: 'failed', error: '读取归档失败: 归档已损坏' }), '读取归档失败: 归档已损坏'],
    ['a file that could not start', { ...TWO, failures: ['找不到文件: /d/c.7z'] }, done('task-2'), '找不到文件: /d/c.7z'],
    ['a cancelled task', { ...TWO }, snapshot({ id: 'task-2', status: 'failed', error: '已取消' }), '已取消'],
  ])('%s keeps the window open with its message', async (_, run, last, text) => {
    const w = await start(run)
    await fake.emit(done('task-1'))
    await fake.emit(last)
    await flushPromises()
    expect(fake.calls('TdrCloseWindow')).toEqual([])
    expect(w.text()).toContain(text)
  })

  it('tasks that ended before the view followed them count, and a page outside a window says it is done', async () => {
    fake.answer('TdrListTasks', { code: 0, tasks: [done('task-1'), done('task-2'), done('task-9')] })
    fake.answer('TdrCloseWindow', { code: 0, closed: false })
    const w = await start(TWO)
    await flushPromises()
    expect(fake.calls('TdrCloseWindow')).toEqual([[]])
    expect(w.find('.ok-box:last-child').text()).toBe('全部完成，可以关闭此页面')
    expect(w.findAll('.job-done')).toHaveLength(2)
  })

  it.each([
    [1, 1],
    [3, 0],
  ])('outside the desktop window, a page with a history of %i closes itself %i times', async (length, closes) => {
    fake.answer('TdrListTasks', { code: 0, tasks: [done('task-1'), done('task-2')] })
    fake.answer('TdrCloseWindow', { code: 0, closed: false })
    const history = vi.spyOn(window.history, 'length', 'get').mockReturnValue(length)
    const close = vi.spyOn(window, 'close').mockImplementation(() => {})
    try {
      await start(TWO)
      await flushPromises()
      expect(close).toHaveBeenCalledTimes(closes)
    } finally {
      history.mockRestore()
      close.mockRestore()
    }
  })

  it('a late list does not bring an ended task back', async () => {
    let answer
    fake.answer('TdrListTasks', () => new Promise((r) => (answer = r)))
    const w = mount(LaunchRun, { props: { run: TWO }, attachTo: document.body })
    await fake.emit(snapshot({ id: 'task-1', status: 'failed', error: '数据错误' }))
    answer({ code: 0, tasks: [snapshot({ id: 'task-1', status: 'running', progress: 10 })] })
    await flushPromises()
    expect(w.text()).toContain('数据错误')
  })
})

describe('an extraction from the file manager that wants the password', () => {
  const ONE = {
    code: 0,
    view: 'action',
    action: 'extract-to-folder',
    tasks: [{ id: 'task-1', title: '解压: pw.zip', archive: '/d/pw.zip', dest: '/d', conflict: 'skip', place: 'folder' }],
    failures: [],
  }

  it.each([
    ['nothing written', '此归档已加密，需要输入密码', '/d', { archive: '/d/pw.zip', dest: '/d', password: 'pw', conflict: 'skip', place: 'folder' }],
    ['the open files written', '已解压 2 个文件；1 个加密文件需要密码: s.txt', '/d/pw', { archive: '/d/pw.zip', dest: '/d/pw', password: 'pw', conflict: 'skip' }],
  ])('asks on its card and starts it again with it: %s', async (_, error, output, again) => {
    const w = await start(ONE)
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'failed', error, output }))
    expect(w.find('.password-ask').text()).toContain(error)
    expect(w.find('.err-box').exists()).toBe(false)
    // no password: nothing starts
    await w.find('.password-ask button').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrExtract')).toEqual([])
    fake.answer('TdrExtract', { code: 0, task_id: 'task-5' })
    await w.find('.password-ask input').setValue('pw')
    await w.find('.password-ask button').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrExtract')).toEqual([[again]])
    expect(w.findAll('.progress-card')).toHaveLength(1)
    await fake.emit(done('task-5'))
    await flushPromises()
    expect(fake.calls('TdrCloseWindow')).toEqual([[]])
  })

  it('a refused new start is said on the card, and a task without its request only shows its message', async () => {
    const w = await start({ ...ONE, tasks: [...ONE.tasks, { id: 'task-2', title: '解压: b.zip' }] })
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'failed', error: '此归档已加密，需要输入密码' }))
    await fake.emit(snapshot({ id: 'task-2', kind: 'extract', status: 'failed', error: '此归档已加密，需要输入密码' }))
    expect(w.findAll('.password-ask')).toHaveLength(1)
    expect(w.findAll('.err-box').map((e) => e.text())).toEqual(['此归档已加密，需要输入密码'])
    fake.answer('TdrExtract', { code: -1, msg: '请选择归档与解压目录' })
    await w.find('.password-ask input').setValue('pw')
    await w.find('.password-ask button').trigger('click')
    await flushPromises()
    expect(w.find('.password-ask .err-box').text()).toBe('请选择归档与解压目录')
    expect(fake.calls('TdrCloseWindow')).toEqual([])
  })
})
