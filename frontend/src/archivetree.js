// The archive's entries as folders, built from the compact listing (parallel columns: dirs, dir,
// name, size, packed, mtime, is_dir). A listing may hold a million entries, so nothing here makes
// an object per entry: entries stay indices into the columns, folders are indices into a few
// arrays, and each folder's files are one slice of a shared index array.
//
// Folders are what the paths show, whether or not the archive lists them: "a/b/c.txt" alone
// brings folders "a" and "a/b". For display, "/" and "\" both separate parts and empty or "."
// parts are dropped, so "/x", "a//b" and "a\b" still sit in a tree; ".." stays a part of its own
// (it names a folder, it never climbs). What goes back to the archiver is always an entry's
// exact path as listed.

const NONE = -1

// The display parts of a path text.
export function displayParts(text) {
  const out = []
  for (const p of String(text).split(/[\\/]/)) if (p !== '' && p !== '.') out.push(p)
  return out
}

// A name that is its own single display part, so the entry's display path is its exact path.
function plainName(n) {
  return n !== '' && n !== '.' && !n.includes('\\') && !n.includes('/')
}

// A typed array grown by doubling; the part in use is handed out as a view, so a tree taken
// earlier keeps reading its own entries while later ones are written.
function grow(arr, need) {
  if (need <= arr.length) return arr
  const out = new arr.constructor(Math.max(need, arr.length * 2, 1024))
  out.set(arr)
  return out
}

// Builds the tree. Folder 0 is the root. Answers an object only read afterwards.
export function buildTree(view) {
  const b = treeBuilder()
  b.add(view)
  return b.tree()
}

// The tree of a listing that arrives in pieces (see listingPieces for how pieces join): each
// piece is filed into its folders as it comes, so a tree of everything so far costs only the
// pass that lays out each folder's files, however many pieces came before. add(null) forgets
// what came so far (the listing is read again). A tree taken with tree() stays as it was while
// more pieces are added.
export function treeBuilder() {
  let dirs, dir, name, mtime, size, packed, isDir, home, m
  let fParent, fName, fEntry, fFolders, fClean, childKey, shownName
  let dirNode, dirPlain

  function clear() {
    dirs = []
    dir = []
    name = []
    mtime = []
    size = new Float64Array(0)
    packed = new Float64Array(0)
    isDir = new Uint8Array(0)
    home = new Int32Array(0) // per entry: the folder it is shown in (files), NONE for folders
    m = 0
    fParent = [NONE]
    fName = ['']
    fEntry = [NONE] // the first entry listing the folder itself, if any
    fFolders = [[]] // child folders, in order of appearance
    fClean = [1] // 1 while every entry beneath has its display path as its exact path
    childKey = new Map()
    shownName = new Map() // entry -> display name, only where it differs from name[i]
    dirNode = [] // per folder text: its folder
    dirPlain = [] // per folder text: 1 when its display path is the text itself
  }
  clear()

  function child(parent, part) {
    const key = parent + '\u0000' + part
    let f = childKey.get(key)
    if (f === undefined) {
      f = fParent.length
      fParent.push(parent)
      fName.push(part)
      fEntry.push(NONE)
      fFolders.push([])
      fClean.push(1)
      fFolders[parent].push(f)
      childKey.set(key, f)
    }
    return f
  }
  function walk(from, parts, end) {
    let f = from
    for (let k = 0; k < end; k++) f = child(f, parts[k])
    return f
  }
  function dirty(f) {
    for (; f !== NONE && fClean[f]; f = fParent[f]) fClean[f] = 0
  }

  function add(view) {
    if (view === null) return clear()
    // Each distinct folder text once ("dir" counts over the texts of every piece so far).
    const newDirs = Array.isArray(view?.dirs) ? view.dirs : []
    for (const d of newDirs) {
      const text = typeof d === 'string' ? d : ''
      const parts = displayParts(text)
      dirs.push(d)
      dirNode.push(walk(0, parts, parts.length))
      dirPlain.push(parts.join('/') === text ? 1 : 0)
    }
    const names = Array.isArray(view?.name) ? view.name : []
    const n = names.length
    if (n === 0) return
    const dirCol = Array.isArray(view.dir) ? view.dir : []
    const isDirCol = Array.isArray(view.is_dir) ? view.is_dir : []
    const timeCol = Array.isArray(view.mtime) ? view.mtime : []
    const sizeCol = Array.isArray(view.size) ? view.size : []
    const packedCol = Array.isArray(view.packed) ? view.packed : []
    const end = m + n
    size = grow(size, end)
    packed = grow(packed, end)
    isDir = grow(isDir, end)
    home = grow(home, end)
    const nd = dirs.length
    for (let j = 0; j < n; j++) {
      const i = m + j
      const k = dirCol[j]
      dir.push(k)
      mtime.push(timeCol[j])
      const nm = names[j]
      name.push(nm)
      const sz = sizeCol[j]
      size[i] = typeof sz === 'number' ? sz : NaN
      const pk = packedCol[j]
      packed[i] = typeof pk === 'number' ? pk : NaN
      const d = k >= 0 && k < nd ? k : NONE
      const text = typeof nm === 'string' ? nm : ''
      const folder = isDirCol[j] === 1 || isDirCol[j] === true
      isDir[i] = folder ? 1 : 0
      const base = d === NONE ? 0 : dirNode[d]
      if (plainName(text)) {
        if (folder) {
          const f = child(base, text)
          if (fEntry[f] === NONE) fEntry[f] = i
          home[i] = NONE
          if (d === NONE || !dirPlain[d]) dirty(f)
        } else {
          home[i] = base
          if (d === NONE || !dirPlain[d]) dirty(base)
        }
        continue
      }
      // An odd name: split it as a path of its own below its folder.
      const parts = displayParts(text)
      if (folder) {
        const f = walk(base, parts, parts.length)
        if (f !== 0 && fEntry[f] === NONE) fEntry[f] = i
        home[i] = NONE
        dirty(f)
      } else {
        const at = parts.length ? walk(base, parts, parts.length - 1) : base
        home[i] = at
        shownName.set(i, parts.length ? parts[parts.length - 1] : text || '（无名称）')
        dirty(at)
      }
    }
    m = end
  }

  // The tree of everything so far. Folders' lists and flags are copied (later pieces change
  // them); the columns are shared, a tree reading only its own `count` entries of them.
  function tree() {
    // Each folder's files: one slice of `files`, from fileStart[f] to fileStart[f + 1].
    const nf = fParent.length
    const fileStart = new Int32Array(nf + 1)
    for (let i = 0; i < m; i++) if (home[i] !== NONE) fileStart[home[i] + 1]++
    for (let f = 0; f < nf; f++) fileStart[f + 1] += fileStart[f]
    const fill = fileStart.slice(0, nf)
    const files = new Int32Array(fileStart[nf])
    for (let i = 0; i < m; i++) if (home[i] !== NONE) files[fill[home[i]]++] = i
    return {
      count: m,
      dirs,
      dir,
      name,
      mtime,
      isDir: isDir.subarray(0, m),
      size: size.subarray(0, m),
      packed: packed.subarray(0, m),
      shownName,
      fParent: fParent.slice(),
      fName: fName.slice(),
      fEntry: fEntry.slice(),
      fFolders: fFolders.map((c) => c.slice()),
      fClean: fClean.slice(),
      fileStart,
      files,
      lower: null, // lower-cased names, made on the first filter
      sorted: null, // folder:key:desc -> its sorted rows, made when first shown
    }
  }

  return {
    add,
    tree,
    get count() {
      return m
    },
  }
}

// The folder of `tree` at the display path that folder f has in `from` (another build of the
// same listing, with fewer entries in); the root when it isn't there.
export function sameFolder(from, f, tree) {
  let at = 0
  for (const x of folderTrail(from, f)) {
    const part = from.fName[x]
    const next = tree.fFolders[at].find((c) => tree.fName[c] === part)
    if (next === undefined) return 0
    at = next
  }
  return at
}

// A compact listing that arrives in pieces: each piece's columns are appended to those before
// it ("dir" indexes every folder text so far), and the answer's own columns, the rest, come last.
const COLUMNS = ['dirs', 'dir', 'name', 'size', 'packed', 'mtime', 'is_dir']
export function listingPieces() {
  const cols = {}
  const clear = () => {
    for (const k of COLUMNS) cols[k] = []
  }
  clear()
  return {
    cols,
    // null: forget what came so far (the listing is read again).
    add(piece) {
      if (piece === null) return clear()
      for (const k of COLUMNS) {
        const from = piece?.[k]
        if (!Array.isArray(from)) continue
        const to = cols[k]
        for (let i = 0; i < from.length; i++) to.push(from[i])
      }
    },
    get count() {
      return cols.name.length
    },
  }
}

// Rows of a folder's listing are codes: a file is its entry index (>= 0), a folder f is ~f (< 0).
export const folderCode = (f) => ~f
export const isFolderCode = (code) => code < 0

// An entry's exact path, as the archive lists it.
export function entryPath(tree, i) {
  const k = tree.dir[i]
  const d = k >= 0 && k < tree.dirs.length ? tree.dirs[k] : ''
  const n = tree.name[i] ?? ''
  return d === '' ? n : d + '/' + n
}

// A folder's display path ("" for the root).
export function folderPath(tree, f) {
  const parts = folderTrail(tree, f).map((x) => tree.fName[x])
  return parts.join('/')
}

// The folders from the root's first child down to f (empty for the root).
export function folderTrail(tree, f) {
  const out = []
  for (; f > 0; f = tree.fParent[f]) out.push(f)
  return out.reverse()
}

export function rowName(tree, code) {
  if (code < 0) return tree.fName[~code]
  return tree.shownName.get(code) ?? tree.name[code]
}

export function rowSize(tree, code) {
  return code < 0 ? NaN : tree.size[code]
}

export function rowPacked(tree, code) {
  return code < 0 ? NaN : tree.packed[code]
}

export function rowTime(tree, code) {
  const i = code < 0 ? tree.fEntry[~code] : code
  return i >= 0 ? (tree.mtime[i] ?? '') : ''
}

function lowerName(tree, code) {
  if (code < 0) return tree.fName[~code].toLowerCase()
  if (!tree.lower) tree.lower = new Array(tree.count)
  let s = tree.lower[code]
  if (s === undefined) s = tree.lower[code] = rowName(tree, code).toLowerCase()
  return s
}

// Names compare as people read them ("2" before "10") while a folder is small enough for the
// collator; a huge folder is ordered by code units instead, which is many times faster.
const collator = new Intl.Collator('zh-CN', { numeric: true })
const COLLATE_LIMIT = 20000
const byUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0)

// A folder's rows: its folders first, then its files, each group sorted by `key` ("name",
// "size", "packed", "mtime"; null keeps the archive's order), reversed with `desc`; `filter`
// keeps the names holding it, ignoring case. Rows without the sorted value go last, by name.
// A folder's sorted rows are kept, so going back to it or typing a filter doesn't sort again.
export function listFolder(tree, f, { key = 'name', desc = false, filter = '' } = {}) {
  const cacheKey = f + ':' + key + ':' + desc
  if (!tree.sorted) tree.sorted = new Map()
  let rows = tree.sorted.get(cacheKey)
  if (!rows) {
    rows = sortRows(tree, folderRows(tree, f), key, desc)
    tree.sorted.set(cacheKey, rows)
  }
  const q = filter.toLowerCase()
  return q ? rows.filter((c) => lowerName(tree, c).includes(q)) : rows
}

function folderRows(tree, f) {
  const folders = tree.fFolders[f] || []
  const from = tree.fileStart[f]
  const to = tree.fileStart[f + 1]
  const rows = new Int32Array(folders.length + (to - from))
  for (let k = 0; k < folders.length; k++) rows[k] = ~folders[k]
  rows.set(tree.files.subarray(from, to), folders.length)
  return rows
}

function sortRows(tree, rows, key, desc) {
  if (!key) return rows
  const n = rows.length
  // Names and values looked up once per row, not once per comparison.
  const names = new Array(n)
  for (let k = 0; k < n; k++) names[k] = rowName(tree, rows[k])
  let values = null // undefined where a row has no value (such rows go last either way)
  if (key === 'size' || key === 'packed') {
    const col = key === 'size' ? tree.size : tree.packed
    values = new Array(n)
    for (let k = 0; k < n; k++) values[k] = rows[k] < 0 || Number.isNaN(col[rows[k]]) ? undefined : col[rows[k]]
  } else if (key === 'mtime') {
    values = new Array(n)
    for (let k = 0; k < n; k++) values[k] = rowTime(tree, rows[k]) || undefined
  }
  const cmpName = n <= COLLATE_LIMIT ? collator.compare : byUnits
  const sign = desc ? -1 : 1
  const order = (a, b) => {
    const fa = rows[a] < 0
    if (fa !== rows[b] < 0) return fa ? -1 : 1
    if (values) {
      const x = values[a]
      const y = values[b]
      if (x === undefined || y === undefined) {
        if (x !== y) return x === undefined ? 1 : -1
        return cmpName(names[a], names[b])
      }
      if (x !== y) return x < y ? -sign : sign
    }
    return sign * cmpName(names[a], names[b])
  }
  // Archives often list a folder already in order: one pass tells.
  let sorted = true
  for (let k = 1; k < n && sorted; k++) sorted = order(k - 1, k) <= 0
  if (sorted) return rows
  const at = new Int32Array(n)
  for (let k = 0; k < n; k++) at[k] = k
  at.sort(order)
  const out = new Int32Array(n)
  for (let k = 0; k < n; k++) out[k] = rows[at[k]]
  return out
}

// The exact paths to ask the archiver for, for chosen rows: a file's own path; a folder's own
// path when the archive lists it and everything beneath has the path it shows (the archiver then
// brings its contents); otherwise what lies beneath, one by one. Each path once, in row order.
export function entriesFor(tree, codes) {
  const out = new Set()
  const addFolder = (f) => {
    const e = tree.fEntry[f]
    if (e >= 0 && tree.fClean[f] && entryPath(tree, e) === folderPath(tree, f)) {
      out.add(entryPath(tree, e))
      return
    }
    // Folders the archive lists under this display path, so empty ones come along too.
    if (e >= 0) out.add(entryPath(tree, e))
    for (const c of tree.fFolders[f]) addFolder(c)
    for (let k = tree.fileStart[f]; k < tree.fileStart[f + 1]; k++) out.add(entryPath(tree, tree.files[k]))
  }
  for (const c of codes) {
    if (c < 0) addFolder(~c)
    else out.add(entryPath(tree, c))
  }
  return [...out]
}
