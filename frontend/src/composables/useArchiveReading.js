import { ref, shallowRef, markRaw, nextTick } from 'vue'
import { call, callStreamed } from '../bridge.js'
import { openFiles, ARCHIVE_FILTERS } from './useFileDialog.js'
import { folderOf } from '../paths.js'
import { treeBuilder } from '../archivetree.js'
import { timed, mark } from '../timing.js'
import { readingFailure } from '../extracting.js'
import { findFolder } from '../editing.js'

// A reading that takes a while (a tarball is decompressed whole to be listed) can be abandoned:
// after half a second the view offers it.
const SLOW_READING_MS = 500
const COUNT_EVERY_MS = 100

// The archive shown and its reading: the path, the password and the names' encoding it is read
// with, the entries as folders, the summary's tags, the prompt for a password, and how far a
// reading has come. `errText` is the view's error box; `chosen(path)` runs when another archive
// is chosen (the view forgets what belonged to the one before), `listed(answer)` after each reading
// that succeeded.
export function useArchiveReading({ errText, chosen = () => {}, listed = () => {} }) {
  const archive = ref('')
  const password = ref('')
  // How the archive's file names are read: "" lets the backend detect it.
  const encoding = ref('')
  const slowReading = ref(false)
  // Entries in so far while a listing flows in; -1 when no reading runs.
  const readCount = ref(-1)
  // The entries as folders (archivetree.js): huge and only read, so never made reactive.
  const tree = shallowRef(null)
  const summary = ref(null)
  // How many rows of the list are chosen.
  const chosenCount = ref(0)
  // The listing said the archive can't be read without its password: the view asks for it. A
  // wrong password is said where the password is asked for.
  const needPassword = ref(false)
  const passwordError = ref('')
  const passwordInput = ref(null)
  // Why the archive shown couldn't be read (not for want of a password); '' when it could, or
  // hasn't been yet.
  const unreadable = ref('')
  // An extraction that stopped for want of the password: what the prompt starts again; none
  // when the prompt is the listing's.
  let retry = null
  // The archive whose contents are shown (or were last asked for).
  let shown = null
  // Readings may overlap (another archive chosen while one is read): only the latest one counts.
  let reading = 0

  // Everything read from the archive shown before: a new archive starts clean.
  function forget() {
    encoding.value = ''
    needPassword.value = false
    retry = null
    passwordError.value = ''
    password.value = ''
    unreadable.value = ''
    tree.value = null
    chosenCount.value = 0
    summary.value = null
  }

  async function choose(path) {
    forget()
    chosen(path)
    shown = path
    archive.value = path
    await readContents()
  }

  async function browseArchive() {
    const paths = await openFiles('选择归档文件', { filters: ARCHIVE_FILTERS, folder: folderOf(archive.value) })
    if (paths.length === 0) return
    await choose(paths[0])
  }

  // 读取内容 and Enter: another path is another archive; the same one is read again as it stands
  // (with the password typed meanwhile).
  function readTyped() {
    return archive.value === shown ? readContents() : choose(archive.value)
  }

  async function focusPassword() {
    await nextTick()
    passwordInput.value?.focus()
  }

  // keep: a reading after a change stays in the folder shown, whose display path this is.
  async function readContents(keep = null) {
    errText.value = ''
    const mine = ++reading
    slowReading.value = false
    const timer = setTimeout(() => {
      if (mine === reading) slowReading.value = true
    }, SLOW_READING_MS)
    // The entries flow in while the archiver lists them: each piece is filed into its folders as
    // it comes, and the tree shown is taken from the first piece and again each time the count
    // has doubled (taking one only lays out the folders' files); sorting and filtering see what
    // is in, and the last one, taken when the answer's rest is in, has everything.
    const pieces = treeBuilder()
    let rebuildAt = 0
    readCount.value = 0
    // The count shown follows the pieces at most every COUNT_EVERY_MS: each change redraws the
    // view, and a million entries come in some 250 pieces.
    let countShownAt = -Infinity
    let countTimer = null
    const showCount = () => {
      clearTimeout(countTimer)
      countTimer = null
      countShownAt = Date.now()
      if (mine === reading) readCount.value = pieces.count
    }
    let res
    try {
      res = await callStreamed('TdrListArchiveView', [archive.value, password.value, encoding.value], (piece) => {
        if (mine !== reading) return
        timed('tdr:file', () => pieces.add(piece))
        if (piece === null) rebuildAt = 0
        else if (pieces.count >= rebuildAt) {
          const grown = timed('tdr:tree', () => pieces.tree())
          grown.continues = rebuildAt > 0
          rebuildAt = pieces.count * 2
          // Read again after a change, the tree shown stays the one before it until the folder
          // shown has come in: the root isn't shown for a moment in between.
          if (keep === null) tree.value = markRaw(grown)
          else if (findFolder(grown, keep) >= 0) {
            grown.keep = keep
            tree.value = markRaw(grown)
          }
        }
        const since = Date.now() - countShownAt
        if (piece === null || since >= COUNT_EVERY_MS) showCount()
        else if (countTimer === null) countTimer = setTimeout(showCount, COUNT_EVERY_MS - since)
      })
    } catch (e) {
      res = { code: -1, msg: '读取归档失败: ' + (e?.message || String(e)) }
    } finally {
      clearTimeout(timer)
      clearTimeout(countTimer)
      if (mine === reading) {
        slowReading.value = false
        readCount.value = -1
      }
    }
    if (mine !== reading) return
    if (res.code !== 0) {
      const failure = readingFailure(res, password.value)
      tree.value = null
      chosenCount.value = 0
      summary.value = null
      // The listing's own prompt reads the archive again.
      retry = null
      needPassword.value = failure.password
      passwordError.value = failure.password ? failure.text : ''
      errText.value = failure.password ? '' : failure.text
      unreadable.value = failure.password ? '' : failure.text
      if (failure.password) await focusPassword()
      return
    }
    // A reading that needed no password answers the listing's prompt; an extraction's stays.
    if (!retry) {
      needPassword.value = false
      passwordError.value = ''
    }
    unreadable.value = ''
    timed('tdr:file', () => pieces.add(res))
    const whole = timed('tdr:tree-last', () => pieces.tree())
    whole.continues = rebuildAt > 0
    if (keep !== null) whole.keep = keep
    tree.value = markRaw(whole)
    summary.value = res.summary || null
    listed(res)
    nextTick(() => mark('tdr:listing-shown'))
  }

  // Stops the readings still running; each answers "已取消".
  async function abandonReading() {
    await call('TdrAbandonListing')
  }

  // Another way of reading the names: the archive is read again with it.
  async function chooseEncoding(value) {
    encoding.value = value
    await readContents()
  }

  // The prompt asks in place for the password an extraction stopped for, saying `text`;
  // `again` is what its 确定 starts again.
  async function askPassword(text, again) {
    retry = again
    password.value = ''
    needPassword.value = true
    passwordError.value = text
    await focusPassword()
  }

  // The prompt's 确定: the extraction that asked for the password starts again with it
  // (`startAgain(again)`); otherwise the archive is read again.
  async function confirmPassword(startAgain) {
    const again = retry
    if (!again) return readContents()
    if (!password.value) {
      passwordInput.value?.focus()
      return
    }
    retry = null
    needPassword.value = false
    passwordError.value = ''
    await startAgain(again)
  }

  return {
    archive,
    password,
    encoding,
    slowReading,
    readCount,
    tree,
    summary,
    chosenCount,
    needPassword,
    passwordError,
    unreadable,
    passwordInput,
    shown: () => shown,
    choose,
    browseArchive,
    readTyped,
    readContents,
    abandonReading,
    chooseEncoding,
    askPassword,
    confirmPassword,
  }
}
