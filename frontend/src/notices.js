// Completion notices in the browser (the web shell). The desktop window shows its own through
// the desktop's notification service, so the page never does there.
import { shellKind } from './bridge.js'
import { runSeconds } from './format.js'

const KEY = 'tdr.notices'
const ENDED = new Set(['done', 'failed'])
// A job shorter than this is watched to its end anyway: no notice for it.
export const NOTICE_MIN_SECONDS = 10

const api = () => (typeof window !== 'undefined' ? window.Notification : undefined)

export function noticesAvailable() {
  return shellKind() === 'web' && typeof api() === 'function'
}

export function noticesOn() {
  return noticesAvailable() && api().permission === 'granted' && localStorage.getItem(KEY) === 'on'
}

// Asks the browser for permission (it grants it only from a person's click) and turns the
// notices on. Answers empty text, or why they stay off.
export async function enableNotices() {
  if (!noticesAvailable()) return '当前环境不支持浏览器通知'
  let permission = api().permission
  if (permission !== 'granted') permission = await api().requestPermission()
  if (permission !== 'granted') return '浏览器未允许通知'
  localStorage.setItem(KEY, 'on')
  return ''
}

const told = new Set()

// Shows the notice for a task's final snapshot when it ran long enough and the page isn't in
// front. Answers whether it did.
export function noticeFor(snap, focused = () => document.hasFocus()) {
  if (!snap || !ENDED.has(snap.status) || told.has(snap.id)) return false
  if (!noticesOn() || focused() || runSeconds(snap) < NOTICE_MIN_SECONDS) return false
  told.add(snap.id)
  const Notice = api()
  new Notice(snap.title || 'Tandro解压缩', { body: snap.result || snap.error || '', tag: snap.id })
  return true
}
