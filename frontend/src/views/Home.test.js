import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Home from './Home.vue'
import { ARCHIVE_FILTERS } from '../bridge.js'
import Tasks from './Tasks.vue'
import { installFakeTdr, snapshot, byText } from '../../test/fake-tdr.js'

const ENGINE = {
  code: 0,
  exe: '/usr/bin/7zz',
  version: '7-Zip (z) 26.02 (x64)',
  methods: ['LZMA2', 'PPMD'],
  encryption: ['7zAES', 'AES256CBC'],
}

describe('Home', () => {
  it('leads with the work: the ways in and the recent archives; the engine is only said to be ready', () => {
    const w = mount(Home, { props: { engine: ENGINE, info: { engine_file: '7zz' } } })
    expect(w.findAll('h3').map((h) => h.text())).toEqual(['快速操作', '最近使用'])
    expect(w.findAll('.quick-name').map((n) => n.text())).toEqual(['压缩', '解压', '打开归档'])
    expect(w.find('.engine-ready').text()).toBe('✔ 压缩引擎就绪（详情见「设置」）')
    // the details live in Settings
    for (const detail of ['/usr/bin/7zz', 'LZMA2', '7zAES']) expect(w.text()).not.toContain(detail)
    expect(w.find('.err-box').exists()).toBe(false)
  })

  it.each([
    ['no engine status', null],
    ['a failed probe', { code: -1, msg: '引擎目录缺少 7zz: /x' }],
  ])('warns with the platform’s archiver name for %s', (_, engine) => {
    const w = mount(Home, { props: { engine, info: { engine_file: '7zz' } } })
    expect(w.find('.err-box').text()).toBe(
      '⚠ 未找到 7z 引擎：请先到「设置」配置 engine 目录（含 7zz，需 7-Zip 版本）。',
    )
    expect(w.find('.engine-ready').exists()).toBe(false)
  })

  it('quick actions lead to their sections; 打开归档 asks for an archive and opens it', async () => {
    const fake = installFakeTdr()
    const w = mount(Home, { props: { engine: null } })
    const action = (name) => w.findAll('.quick-action').find((b) => b.find('.quick-name').text() === name)
    await action('压缩').trigger('click')
    await action('解压').trigger('click')
    expect(w.emitted('go')).toEqual([['compress'], ['extract']])
    fake.dialogs.openFiles = null
    await action('打开归档').trigger('click')
    await flushPromises()
    expect(w.emitted('open')).toBeUndefined()
    fake.dialogs.openFiles = ['/d/a.7z']
    await action('打开归档').trigger('click')
    await flushPromises()
    expect(fake.tdr.openFiles).toHaveBeenLastCalledWith({ title: '选择归档文件', filters: ARCHIVE_FILTERS })
    expect(w.emitted('open')).toEqual([['/d/a.7z']])
  })
})

describe('Tasks', () => {
  let fake
  beforeEach(() => {
    fake = installFakeTdr()
  })

  it('lists tasks with labels, badges and details, newest first', async () => {
    fake.answer('TdrListTasks', {
      code: 0,
      tasks: [
        snapshot({ id: 'task-2', kind: 'extract', title: '解压: b.7z', status: 'failed', progress: 73, error: '密码错误' }),
        snapshot({ id: 'task-1', kind: 'compress', title: '压缩: a.7z', status: 'running', progress: 10, detail: '10 + a' }),
        snapshot({ id: 'task-3', kind: 'test', status: 'done', progress: 100, result: '测试通过' }),
        snapshot({ id: 'task-4', kind: 'hash', status: 'queued' }),
        snapshot({ id: 'task-5', kind: 'test', status: 'canceled', detail: '', result: '', error: '' }),
        snapshot({ id: 'task-6', kind: 'test', status: 'failed', detail: '', result: '', error: '已取消' }),
      ],
    })
    const w = mount(Tasks)
    await flushPromises()
    expect(w.findAll('th').map((t) => t.text())).toEqual(['标题', '类型', '状态', '进度', '速度', '详情', '开始时间', '用时', ''])
    const rows = w.findAll('tbody tr').map((r) => r.findAll('td').map((c) => c.text()))
    expect(rows.map((r) => [...r.slice(0, 4), r[5]])).toEqual([
      // ended after its cancel: still the user's cancel, not a failure
      ['压缩: a.7z', '测试', '已取消', '0%', '已取消'],
      ['压缩: a.7z', '测试', '已取消', '0%', ''],
      ['压缩: a.7z', 'hash', 'queued', '0%', ''],
      ['压缩: a.7z', '测试', '已完成', '100%', '测试通过'],
      ['解压: b.7z', '解压', '失败', '73%', '密码错误'],
      ['压缩: a.7z', '压缩', '进行中', '10%', '10 + a'],
    ])
    expect(rows[0][6]).toBe('2026-01-31 08:05:09')
    const badges = w.findAll('.badge').map((b) => b.classes().join(' '))
    expect(badges).toEqual([
      'badge status-canceled',
      'badge status-canceled',
      'badge status-queued',
      'badge status-done',
      'badge status-failed',
      'badge status-running',
    ])
    expect(w.findAll('tbody tr').map((r) => r.findAll('button').map((b) => b.text()))).toEqual([
      [],
      [],
      [],
      [],
      [],
      ['暂停', '取消'],
    ])
    expect(w.findAll('tbody tr')[4].find('.bar').attributes('style')).toContain('width: 73%')
  })

  it('shows 暂无任务 without tasks, and keeps the list when a refresh fails', async () => {
    fake.answer('TdrListTasks', { code: 0, tasks: [] })
    const w = mount(Tasks)
    await flushPromises()
    expect(w.find('.empty').text()).toBe('暂无任务')
    expect(w.find('table').exists()).toBe(false)
    fake.answer('TdrListTasks', { code: 0, tasks: [snapshot()] })
    await byText(w, 'button', '刷新').trigger('click')
    await flushPromises()
    expect(w.findAll('tbody tr').length).toBe(1)
    fake.answer('TdrListTasks', { code: -1, msg: 'x' })
    await byText(w, 'button', '刷新').trigger('click')
    await flushPromises()
    expect(w.findAll('tbody tr').length).toBe(1)
  })

  it('updates its rows from the events without listing again; stops listening when destroyed', async () => {
    fake.answer('TdrListTasks', { code: 0, tasks: [snapshot({ progress: 5 })] })
    fake.answer('TdrCancelTask', { code: 0, msg: '已发送取消' })
    fake.answer('TdrPauseTask', { code: 0, msg: '已暂停' })
    fake.answer('TdrResumeTask', { code: -1, msg: '任务未在运行' })
    const w = mount(Tasks)
    await flushPromises()
    expect(fake.calls('TdrListTasks').length).toBe(1)
    const row = () => w.find('tbody tr[data-task="task-1"]')
    await fake.emit(snapshot({ progress: 42, detail: 'dir/b.bin', speed: 12.3 * 1024 * 1024, eta: 65 }))
    expect(row().text()).toContain('42%')
    expect(row().find('.rate').text()).toBe('12.3 MB/s · 剩余 1 分 05 秒')
    expect(row().text()).toContain('dir/b.bin')
    // A task created since the list came goes on top.
    await fake.emit(snapshot({ id: 'task-2', title: '解压: z.7z', kind: 'extract' }))
    expect(w.findAll('tbody tr').map((r) => r.attributes('data-task'))).toEqual(['task-2', 'task-1'])
    expect(fake.calls('TdrListTasks').length).toBe(1)

    await byText(row(), 'button', '暂停').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrPauseTask')).toEqual([['task-1']])
    await fake.emit(snapshot({ progress: 42, paused: true }))
    expect(row().find('.badge').text()).toBe('已暂停')
    expect(row().find('.rate').text()).toBe('')
    await byText(row(), 'button', '继续').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrResumeTask')).toEqual([['task-1']])
    expect(w.find('.err-box').text()).toBe('任务未在运行')

    await byText(row(), 'button', '取消').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrCancelTask')).toEqual([['task-1']])
    await fake.emit(snapshot({ status: 'canceled', detail: 'dir/b.bin' }))
    expect(row().find('.badge').text()).toBe('已取消')
    expect(row().findAll('button').length).toBe(0)
    await fake.emit(snapshot({ status: 'failed', detail: 'dir/b.bin', error: '已取消' }))
    expect(row().findAll('td')[5].text()).toBe('已取消')
    w.unmount()
    expect(fake.listeners.size).toBe(0)
  })

  it('a list that answers after a newer event keeps the event', async () => {
    let release
    fake.answer('TdrListTasks', () => new Promise((r) => (release = r)))
    const w = mount(Tasks)
    await flushPromises()
    await fake.emit(snapshot({ progress: 80 }))
    release({ code: 0, tasks: [snapshot({ progress: 10 }), snapshot({ id: 'task-2' })] })
    await flushPromises()
    expect(w.findAll('tbody tr').map((r) => r.findAll('td')[3].text())).toEqual(['0%', '80%'])
  })
})
