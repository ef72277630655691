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
  if (/Unexpected end|exit status 2|Headers Error|Data Error|CRC Failed|is not archive|损坏/i.test(msg)) {
    return { password: false, text: '读取归档失败: 归档不完整或已损坏' }
  }
  return { password: false, text: msg || '读取归档失败' }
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
