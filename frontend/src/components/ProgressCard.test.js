import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import ProgressCard from './ProgressCard.vue'
import { installFakeTdr, snapshot, byText } from '../../test/fake-tdr.js'

let fake
beforeEach(() => {
  fake = installFakeTdr()
  fake.answer('TdrPauseTask', { code: 0, msg: '已暂停' })
  fake.answer('TdrResumeTask', { code: 0, msg: '已继续' })
  fake.answer('TdrCancelTask', { code: 0, msg: '已发送取消' })
})

describe('ProgressCard', () => {
  it('shows bar, percentage, speed, time left and the current file', () => {
    const w = mount(ProgressCard, {
      props: { job: snapshot({ progress: 37, speed: 12.3 * 1024 * 1024, eta: 65, detail: 'dir/a.bin' }) },
    })
    expect(w.find('.bar').attributes('style')).toContain('width: 37%')
    expect(w.find('.pct').text()).toBe('37%')
    expect(w.find('.speed').text()).toBe('12.3 MB/s')
    expect(w.find('.eta').text()).toBe('剩余 1 分 05 秒')
    expect(w.find('.current-file').text()).toBe('dir/a.bin')
    expect(w.findAll('button').map((b) => b.text())).toEqual(['暂停', '取消'])
  })

  it('shows nothing for unknown speed and time left, and keeps the bar inside its track', () => {
    const w = mount(ProgressCard, { props: { job: snapshot({ progress: 250, speed: 0, eta: -1 }) } })
    expect(w.find('.speed').exists()).toBe(false)
    expect(w.find('.eta').exists()).toBe(false)
    expect(w.find('.bar').attributes('style')).toContain('width: 100%')
  })

  it('pauses, resumes and cancels its own task; a paused job shows no speed', async () => {
    const w = mount(ProgressCard, { props: { job: snapshot({ id: 'task-7', speed: 2048, eta: 9 }) } })
    await byText(w, 'button', '暂停').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrPauseTask')).toEqual([['task-7']])
    await w.setProps({ job: snapshot({ id: 'task-7', paused: true, speed: 0, eta: -1 }) })
    expect(w.find('.status-paused').text()).toBe('已暂停')
    expect(w.find('.speed').exists()).toBe(false)
    expect(w.findAll('button').map((b) => b.text())).toEqual(['继续', '取消'])
    await byText(w, 'button', '继续').trigger('click')
    await byText(w, 'button', '取消').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrResumeTask')).toEqual([['task-7']])
    expect(fake.calls('TdrCancelTask')).toEqual([['task-7']])
  })

  it('says why a request was refused', async () => {
    fake.answer('TdrPauseTask', { code: -1, msg: '任务未在运行' })
    const w = mount(ProgressCard, { props: { job: snapshot() } })
    await byText(w, 'button', '暂停').trigger('click')
    await flushPromises()
    expect(w.find('.err-box').text()).toBe('任务未在运行')
  })
})
