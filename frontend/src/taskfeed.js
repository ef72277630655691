import { onUnmounted } from 'vue'
import { onTaskUpdate } from './bridge.js'

const ENDED = new Set(['done', 'failed', 'canceled'])

// Follows `task:update` for the life of the calling component: `handler` gets every snapshot,
// and the listener is removed when the component is destroyed.
//
// A job that ends at once can announce its end before the call that started it has answered
// with its id; the view then hasn't started following it yet. The feed keeps the last ending
// snapshot of every task it has seen, so the view can catch up once it knows the id.
export function useTaskFeed(handler) {
  const ended = new Map()
  const off = onTaskUpdate((snap) => {
    if (snap && ENDED.has(snap.status)) ended.set(snap.id, snap)
    handler(snap)
  })
  onUnmounted(off)
  return {
    endedBefore: (id) => ended.get(id),
  }
}
