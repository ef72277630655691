import { ref, onUnmounted } from 'vue'
import { call, onEvent } from './bridge.js'

// The words of a trial in progress: "正在尝试密码本 12/80"; empty once it is over.
export function trialText(progress) {
  if (!progress || !(progress.total > 0)) return ''
  return `正在尝试密码本 ${progress.done}/${progress.total}`
}

// The book seen from an archive's view: whether it is on (and so "记住此密码" starts ticked),
// the trial's progress while a reading waits for it, and the password the view's user typed
// saved once it opened the archive.
export function usePasswordBook() {
  const bookOn = ref(true)
  const remember = ref(true)
  const trying = ref('')
  // What the last reading said of a password found for the user ("已使用密码本中的密码（备注）").
  const found = ref('')

  call('TdrBookList').then((res) => {
    if (res?.code !== 0) return
    bookOn.value = res.enabled !== false
    remember.value = bookOn.value
  }).catch(() => {})

  const off = onEvent('password:trial', (p) => {
    trying.value = p && p.done < p.total ? trialText(p) : ''
  })
  onUnmounted(off)

  // After a reading: shows where a found password came from, and keeps a typed one that
  // opened the archive when asked to.
  async function afterReading(res, typed, archiveName) {
    trying.value = ''
    found.value = res?.code === 0 && res.password_found ? res.password_found : ''
    // Only a password the archive needed: one typed for an archive without encryption isn't.
    if (res?.code === 0 && typed && res.summary?.encrypted === true) await rememberTyped(typed, archiveName)
  }

  async function rememberTyped(typed, archiveName) {
    if (!remember.value || !bookOn.value || !typed) return
    await call('TdrBookAdd', typed, archiveName || '').catch(() => {})
  }

  // Another archive: nothing said of the one before.
  function forget() {
    trying.value = ''
    found.value = ''
  }

  return { bookOn, remember, trying, found, afterReading, rememberTyped, forget }
}
