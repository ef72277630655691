import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Tasks from './Tasks.vue'
import { clearedTasks } from '../taskstate.js'
import { installFakeTdr, snapshot, byText } from '../../test/fake-tdr.js'

let fake

const LIST = [
  snapshot({ id: 'task-1', kind: 'compress', title: '压缩: a.7z', status: 'done', result: '压缩完成: /w/a.7z',
    started_at: '2026-01-31 08:05:09', finished_at: '2026-01-31 08:06:14', output: '/w/a.7z' }),
  snapshot({ id: 'task-2', kind: 'extract', title: '解压: b.zip', status: 'failed', error: '密码错误',
    started_at: '2026-01-31 08:10:00', finished_at: '2026-01-31 08:10:03', output: '/w/b' }),
  snapshot({ id: 'task-3', kind: 'test', title: '测试: c.7z', status: 'done', result: '测试通过',
    started_at: '2026-01-31 09:00:00', finished_at: '2026-01-31 09:00:00', output: '' }),
  snapshot({ id: 'task-10', kind: 'extract', title: '解压: d.7z', status: 'running', progress: 40, output: '/w/d' }),
]

beforeEach(() => {
  clearedTasks.clear()
  fake = installFakeTdr()
  fake.answer('TdrListTasks', { code: 0, tasks: LIST })
  fake.answer('TdrOpenFolder', { code: 0, msg: '已打开文件夹: /w' })
})

async function open() {
  const w = mount(Tasks)
  await flushPromises()
  return w
}
const titles = (w) => w.findAll('tbody tr').map((r) => r.find('td').text())
const rowOf = (w, id) => w.find(`tr[data-task="${id}"]`)

describe('Tasks', () => {
  it('lists the newest first, each ended one with the time it took; a new task goes on top', async () => {
    const w = await open()
    expect(titles(w)).toEqual(['解压: d.7z', '测试: c.7z', '解压: b.zip', '压缩: a.7z'])
    const took = (id) => rowOf(w, id).find('.took').text()
    expect([took('task-10'), took('task-3'), took('task-2'), took('task-1')]).toEqual(['', '不到 1 秒', '3 秒', '1 分 05 秒'])
    await fake.emit(snapshot({ id: 'task-11', title: '压缩: e.zip' }))
    expect(titles(w)[0]).toBe('压缩: e.zip')
  })

  it('清除已完成 takes the ended tasks out of the view only, also after a refresh or coming back', async () => {
    const w = await open()
    await byText(w, 'button', '清除已完成').trigger('click')
    expect(titles(w)).toEqual(['解压: d.7z'])
    expect(byText(w, 'button', '清除已完成').element.disabled).toBe(true)
    // nothing asked of the backend: its list still has them
    expect(Object.keys(fake.tdr.app).filter((k) => fake.calls(k).length)).toEqual(['TdrListTasks'])
    await byText(w, 'button', '刷新').trigger('click')
    await flushPromises()
    expect(titles(w)).toEqual(['解压: d.7z'])
    w.unmount()
    const again = await open()
    expect(titles(again)).toEqual(['解压: d.7z'])
    // the running one ends: it can be cleared in turn, and with nothing left the list says so
    await fake.emit({ ...LIST[3], status: 'done', finished_at: '2026-01-31 09:01:00' })
    await byText(again, 'button', '清除已完成').trigger('click')
    expect(again.find('.empty').text()).toBe('暂无任务')
  })

  it('打开文件夹 only for a job that wrote something and ended well; a refusal is said', async () => {
    const w = await open()
    const openable = w.findAll('tbody tr').filter((r) => r.text().includes('打开文件夹')).map((r) => r.attributes('data-task'))
    expect(openable).toEqual(['task-1'])
    await byText(rowOf(w, 'task-1'), 'button', '打开文件夹').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrOpenFolder')).toEqual([['/w/a.7z']])
    fake.answer('TdrOpenFolder', { code: -1, msg: '文件夹不存在: /w' })
    await byText(rowOf(w, 'task-1'), 'button', '打开文件夹').trigger('click')
    await flushPromises()
    expect(w.find('.err-box').text()).toBe('文件夹不存在: /w')
  })
})
