// The page's only contact with the shell. The shell defines `window.tdr` before this script
// runs: `app` (one async function per backend operation), `on` (backend events) and the three
// native dialogs. Everything here looks the binding up at call time, so a page opened without
// a shell (or with an outdated one) fails per call instead of at load.

const REBUILD_HINT = '（请重新构建前端绑定）'

function binding() {
  return typeof window !== 'undefined' ? window.tdr : undefined
}

// Calls a backend operation by name and answers its result object. A missing operation is
// refused here, before anything reaches the backend; a call the shell rejects (undecodable
// arguments) is passed on as the thrown error.
export async function call(name, ...args) {
  const app = binding()?.app
  const op = app ? app[name] : undefined
  if (typeof op !== 'function') {
    throw new Error('绑定缺失: ' + name + REBUILD_HINT)
  }
  const res = await op.apply(app, args)
  return res || {}
}

// Calls an operation whose answer may flow in pieces (a listing through the web shell): each
// piece goes to onPart as it arrives, null meaning that the pieces so far no longer count, and
// the result object comes last, holding what was not handed out in pieces. A shell whose
// answers don't flow answers at once, with no piece.
export async function callStreamed(name, args, onPart) {
  const b = binding()
  const op = b?.app ? b.app[name] : undefined
  if (typeof op !== 'function') {
    throw new Error('绑定缺失: ' + name + REBUILD_HINT)
  }
  if (typeof b.stream !== 'function') return call(name, ...args)
  const res = await b.stream(name, args, onPart)
  return res || {}
}

// Brings a dialog answer to one form: a path (text), a list of paths, or null for nothing.
export function normaliseAnswer(answer) {
  if (typeof answer === 'string') return answer === '' ? null : answer
  if (Array.isArray(answer)) return answer.filter((p) => typeof p === 'string' && p !== '')
  if (answer && typeof answer === 'object') {
    const inner = normaliseAnswer(answer.path)
    if (Array.isArray(inner)) return inner.length ? inner : null
    return inner
  }
  return null
}

async function askDialog(kind, request) {
  const fn = binding()?.[kind]
  if (typeof fn !== 'function') return null // no dialog facility: as if cancelled
  return normaliseAnswer(await fn.call(binding(), request))
}

// The archives the open dialog offers first; everything stays one choice away.
export const ARCHIVE_FILTERS = [
  {
    name: '归档文件',
    patterns: ['*.7z', '*.zip', '*.rar', '*.tar', '*.gz', '*.tgz', '*.bz2', '*.tbz2', '*.xz', '*.txz', '*.zst',
      '*.tzst', '*.iso', '*.wim', '*.cab', '*.arj', '*.lzh', '*.001'],
  },
  { name: '所有文件', patterns: ['*'] },
]

// A dialog's request: the title, with filters and the folder it starts in when given.
function dialogOptions(title, { filters, folder } = {}) {
  const req = { title }
  if (Array.isArray(filters) && filters.length) req.filters = filters
  if (typeof folder === 'string' && folder) req.folder = folder
  return req
}

// Open-files dialog: a list of paths, empty when nothing was chosen. options: { filters,
// folder }.
export async function openFiles(title = '选择文件', options) {
  const a = await askDialog('openFiles', dialogOptions(title, options))
  if (Array.isArray(a)) return a
  return a ? [a] : []
}

// Choose-folder dialog: a list of at most one folder. options: { folder }.
export async function chooseFolder(title = '选择文件夹', options) {
  const a = await askDialog('chooseFolder', dialogOptions(title, options))
  const first = Array.isArray(a) ? a[0] : a
  return first ? [first] : []
}

// Save-file dialog: one path, or null when cancelled.
export async function saveFile(defaultName = '新建归档.7z', title = '保存为', folder = '') {
  const req = { title, defaultName, filters: [] }
  if (folder) req.folder = folder
  const a = await askDialog('saveFile', req)
  if (Array.isArray(a)) return a[0] ?? null
  return a
}

// Registers a listener for the backend event `name`. Answers the function that removes it;
// without an event facility nothing is registered.
export function onEvent(name, callback) {
  const on = binding()?.on
  if (typeof on !== 'function') return () => {}
  const off = on.call(binding(), name, callback)
  return typeof off === 'function' ? off : () => {}
}

// Registers a listener for `task:update` (its argument is the task snapshot).
export function onTaskUpdate(callback) {
  return onEvent('task:update', callback)
}

// Which shell shows the page: "window" (the desktop window) or "web" (the loopback web shell);
// empty text without a shell.
export function shellKind() {
  const kind = binding()?.shell
  return typeof kind === 'string' ? kind : ''
}
