import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { useJob } from './useJob.js'
import { installFakeTdr, snapshot } from '../../test/fake-tdr.js'

let fake
let jobs
let heard

// A view of nothing but the jobs, started with `options`.
function mountJobs(options = {}) {
  heard = { finished: [], other: [] }
  const View = defineComponent({
    setup() {
      jobs = useJob({
        ...options,
        finished: (s, card, extra) => heard.finished.push({ id: s.id, card, extra }),
        other: (s) => heard.other.push(s.id),
      })
      return () => h('div')
    },
  })
  return mount(View)
}

beforeEach(() => {
  fake = installFakeTdr()
  fake.answer('TdrDoIt', { code: 0, task_id: 'task-1' })
})

describe('useJob: starting a job', () => {
  it('follows the task answered, with the card and where it writes', async () => {
    mountJobs()
    const res = await jobs.submit('TdrDoIt', ['a', 2], { detail: '等待开始...', output: '/out' })
    expect(fake.calls('TdrDoIt')).toEqual([['a', 2]])
    expect(res.task_id).toBe('task-1')
    expect(jobs.job.value).toMatchObject({ id: 'task-1', progress: 0, detail: '等待开始...' })
    await fake.emit(snapshot({ status: 'done', result: '完成', output: '' }))
    expect(jobs.job.value).toBe(null)
    expect(jobs.done.value).toMatchObject({ text: '完成', output: '/out' })
    expect(heard.finished).toEqual([{ id: 'task-1', card: jobs.done.value, extra: { output: '/out' } }])
  })

  it.each([
    ['an answer with its message', { code: -1, msg: '不行' }, '不行'],
    ['an answer without one', { code: -1 }, '压缩失败'],
  ])('a refusal is said in the error box: %s', async (_, answer, text) => {
    mountJobs()
    fake.answer('TdrDoIt', answer)
    expect(await jobs.submit('TdrDoIt', [], { detail: '', refused: '压缩失败' })).toBe(null)
    expect(jobs.errText.value).toBe(text)
    expect(jobs.job.value).toBe(null)
    expect(jobs.busy.value).toBe(false)
  })

  it('a rejected call is said by its text, and a second submission while one waits starts nothing', async () => {
    mountJobs()
    let reject
    fake.answer('TdrDoIt', () => new Promise((_, r) => (reject = r)))
    const first = jobs.submit('TdrDoIt', [], { detail: '' })
    expect(jobs.busy.value).toBe(true)
    expect(await jobs.submit('TdrDoIt', [], { detail: '' })).toBe(null)
    expect(fake.calls('TdrDoIt')).toHaveLength(1)
    reject(new Error('断开'))
    expect(await first).toBe(null)
    expect(jobs.errText.value).toBe('Error: 断开')
    expect(jobs.busy.value).toBe(false)
  })

  it('a job that ended before its id was known ends at once', async () => {
    mountJobs()
    await fake.emit(snapshot({ status: 'failed', error: '坏了' }))
    jobs.follow('task-1', '测试中...')
    expect(jobs.job.value).toBe(null)
    expect(jobs.errText.value).toBe('坏了')
  })
})

describe('useJob: following to the end', () => {
  it('a test has no folder to open; a failure without text says 任务失败', async () => {
    mountJobs()
    jobs.follow('task-1', '', { output: '/out' })
    await fake.emit(snapshot({ kind: 'test', status: 'done', result: '测试通过' }))
    expect(jobs.done.value.output).toBe('')
    jobs.follow('task-2', '')
    await fake.emit(snapshot({ id: 'task-2', status: 'failed', error: '' }))
    expect(jobs.errText.value).toBe('任务失败')
  })

  it('only the latest job is followed, and not past its cancel', async () => {
    mountJobs()
    jobs.follow('task-1', '')
    jobs.follow('task-2', '')
    await fake.emit(snapshot({ id: 'task-1', status: 'running', progress: 50 }))
    expect(jobs.job.value.id).toBe('task-2')
    expect(heard.other).toEqual(['task-1'])
    await fake.emit(snapshot({ id: 'task-2', status: 'canceled' }))
    expect(jobs.cancelText.value).toBe('已取消')
    await fake.emit(snapshot({ id: 'task-2', status: 'failed', error: '已取消' }))
    expect(heard.other).toEqual(['task-1', 'task-2'])
  })

  it('acrossCancel: a cancelled job is followed to its end beside the next one', async () => {
    mountJobs({ acrossCancel: true })
    jobs.follow('task-1', '')
    await fake.emit(snapshot({ id: 'task-1', status: 'canceled' }))
    jobs.follow('task-2', '')
    await fake.emit(snapshot({ id: 'task-1', status: 'failed', error: '已取消' }))
    expect(heard.other).toEqual([])
    await fake.emit(snapshot({ id: 'task-1', status: 'running' }))
    expect(heard.other).toEqual(['task-1'])
  })

  it('a view’s own handling goes first: before() and failed() keep the snapshot from the boxes', async () => {
    mountJobs({ before: (s) => s.kind === 'edit', failed: (s) => s.error === '要密码' })
    jobs.follow('task-1', '')
    await fake.emit(snapshot({ kind: 'edit', status: 'done', result: '已修改' }))
    expect(jobs.done.value).toBe(null)
    expect(heard.finished).toEqual([])
    jobs.follow('task-2', '')
    await fake.emit(snapshot({ id: 'task-2', status: 'failed', error: '要密码' }))
    expect(jobs.errText.value).toBe('')
    expect(jobs.job.value).toBe(null)
  })

  it('clearBoxes empties every box of the last job', async () => {
    mountJobs()
    jobs.errText.value = 'e'
    jobs.resultText.value = 'r'
    jobs.cancelText.value = 'c'
    jobs.done.value = { text: 'd' }
    jobs.clearBoxes()
    expect([jobs.errText.value, jobs.resultText.value, jobs.cancelText.value, jobs.done.value]).toEqual(['', '', '', null])
  })

  it('stops listening when the view goes', async () => {
    const w = mountJobs()
    expect(fake.listeners.size).toBe(1)
    w.unmount()
    await flushPromises()
    expect(fake.listeners.size).toBe(0)
  })
})
