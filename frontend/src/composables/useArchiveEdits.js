import { ref, computed, watch } from 'vue'
import { openFiles, chooseFolder } from './useFileDialog.js'
import { editRefusal, deleteQuestion, dropQuestion } from '../editing.js'

// Changing the archive shown in place: adding, deleting, renaming and new folders, each a task
// followed like the other jobs, and the archive read again once it has changed, staying in the
// folder shown.
//  - reading: the view's useArchiveReading (archive, password, tree, summary, readContents);
//  - jobs: its useJob;
//  - browser: the list (ArchiveBrowser), whose folder shown is where changes go;
//  - dropped: the files dropped on the window ({ paths }), asked whether they go in;
//  - shown: the path of the archive shown.
export function useArchiveEdits({ reading, jobs, browser, dropped, shown }) {
  const { archive, password, tree, summary, readContents } = reading
  const { job, busy, errText, resultText, done, clearBoxes, submit } = jobs
  // Why the archive shown can't be changed ('' when it can).
  const editNote = computed(() => editRefusal(summary.value, archive.value))
  const editable = computed(() => !!tree.value && !!summary.value && editNote.value === '')
  // The change running now: the tools wait for it (the backend would refuse a second one).
  const editingId = ref('')
  const editing = computed(() => !!job.value && job.value.id === editingId.value)
  // The open question before a change: { text, run, label } (删除 / 添加).
  const editAsk = ref(null)
  const folderShown = () => browser.value?.folder() ?? ''

  // Reads the archive again after a change, staying in the folder shown; once for each change,
  // however often its end is reported.
  const reloadedFor = new Set()
  function reloadKeepingFolder(taskId) {
    if (reloadedFor.has(taskId)) return
    reloadedFor.add(taskId)
    return readContents(folderShown())
  }

  // A snapshot of a change that ended well: its result is said and the archive read again. True
  // when `s` is one.
  function landed(s) {
    if (s.kind !== 'edit' || s.status !== 'done') return false
    job.value = null
    done.value = null
    resultText.value = s.result
    reloadKeepingFolder(s.id)
    return true
  }

  // A change made elsewhere (an edited file put back) to the archive shown: read it again.
  function changedElsewhere(s) {
    if (s.kind === 'edit' && s.status === 'done' && s.output === shown() && tree.value) reloadKeepingFolder(s.id)
  }

  // Starts a change: the backend answers a task, followed like the other jobs.
  async function change(op, ...args) {
    if (busy.value) return
    clearBoxes()
    const res = await submit(op, [archive.value, password.value, ...args], { detail: '修改中...' })
    if (res) editingId.value = res.task_id
  }

  async function addItems(kind) {
    const paths =
      kind === 'folder'
        ? await chooseFolder('选择要添加的文件夹')
        : await openFiles('选择要添加的文件')
    if (!paths.length) return
    await change('TdrArchiveAdd', folderShown(), paths)
  }

  function removeItems(paths) {
    editAsk.value = {
      text: deleteQuestion(paths.length),
      label: '删除',
      run: () => change('TdrArchiveDelete', paths),
    }
  }

  function renameItem({ path, name }) {
    return change('TdrArchiveRename', path, name)
  }

  function makeFolder({ folder, name }) {
    return change('TdrArchiveNewFolder', folder, name)
  }

  async function answerEdit(yes) {
    const ask = editAsk.value
    editAsk.value = null
    if (yes && ask) await ask.run()
  }

  // Files dropped on the window while the archive is shown go into the folder shown, once asked.
  watch(dropped, (req) => {
    if (!req || !Array.isArray(req.paths) || req.paths.length === 0 || !tree.value) return
    if (!editable.value) {
      errText.value = editNote.value || '此归档不能修改'
      return
    }
    const folder = folderShown()
    const paths = [...req.paths]
    editAsk.value = {
      text: dropQuestion(paths.length, folder),
      label: '添加',
      run: () => change('TdrArchiveAdd', folder, paths),
    }
  })

  return {
    editNote,
    editable,
    editing,
    editAsk,
    landed,
    changedElsewhere,
    addItems,
    removeItems,
    renameItem,
    makeFolder,
    answerEdit,
  }
}
