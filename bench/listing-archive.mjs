// What the listing benchmarks share: an archive of n empty files in folders of 1,000, and 7zz
// alone listing it (to its first entry record and to its end).
import { execFileSync, spawn } from 'node:child_process'
import { rm } from 'node:fs/promises'
import { join } from 'node:path'

// Every side of a comparison runs with the time zone the program gives the archiver: without TZ,
// glibc reads /etc/localtime again for each time it converts, which makes 7zz list a large
// archive several times slower (the program sets TZ=:/etc/localtime for the archiver when it has
// none; the page's test harness sets TZ too).
if (process.env.TZ === undefined) process.env.TZ = ':/etc/localtime'

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
export const ms = (x) => `${x.toFixed(0)} ms`

export async function makeArchive(work, n) {
  // Empty files in folders of 1,000, as listing_bench makes them.
  const src = join(work, 'src')
  execFileSync('python3', ['-c', `
import os, sys
n = ${n}
for i in range(n):
    d = os.path.join(${JSON.stringify(src)}, 'd%04d' % (i // 1000))
    if i % 1000 == 0: os.makedirs(d, exist_ok=True)
    open(os.path.join(d, 'f%07d.txt' % i), 'w').close()
`])
  const archive = join(work, `n${n}.7z`)
  execFileSync('7zz', ['a', '-bd', '-mx0', archive, 'src'], { cwd: work, stdio: 'ignore' })
  await rm(src, { recursive: true, force: true })
  return archive
}

// 7zz alone: to the first entry's record (the line after the rule that opens the members) and
// to its end; the text's size.
export function sevenZip(archive) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now()
    let first = 0
    let bytes = 0
    let tail = ''
    const p = spawn('7zz', ['l', '-slt', '-sccUTF-8', '-scsUTF-8', archive], { stdio: ['ignore', 'pipe', 'ignore'] })
    p.stdout.on('data', (d) => {
      bytes += d.length
      if (!first) {
        tail = (tail + d.toString('latin1')).slice(-200000)
        const rule = tail.indexOf('\n----------\n')
        if (rule >= 0 && tail.indexOf('\nPath = ', rule) >= 0) first = performance.now() - t0
      }
    })
    p.on('error', reject)
    p.on('close', () => resolve({ first, end: performance.now() - t0, bytes }))
  })
}

