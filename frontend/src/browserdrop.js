// What a drop on the page in a browser can give. A browser hands over a dropped file's contents
// but never where it lies, so only paths that come as text count: file:// addresses (text/uri-list)
// and whole paths (text/plain, one a line), as a terminal or a file manager's "copy path" gives.

function fromUri(line) {
  try {
    const u = new URL(line)
    if (u.protocol !== 'file:' || (u.host && u.host !== 'localhost')) return ''
    const p = decodeURIComponent(u.pathname)
    // file:///C:/x is the Windows path C:/x.
    return /^\/[A-Za-z]:\//.test(p) ? p.slice(1) : p
  } catch {
    return ''
  }
}

const WHOLE_PATH = /^(\/|[A-Za-z]:[\\/]|\\\\)/

export function pathsFromDrop(data) {
  if (!data || typeof data.getData !== 'function') return []
  const lines = (text) =>
    String(text || '')
      .split(/\r?\n/)
      .map((l) => l.trim())
      .filter((l) => l && !l.startsWith('#'))
  const uris = lines(data.getData('text/uri-list')).map(fromUri).filter(Boolean)
  if (uris.length) return uris
  const plain = lines(data.getData('text/plain'))
  const paths = plain.map((l) => (l.startsWith('file:') ? fromUri(l) : l))
  return paths.length && paths.every((p) => WHOLE_PATH.test(p)) ? paths : []
}

// What to do instead when a drop gave no paths, in the view it landed on.
export const DROP_HINTS = {
  compress: '浏览器不提供拖入文件的位置：请点击“添加文件”或“添加文件夹”，在弹出的选择窗口中选中它们',
  extract: '浏览器不提供拖入文件的位置：请点击“浏览”，在弹出的选择窗口中选中归档',
  other: '浏览器不提供拖入文件的位置：请在“压缩”中点击“添加文件”，或在“解压”中点击“浏览”，在弹出的选择窗口中选中它们',
}

// Whether a drag carries something a drop could use: files, or text that may be paths.
export function dragCarriesFiles(data) {
  const types = [...(data?.types || [])]
  return types.includes('Files') || types.includes('text/uri-list')
}
