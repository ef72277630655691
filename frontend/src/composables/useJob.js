import { ref } from 'vue'
import { call } from '../bridge.js'
import { useTaskFeed } from '../taskfeed.js'
import { wasCancelled, CANCELLED_TEXT } from '../taskstate.js'
import { runSeconds } from '../format.js'

// A view's jobs: starting one through the backend, following its snapshots to the end, and what
// the view then says (the done card, 已取消, the error). The card of the running job is `job`;
// the cancel and pause buttons on it ask the backend themselves (ProgressCard).
//
// Options, each optional:
//  - acrossCancel: a cancelled job is still followed to the end it reaches afterwards, and jobs
//    started meanwhile are followed too; otherwise only the latest job is, until it is told ended.
//  - before(s): handles a snapshot of a followed job its own way; true when it has.
//  - failed(s): handles a failure its own way (true when it has) instead of the error box.
//  - finished(s, card, extra): the aftermath of a job done, once its card shows.
//  - other(s): a snapshot of a job this view doesn't follow.
export function useJob(options = {}) {
  const job = ref(null)
  const errText = ref('')
  const resultText = ref('')
  // The job that ended well: its result, time and output (JobDone).
  const done = ref(null)
  const cancelText = ref('')
  // A call on its way: a second click starts nothing.
  const busy = ref(false)
  // What each followed job was started with ({ output, ... }), by task id.
  const following = new Map()

  // Empties the boxes of the last job, before the next one.
  function clearBoxes() {
    errText.value = ''
    done.value = null
    resultText.value = ''
    cancelText.value = ''
  }

  // Makes `id` the current job; `extra.output` is where it writes. A job that already ended
  // before its id was known ends here.
  function follow(id, detail, extra = {}) {
    if (!options.acrossCancel) following.clear()
    following.set(id, { output: '', ...extra })
    job.value = { id, progress: 0, detail, status: '', result: '', error: '' }
    const early = feed.endedBefore(id)
    if (early) apply(early)
  }

  // Calls the operation that starts a job and follows the task it answers; the failure to start
  // is said in the error box (`refused` when the answer has no message). Answers the task's
  // answer, or null.
  async function submit(op, args, { detail, refused = '', ...extra }) {
    if (busy.value) return null
    busy.value = true
    let res
    try {
      res = await call(op, ...args)
    } catch (e) {
      // A rejected call (not an answer): say so, and let the buttons work again.
      errText.value = String(e)
      return null
    } finally {
      busy.value = false
    }
    if (res.code !== 0) {
      errText.value = res.msg || refused
      return null
    }
    follow(res.task_id, detail, extra)
    return res
  }

  function apply(s) {
    if (options.before?.(s)) {
      following.delete(s.id)
      return
    }
    job.value = {
      id: s.id,
      progress: s.progress,
      detail: s.detail,
      status: s.status,
      result: s.result,
      error: s.error,
      speed: s.speed ?? 0,
      eta: s.eta ?? -1,
      paused: s.paused === true,
    }
    const extra = following.get(s.id) ?? { output: '' }
    const cancelled = wasCancelled(s)
    if (s.status === 'done') {
      resultText.value = ''
      // A test writes nothing: no folder to open.
      const output = s.kind === 'test' ? '' : s.output || extra.output || ''
      const card = { text: s.result, output, seconds: runSeconds(s) }
      done.value = card
      job.value = null
      options.finished?.(s, card, extra)
    } else if (cancelled) {
      cancelText.value = CANCELLED_TEXT
      job.value = null
    } else if (s.status === 'failed') {
      if (!options.failed?.(s)) errText.value = s.error || '任务失败'
      job.value = null
    }
    const ended = s.status === 'done' || s.status === 'failed'
    if (ended || (cancelled && !options.acrossCancel)) following.delete(s.id)
  }

  const feed = useTaskFeed((s) => {
    if (s && following.has(s.id)) apply(s)
    else if (s) options.other?.(s)
  })

  return { job, errText, resultText, done, cancelText, busy, clearBoxes, follow, submit }
}
