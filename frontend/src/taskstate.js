import { reactive } from 'vue'

// How the page reads a task snapshot's end. A cancelled job's snapshot says "canceled" when the
// cancel is asked for and then ends as "failed" with the error "已取消" once its archiver has
// stopped: both are the user's own choice, never a failure.
export const CANCELLED_TEXT = '已取消'

export function wasCancelled(s) {
  return s?.status === 'canceled' || (s?.status === 'failed' && s?.error === CANCELLED_TEXT)
}

// The ended tasks the person cleared from the task list: the backend keeps them, the list
// forgets them for as long as the program runs (the view is made anew each time it is shown).
export const clearedTasks = reactive(new Set())
