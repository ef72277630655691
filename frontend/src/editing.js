// Changing an archive in place from the browser: what can be changed, names that can't be used,
// and the questions asked before a change.

// The archiver writes these formats back; everything else is only read.
const EDITABLE = new Set(['7z', 'zip', 'tar'])

// Why the shown archive can't be changed, or '' when it can (the backend checks again).
export function editRefusal(summary, archive) {
  if (!summary) return ''
  if (/\.\d{3}$/.test(archive || '') || summary.volumes > 1) return '分卷归档不能修改（7-Zip 不能更新分卷归档）'
  const type = summary.type || '未知'
  if (!EDITABLE.has(type)) return `此格式（${type}）的归档不能修改，只能读取和解压`
  return ''
}

// Why `name` can't be a new name among `siblings` (the names in the same folder), or ''.
// `own` is the entry's current name when renaming: keeping it is no change.
export function nameProblem(name, siblings = [], own = null) {
  if (!name) return '请输入名称'
  if (name.includes('/') || name.includes('\\')) return '名称不能包含“/”或“\\”'
  if (name === '.' || name === '..') return '名称不能是“.”或“..”'
  if (name.startsWith(' ') || name.endsWith(' ')) return '名称的开头和结尾不能是空格'
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f]/.test(name)) return '名称不能包含控制字符'
  if (own !== null && name === own) return '名称没有改变'
  if (siblings.includes(name)) return '已存在同名的项: ' + name
  return ''
}

// The question before a delete.
export function deleteQuestion(count) {
  return `删除选中的 ${count} 项？归档会被直接修改，删除后无法恢复`
}

// The question before dropped files go into the folder shown ("" the root).
export function dropQuestion(count, folder) {
  return `把拖入的 ${count} 项添加到归档的${folder ? `“${folder}”` : '根目录'}？`
}

// What the page says of a file opened from an archive that changed or went.
export function editedPrompt(file) {
  const name = file.name || file.entry || file.path
  return file.removed ? `“${name}”已被删除，修改无法更新到归档` : `“${name}”已修改，更新到归档？`
}

// The folder of `tree` at a display path ("" the root); -1 when it isn't there.
export function findFolder(tree, path) {
  let at = 0
  if (!path) return 0
  for (const part of path.split('/')) {
    const next = tree.fFolders[at]?.find((c) => tree.fName[c] === part)
    if (next === undefined) return -1
    at = next
  }
  return at
}

// The same, the root when it isn't there.
export function folderAtPath(tree, path) {
  return Math.max(0, findFolder(tree, path))
}
