// Text helpers shared by the views: archive extensions, folders of paths, byte counts.

// gzip and bzip2 archives are named by their usual extensions, the ones the sync below removes
// again; every other format's extension is its own name.
const EXTENSION_OF = { gzip: 'gz', bzip2: 'bz2' }

// The formats that hold a single stream: several sources or a folder go in as a tar inside.
export const STREAM_FORMATS = ['gzip', 'bzip2', 'xz', 'zst']

// throughTar: the stream holds a tar (a folder or several sources), named as a tarball.
export function extensionFor(format, throughTar = false) {
  const ext = EXTENSION_OF[format] || format
  return throughTar && STREAM_FORMATS.includes(format) ? 'tar.' + ext : ext
}

// A tarball's double extension (".tar.gz") is one extension: the archive is one file of one
// format, and the tar inside is the engine's business.
const KNOWN_EXTENSION =
  /\.tar\.(zst|br|lz4|lz5|liz|gz|bz2|xz|lzma)$|\.(7z|zip|tar|zst|br|lz4|lz5|liz|gz|bz2|xz|tgz|tbz2?|txz|tzst)$/i

// Gives the target path the extension of the chosen format, replacing one known archive
// extension (a tarball's double one counting as one) at its end. A path without any "." is left
// alone.
export function syncExtension(target, format, throughTar = false) {
  if (!target || !target.includes('.')) return target
  return target.replace(KNOWN_EXTENSION, '') + '.' + extensionFor(format, throughTar)
}

// A tarball's one-part names, the same as its double extension.
const TARBALL_ALIAS = { tgz: 'tar.gz', tbz: 'tar.bz2', tbz2: 'tar.bz2', txz: 'tar.xz', tzst: 'tar.zst' }

// The known archive extension at the end of the target's name that the format doesn't write
// (".zip" for a 7z), with its dot; '' when there is none or it fits.
export function foreignExtension(target, format, throughTar = false) {
  const m = baseName(target || '').match(KNOWN_EXTENSION)
  if (!m) return ''
  const ext = m[0].slice(1).toLowerCase()
  return (TARBALL_ALIAS[ext] ?? ext) === extensionFor(format, throughTar) ? '' : m[0]
}

// The target as it is written: a name without an archive extension gets the format's
// ("x" -> "x.7z", "x.v2" -> "x.v2.7z"); one with an archive extension stays as it is.
export function withExtension(target, format, throughTar = false) {
  const name = baseName(target || '')
  if (!name || KNOWN_EXTENSION.test(name)) return target
  return target + '.' + extensionFor(format, throughTar)
}

// The folder part of a path: the text before its last "\" or "/". A bare file name has no
// folder part and gives "". A file directly under "/" gives "/".
export function folderOf(path) {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'))
  if (cut < 0) return ''
  if (cut === 0 && path[0] === '/') return '/'
  return path.slice(0, cut)
}

// The last part of a path (after its last "\\" or "/").
export function baseName(path) {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'))
  return path.slice(cut + 1)
}

// Whether path lies inside folder (either separator).
export function isInside(path, folder) {
  const f = folder.replace(/[\\/]+$/, '')
  return path.length > f.length + 1 && path.startsWith(f) && /[\\/]/.test(path[f.length])
}

// The paths of `adding` worth adding to `have`: text, not empty, not there yet (nor twice in
// `adding`), and not inside a folder already there; the folders among `have` are those any
// other source lies inside, so a file chosen after its folder is dropped.
export function uniqueSources(have, adding) {
  const seen = new Set(have)
  const out = []
  for (const p of adding) {
    if (typeof p !== 'string' || p === '' || seen.has(p)) continue
    if (have.some((h) => isInside(p, h))) continue
    seen.add(p)
    out.push(p)
  }
  return out
}

// The archive proposed for a first source: its name without a known archive extension, beside
// it, with the format's extension ("/home/u/照片" -> "/home/u/照片.7z").
export function defaultTarget(source, format, throughTar = false) {
  const trimmed = source.replace(/[\\/]+$/, '')
  const name = baseName(trimmed)
  if (!name) return ''
  const folder = folderOf(trimmed)
  const dot = name.lastIndexOf('.')
  const stem = dot > 0 ? name.slice(0, dot) : name
  const sep = trimmed.includes('\\') && !trimmed.includes('/') ? '\\' : '/'
  const prefix = folder === '' ? '' : folder.endsWith(sep) ? folder : folder + sep
  return prefix + stem + '.' + extensionFor(format, throughTar)
}

const KB = 1024
const MB = 1024 * 1024
const GB = 1024 * 1024 * 1024

// A byte count (number or decimal text) as the list shows it.
export function sizeText(value) {
  const n = Number(value)
  if (!n) return '-'
  if (n < KB) return n + ' B'
  if (n < MB) return (n / KB).toFixed(1) + ' KB'
  if (n < GB) return (n / MB).toFixed(1) + ' MB'
  return (n / GB).toFixed(2) + ' GB'
}
