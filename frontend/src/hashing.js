// The digests the archiver computes, as the page names and offers them.

// In the order they are shown: the backend's name, the result's key, the label.
export const DIGESTS = [
  { name: 'CRC32', key: 'crc32', label: 'CRC32' },
  { name: 'SHA1', key: 'sha1', label: 'SHA-1' },
  { name: 'SHA256', key: 'sha256', label: 'SHA-256' },
  { name: 'MD5', key: 'md5', label: 'MD5' },
]

// A pasted digest as the results spell theirs: hex in lower case, without the blanks, colons
// or dashes some tools put between its groups, and without a "SHA256:"-like prefix.
export function cleanDigest(text) {
  let s = String(text ?? '').trim().toLowerCase()
  s = s.replace(/^(crc32|sha-?1|sha-?256|md5)\s*[:=]\s*/, '')
  return s.replace(/[\s:-]/g, '')
}

// Where a pasted value is among the results: { file, label } of the first equal digest, or
// null. Empty text is no value.
export function findDigest(results, text) {
  const want = cleanDigest(text)
  if (!want) return null
  for (const r of results) {
    for (const d of DIGESTS) {
      if (typeof r[d.key] === 'string' && r[d.key].toLowerCase() === want) return { file: r.file, label: d.label }
    }
  }
  return null
}
