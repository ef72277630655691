// Every file and folder choice of the page goes through here. The shell's own dialog is asked
// first when it has one; where it has none (the web shell on Linux) or it fails, the page's own
// chooser (components/FileChooser.vue) asks instead. Answers have the forms of bridge.js's
// dialogs: a list of paths for files and folders, one path or null for a save.
import { shallowRef } from 'vue'
import * as shellDialogs from '../bridge.js'

// The question the page's chooser shows now, or null: { mode: 'files' | 'folder' | 'save',
// title, filters, folder, defaultName, multiple, done(answer) }. One at a time: a second
// question cancels the first.
export const chooserQuestion = shallowRef(null)

// Where the page's chooser was last, so the next choice without a folder of its own starts there
// (empty: at home).
let lastFolder = ''
export function rememberFolder(path) {
  if (typeof path === 'string') lastFolder = path
}

function shellHas(kind) {
  const b = typeof window !== 'undefined' ? window.tdr : undefined
  return typeof b?.[kind] === 'function'
}

function askInPage(question) {
  return new Promise((resolve) => {
    chooserQuestion.value?.done(null)
    const q = {
      filters: [],
      defaultName: '',
      multiple: false,
      ...question,
      folder: question.folder || lastFolder,
    }
    q.done = (answer) => {
      if (chooserQuestion.value === q) chooserQuestion.value = null
      resolve(answer)
    }
    chooserQuestion.value = q
  })
}

// The shell's dialog, or the page's chooser when the shell has none or its dialog fails.
async function ask(kind, viaShell, question) {
  if (shellHas(kind)) {
    try {
      return { answer: await viaShell() }
    } catch {
      // no dialog there (the web shell says so), or it broke: the page asks instead
    }
  }
  return { answer: await askInPage(question), inPage: true }
}

// Files to open: a list of paths, empty when nothing was chosen. options: { filters, folder,
// multiple } (several files unless multiple is false).
export async function openFiles(title = '选择文件', options = {}) {
  const { answer } = await ask('openFiles', () => shellDialogs.openFiles(title, options), {
    mode: 'files',
    title,
    filters: options.filters || [],
    folder: options.folder || '',
    multiple: options.multiple !== false,
  })
  return Array.isArray(answer) ? answer : answer ? [answer] : []
}

// A folder: a list of at most one. options: { folder }.
export async function chooseFolder(title = '选择文件夹', options = {}) {
  const { answer } = await ask('chooseFolder', () => shellDialogs.chooseFolder(title, options), {
    mode: 'folder',
    title,
    folder: options.folder || '',
  })
  const first = Array.isArray(answer) ? answer[0] : answer
  return first ? [first] : []
}

// Where to save: one path, or null when cancelled.
export async function saveFile(defaultName = '新建归档.7z', title = '保存为', folder = '') {
  const { answer } = await ask('saveFile', () => shellDialogs.saveFile(defaultName, title, folder), {
    mode: 'save',
    title,
    folder,
    defaultName,
  })
  const p = Array.isArray(answer) ? answer[0] : answer
  return typeof p === 'string' && p ? p : null
}

export { ARCHIVE_FILTERS } from '../bridge.js'

// Whether a name passes a filter's patterns ("*.7z", "*"): by its ending, in any case.
export function matchesFilter(name, filter) {
  const patterns = filter?.patterns
  if (!Array.isArray(patterns) || patterns.length === 0) return true
  const lower = name.toLowerCase()
  return patterns.some((p) => {
    if (p === '*' || p === '*.*') return true
    if (p.startsWith('*')) return lower.endsWith(p.slice(1).toLowerCase())
    return lower === p.toLowerCase()
  })
}

// The separator a folder's path uses ("\" for a Windows path, "/" elsewhere).
export function separatorOf(path) {
  return /^[A-Za-z]:\\|^\\\\/.test(path) || (path.includes('\\') && !path.includes('/')) ? '\\' : '/'
}

// A name typed in the save box joined to the folder shown; refused (null) when the name is
// empty, ".", "..", or holds a separator: a path goes in the path box, not as a name.
export function joinName(folder, name) {
  const n = (name || '').trim()
  if (!n || n === '.' || n === '..' || /[\\/]/.test(n) || n.includes('\0')) return null
  const sep = separatorOf(folder)
  return folder.endsWith(sep) ? folder + n : folder + sep + n
}

// Whether typed text is a whole path (or starts at home), not a name below the shown folder.
export function isWholePath(text) {
  return /^(\/|~|[A-Za-z]:[\\/]|\\\\)/.test(text)
}
