// The page's colours: "light", "dark", or "system" (follows the system's dark setting while
// the page is open). The style sheet keys its dark colours on <html data-theme="dark">.

let following = null // the system setting's query while "system" is chosen

function systemDark() {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)')
    : null
}

function show(dark) {
  document.documentElement.dataset.theme = dark ? 'dark' : 'light'
}

function onSystemChange(ev) {
  show(ev.matches)
}

export function applyTheme(theme) {
  if (following) {
    following.removeEventListener?.('change', onSystemChange)
    following = null
  }
  if (theme === 'system') {
    const q = systemDark()
    show(!!q?.matches)
    if (q) {
      q.addEventListener?.('change', onSystemChange)
      following = q
    }
    return
  }
  show(theme === 'dark')
}
