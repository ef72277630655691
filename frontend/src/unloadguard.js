import { shellKind } from './bridge.js'

// A browser tab or app window showing the page (the web shell) asks before it is closed or
// reloaded while tasks run: the tasks would go on unseen, and on Windows the program waits for
// them before it ends. The desktop window asks in its own words when it is closed.
export function guardUnload(runningCount, target = window) {
  if (shellKind() !== 'web') return () => {}
  const onBeforeUnload = (event) => {
    if (runningCount() > 0) {
      event.preventDefault()
      // Older engines still need a value set to show the question.
      event.returnValue = ''
    }
  }
  target.addEventListener('beforeunload', onBeforeUnload)
  return () => target.removeEventListener('beforeunload', onBeforeUnload)
}
