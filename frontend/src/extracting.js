// What the Extract view makes of the backend's answers: a failed reading said in the user's
// words, and the files a selection writes.

// The reading's failure: { password: true } when the archive wants (another) password, shown at
// the password prompt; otherwise the text for the error box. A cut-off or damaged archive is
// named as such before whatever the archiver said.
export function readingFailure(res, passwordGiven) {
  const msg = typeof res?.msg === 'string' ? res.msg : ''
  if (res?.need_password === true || msg.includes('密码错误')) {
    return { password: true, text: passwordGiven ? '密码错误，请重试' : '' }
  }
  const folder = msg.match(/不是普通文件（文件夹）: (.*)$/)
  if (folder) return { password: false, text: '这是一个文件夹，不是归档: ' + folder[1] }
  if (/Unexpected end|exit status 2|Headers Error|Data Error|CRC Failed|is not archive|损坏/i.test(msg)) {
    return { password: false, text: '读取归档失败: 归档不完整或已损坏' }
  }
  return { password: false, text: msg || '读取归档失败' }
}

// An extraction that stopped for want of the password: { partly } when it wrote the files that
// need none (the message says how many, and which need the password), null for any other
// ending. Nothing of an encrypted file was written either way.
export function passwordWanted(error) {
  if (typeof error !== 'string') return null
  if (error.startsWith('此归档已加密，需要输入密码')) return { partly: false }
  if (/^已解压 \d+ 个文件；\d+ 个加密文件需要密码/.test(error)) return { partly: true }
  return null
}

// The files among `files` that the entries bring: an entry itself, or what lies beneath it.
// Each file's own path and its folders' are looked up, so a large selection stays quick.
export function filesUnder(files, entries) {
  const chosen = new Set(entries)
  return files.filter((f) => {
    if (chosen.has(f)) return true
    for (let cut = f.lastIndexOf('/'); cut > 0; cut = f.lastIndexOf('/', cut - 1)) {
      if (chosen.has(f.slice(0, cut))) return true
    }
    return false
  })
}

// Paths inside the archive as they land when extracted relative to the folder `base` ("" for
// the root): the folder's own path goes, what lies outside it is not written.
export function belowBase(paths, base) {
  if (!base) return paths
  const prefix = base + '/'
  const out = []
  for (const p of paths) if (p.startsWith(prefix)) out.push(p.slice(prefix.length))
  return out
}

// Extensions of archives whose whole name is dropped, and single streams that may stand over a
// tar ("x.tar.gz"); the backend reads names the same way when it makes the folder.
const ARCHIVE_EXTS = new Set(['7z', 'zip', 'rar', 'tar', 'tgz', 'tbz', 'tbz2', 'txz', 'tzst', 'tlz', 'taz',
  'cab', 'iso', 'wim', 'arj', 'lzh', 'lha', 'cpio', 'jar', 'xar', 'dmg', 'zipx', 'apk', 'deb', 'rpm'])
const STREAM_EXTS = new Set(['gz', 'bz2', 'xz', 'zst', 'lzma', 'lz', 'z', 'lz4', 'br'])

function lastExt(name) {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : ''
}
const dropExt = (name) => name.slice(0, name.lastIndexOf('.'))
const digits = (s) => /^[0-9]+$/.test(s)

// The archive's file name without its archive extensions, the name of the folder it is
// extracted into: "x.tar.gz", "x.part1.rar", "x.7z.001" all give "x". A name left empty
// (".7z") or without an archive extension stays as it is.
export function archiveStem(fileName) {
  let name = fileName
  let ext = lastExt(name)
  if (digits(ext) && ARCHIVE_EXTS.has(lastExt(dropExt(name)))) {
    name = dropExt(name)
    ext = lastExt(name)
  }
  if (ext.length === 3 && (ext[0] === 'r' || ext[0] === 'z') && digits(ext.slice(1))) {
    name = dropExt(name)
  } else if (ARCHIVE_EXTS.has(ext)) {
    name = dropExt(name)
    const part = lastExt(name)
    if (part.length > 4 && part.startsWith('part') && digits(part.slice(4))) name = dropExt(name)
  } else if (STREAM_EXTS.has(ext)) {
    name = dropExt(name)
    if (lastExt(name) === 'tar') name = dropExt(name)
  }
  return name || fileName
}

// How many items the archive holds at its top (folders and files): one needs no folder of its
// own around it when extracted into a folder named after the archive.
export function topItemCount(tree) {
  if (!tree) return 0
  return tree.fFolders[0].length + (tree.fileStart[1] - tree.fileStart[0])
}

// Where the chosen place is, in words: `single` is the archive's only top item ('' when it has
// several), `taken` whether the destination already holds that name, which then gets a folder
// named after the archive around it all the same (the backend's rule).
export function placeWords({ dest, place, stem, single, taken }) {
  if (!dest) return place === 'choose' ? '尚未选择位置' : ''
  if (place !== 'folder') return '解压到 ' + dest
  if (single && !taken) return '解压到 ' + dest + '（归档只有一项，不另建文件夹）'
  const sep = dest.includes('\\') ? '\\' : '/'
  const folder = '解压到 ' + dest.replace(/[\\/]+$/, '') + sep + stem + sep
  return single ? folder + `（目标中已有“${single}”，另建文件夹）` : folder
}

// The name of the archive's only top item ('' unless there is exactly one): where it lands
// decides whether a folder is made around it.
export function topItemName(tree) {
  if (topItemCount(tree) !== 1) return ''
  const folders = tree.fFolders[0]
  return folders.length ? tree.fName[folders[0]] : tree.name[tree.files[tree.fileStart[0]]]
}
