import { describe, it, expect } from 'vitest'
import { compactListing } from '../test/compact-listing.js'
import { buildTree, treeBuilder, listingPieces, listFolder, rowName, rowTime, entryPath, entriesFor, folderPath, displayParts } from './archivetree.js'

const view = (rows) => compactListing(rows)

// A folder (by display path) of the tree, found by walking its names.
function folder(tree, path) {
  let f = 0
  for (const part of displayParts(path)) {
    f = tree.fFolders[f].find((c) => tree.fName[c] === part)
    if (f === undefined) throw new Error('no folder ' + path)
  }
  return f
}
const names = (tree, path, opts) => [...listFolder(tree, folder(tree, path), opts)].map((c) => (c < 0 ? rowName(tree, c) + '/' : rowName(tree, c)))

describe('archive tree', () => {
  it('shows folders the archive lists only through the paths beneath them, folders first', () => {
    const t = buildTree(view([['z.txt', 1], ['a/b/c.txt', 2], ['a/b/d.txt', 3], ['a/e', null, 1], ['m.txt', 4]]))
    expect(names(t, '')).toEqual(['a/', 'm.txt', 'z.txt'])
    expect(names(t, 'a')).toEqual(['b/', 'e/'])
    expect(names(t, 'a/b')).toEqual(['c.txt', 'd.txt'])
    expect(folderPath(t, folder(t, 'a/b'))).toBe('a/b')
  })

  it.each([
    ['a leading "/"', ['/etc/x.conf', '/top.txt', '/'], { '': ['etc/', '/', 'top.txt'], etc: ['x.conf'] }],
    ['doubled and trailing separators', ['a//b.txt', 'a/./c.txt'], { '': ['a/'], a: ['b.txt', 'c.txt'] }],
    ['backslashes', ['w\\x\\y.txt', 'w/z.txt'], { '': ['w/'], w: ['x/', 'z.txt'], 'w/x': ['y.txt'] }],
    ['".." as a folder of its own', ['../evil.txt', 'a/../b.txt'], { '': ['../', 'a/'], '..': ['evil.txt'], 'a/..': ['b.txt'] }],
    ['an empty path', ['', 'k.txt'], { '': ['（无名称）', 'k.txt'] }],
  ])('odd paths display in the tree: %s; each row still carries its exact path', (_, paths, expected) => {
    const t = buildTree(view(paths.map((p) => [p, 1])))
    for (const [path, list] of Object.entries(expected)) expect(names(t, path)).toEqual(list)
    const everything = [...listFolder(t, 0)]
    expect(entriesFor(t, everything).sort()).toEqual([...paths].sort())
  })

  it('keeps duplicate files as rows of their own; a folder listed twice is one folder', () => {
    const t = buildTree(view([['d', null, 1, '2024-01-01 00:00:00'], ['d/x', 1], ['d/x', 2], ['d', null, 1, '2025-01-01 00:00:00']]))
    const rows = [...listFolder(t, folder(t, 'd'), { key: 'size' })]
    expect(rows.map((c) => t.size[c])).toEqual([1, 2])
    expect(names(t, '')).toEqual(['d/'])
    expect(rowTime(t, ~folder(t, 'd'))).toBe('2024-01-01 00:00:00')
    expect(entriesFor(t, rows)).toEqual(['d/x'])
  })

  it('sorts by each column, both ways, with folders first and rows without a value last', () => {
    const t = buildTree(
      view([
        ['f10.txt', 30, 0, '2024-03-01 00:00:00', 5],
        ['f2.txt', 10, 0, '2024-01-01 00:00:00', null],
        ['F1.txt', null, 0, '', 7],
        ['dir/x', 1],
        ['b.txt', 20, 0, '2024-02-01 00:00:00', 6],
      ]),
    )
    expect(names(t, '', { key: 'name' })).toEqual(['dir/', 'b.txt', 'F1.txt', 'f2.txt', 'f10.txt'])
    expect(names(t, '', { key: 'name', desc: true })).toEqual(['dir/', 'f10.txt', 'f2.txt', 'F1.txt', 'b.txt'])
    expect(names(t, '', { key: 'size' })).toEqual(['dir/', 'f2.txt', 'b.txt', 'f10.txt', 'F1.txt'])
    expect(names(t, '', { key: 'size', desc: true })).toEqual(['dir/', 'f10.txt', 'b.txt', 'f2.txt', 'F1.txt'])
    expect(names(t, '', { key: 'packed' })).toEqual(['dir/', 'f10.txt', 'b.txt', 'F1.txt', 'f2.txt'])
    expect(names(t, '', { key: 'mtime', desc: true })).toEqual(['dir/', 'f10.txt', 'b.txt', 'f2.txt', 'F1.txt'])
    expect(names(t, '', { key: null })).toEqual(['dir/', 'f10.txt', 'f2.txt', 'F1.txt', 'b.txt'])
  })

  it('filters the folder by a part of the name, ignoring case, folders included', () => {
    const t = buildTree(view([['Report.PDF', 1], ['old-report/x', 1], ['notes.txt', 1], ['sub/report.txt', 1]]))
    expect(names(t, '', { filter: 'rEPort' })).toEqual(['old-report/', 'Report.PDF'])
    expect(names(t, '', { filter: 'zzz' })).toEqual([])
    expect(names(t, 'sub', { filter: 'REP' })).toEqual(['report.txt'])
  })

  it('a chosen folder stands for its own path when the archive lists it cleanly, else for what it holds', () => {
    const t = buildTree(
      view([
        ['docs', null, 1],
        ['docs/a.txt', 1],
        ['docs/img/p.png', 1],
        ['implicit/x.txt', 1],
        ['implicit/deep/y.txt', 1],
        ['mixed', null, 1],
        ['mixed/ok.txt', 1],
        ['/mixed/rooted.txt', 1],
        ['top.txt', 1],
      ]),
    )
    const code = (p) => ~folder(t, p)
    expect(entriesFor(t, [code('docs')])).toEqual(['docs'])
    expect(entriesFor(t, [code('implicit')]).sort()).toEqual(['implicit/deep/y.txt', 'implicit/x.txt'])
    expect(entriesFor(t, [code('mixed')]).sort()).toEqual(['/mixed/rooted.txt', 'mixed', 'mixed/ok.txt'])
    const top = [...listFolder(t, 0)].find((c) => c >= 0)
    expect(entryPath(t, top)).toBe('top.txt')
    expect(entriesFor(t, [top, code('docs'), top])).toEqual(['top.txt', 'docs'])
  })

  it('takes a listing with missing or broken columns without failing', () => {
    const t = buildTree({ dirs: ['a'], dir: [0, 7], name: ['x', 'y'] })
    expect(names(t, '')).toEqual(['a/', 'y'])
    expect(Number.isNaN(t.size[0])).toBe(true)
    expect(names(buildTree({}), '')).toEqual([])
    expect(names(buildTree(null), '')).toEqual([])
  })
})

describe('a listing that arrives in pieces', () => {
  const whole = view([
    ['a/b/c.txt', 1, 0, ''],
    ['a', null, 1, ''],
    ['top.txt', 2, 0, ''],
    ['a/b/d.txt', 3, 0, ''],
    ['x/y/z.bin', 4, 0, ''],
    ['a/e.txt', 5, 0, ''],
  ])
  // The columns cut after each of `cuts` entries, as the backend hands them out: "dirs" only
  // holds the folder texts new in each piece; the last part is the answer's own columns.
  function cut(cuts) {
    const parts = []
    let from = 0
    let dirsFrom = 0
    for (const to of [...cuts, whole.name.length]) {
      const nd = Math.max(dirsFrom - 1, ...whole.dir.slice(from, to)) + 1
      const p = { dirs: whole.dirs.slice(dirsFrom, nd) }
      for (const c of ['dir', 'name', 'size', 'packed', 'mtime', 'is_dir']) p[c] = whole[c].slice(from, to)
      parts.push(p)
      from = to
      dirsFrom = nd
    }
    return parts
  }
  it.each([[[1]], [[1, 2, 3, 4, 5]], [[3]], [[0, 6]]])('joined after %j they are the whole listing', (cuts) => {
    const pieces = listingPieces()
    for (const p of cut(cuts)) pieces.add(p)
    for (const k of ['dirs', 'dir', 'name', 'size', 'packed', 'mtime', 'is_dir']) expect(pieces.cols[k]).toEqual(whole[k])
    const a = buildTree(pieces.cols)
    const b = buildTree(whole)
    for (let i = 0; i < whole.name.length; i++) expect(entryPath(a, i)).toBe(entryPath(b, i))
    expect(names(a, '')).toEqual(names(b, ''))
    expect(names(a, 'a/b')).toEqual(['c.txt', 'd.txt'])
  })
  // Every folder's rows (by display path) and every entry's path: what a tree shows.
  function shown(t) {
    const out = {}
    const visit = (f, path) => {
      out[path] = [...listFolder(t, f)].map((c) => (c < 0 ? rowName(t, c) + '/' : rowName(t, c) + ':' + t.size[c]))
      for (const c of t.fFolders[f]) visit(c, path + '/' + t.fName[c])
    }
    visit(0, '')
    const paths = []
    for (let i = 0; i < t.count; i++) paths.push(entryPath(t, i))
    return { out, paths }
  }
  it.each([[[1]], [[1, 2, 3, 4, 5]], [[3]], [[0, 6]], [[2, 4]]])('filed piece by piece after %j, the tree is the whole listing\'s', (cuts) => {
    const b = treeBuilder()
    for (const p of cut(cuts)) b.add(p)
    expect(b.count).toBe(whole.name.length)
    expect(shown(b.tree())).toEqual(shown(buildTree(whole)))
  })
  it('a tree taken while pieces still come keeps showing what it had', () => {
    const b = treeBuilder()
    const [first, ...rest] = cut([2, 4])
    b.add(first)
    const early = b.tree()
    const before = shown(early)
    // Later pieces add files to folders the early tree has ("a", "a/b") and folders it hasn't.
    for (const p of rest) b.add(p)
    expect(shown(early)).toEqual(before)
    expect(before.paths).toEqual(['a/b/c.txt', 'a'])
    expect(shown(b.tree())).toEqual(shown(buildTree(whole)))
  })
  it('null forgets what was filed before', () => {
    const b = treeBuilder()
    b.add(compactListing([['old/gone.txt', 1, 0, '']]))
    b.add(null)
    expect(b.count).toBe(0)
    b.add(whole)
    expect(shown(b.tree())).toEqual(shown(buildTree(whole)))
  })
  it('null forgets what came before', () => {
    const pieces = listingPieces()
    for (const p of cut([2])) pieces.add(p)
    pieces.add(null)
    expect(pieces.count).toBe(0)
    pieces.add(whole)
    expect(pieces.cols.name).toEqual(whole.name)
  })
})
