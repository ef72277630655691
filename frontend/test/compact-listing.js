// The compact listing the backend answers (TdrListArchiveView), from [path, size, is_dir, mtime,
// packed] rows: each path split at its last "/", the folder part kept once in `dirs`; a path whose
// only "/" leads it is all name, as the backend splits it.
export function compactListing(rows, summary = {}) {
  const dirs = []
  const at = new Map()
  const v = { code: 0, summary, header: [], dirs, dir: [], name: [], size: [], packed: [], mtime: [], is_dir: [] }
  for (const [path, size = null, isDir = 0, mtime = '', packed = null] of rows) {
    const cut = path.lastIndexOf('/') > 0 ? path.lastIndexOf('/') : -1
    const d = cut < 0 ? '' : path.slice(0, cut)
    if (!at.has(d)) at.set(d, dirs.push(d) - 1)
    v.dir.push(at.get(d))
    v.name.push(path.slice(cut + 1))
    v.size.push(size)
    v.packed.push(packed)
    v.mtime.push(mtime)
    v.is_dir.push(isDir)
  }
  return v
}
