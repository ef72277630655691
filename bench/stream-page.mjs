// A listing that flows: the real program (build/tandro-zip-web) and the real page in headless
// Chromium, against 7zz alone, side by side in one run so the machine's load hits every side.
// For each size, alternately, `runs` times:
//   - `7zz l -slt -sccUTF-8 -scsUTF-8` alone: wall time to its first entry record and to its end
//   - the listing through the web shell to the last byte, from Node: streamed (/api/stream) and
//     whole (/api/call); the shell's peak resident size (VmHWM) against the listing text, from a
//     shell started afresh for each measured call
//   - the Extract view in Chromium, from the click on "浏览" (a scripted dialog answers the path):
//     to the first row of the root in the document (usable), and to the whole tree (the first
//     frame after the page's own mark that it rendered the whole answer's tree, with the summary
//     shown and the counter gone); the page's timing marks of the reading (frontend/src/timing.js)
//
//   (cd frontend && npx vite build) && cmake --build build --target tandro-zip-web
//   node bench/stream-page.mjs [runs] [sizes...]          # default: 3 runs, 100000 entries
import { execFileSync, spawn } from 'node:child_process'
import { mkdtemp, rm, readFile, mkdir, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { startApp } from '../e2e/page-harness.js'
import { makeArchive, median, ms, sevenZip } from './listing-archive.mjs'

const RUNS = Number(process.argv[2] || 3)
const SIZES = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [100000]

// One call through a fresh shell, to the last byte; its peak resident size.
async function shellCall(route, archive) {
  const home = await mkdtemp('/tmp/tdr-bench-home-')
  await mkdir(join(home, '.tandro-zip'), { recursive: true })
  await writeFile(join(home, '.tandro-zip', 'settings.json'), '{}')
  const child = spawn(join('build', 'tandro-zip-web'), ['--port', '0'], {
    env: { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', TZ: process.env.TZ },
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const address = await new Promise((resolve) => {
    let out = ''
    child.stdout.on('data', (d) => {
      out += d
      const m = out.match(/(http:\/\/127\.0\.0\.1:(\d+))\/\?token=(\S+)/)
      if (m) resolve({ base: m[1], token: m[3] })
    })
  })
  const t0 = performance.now()
  const r = await fetch(address.base + route, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tdr-Token': address.token },
    body: JSON.stringify({ name: 'TdrListArchiveView', args: [archive, '', ''] }),
  })
  const body = await r.arrayBuffer()
  const end = performance.now() - t0
  const status = await readFile(`/proc/${child.pid}/status`, 'utf8')
  const peak = Number(status.match(/VmHWM:\s+(\d+)/)[1]) * 1024
  child.kill('SIGTERM')
  await new Promise((r2) => child.on('close', r2))
  await rm(home, { recursive: true, force: true })
  return { end, peak, bytes: body.byteLength }
}

// The page's own timing marks of one reading (frontend/src/timing.js, shell/binding.js), in ms
// from `t0`: the body's last byte, the final tree taken, the whole listing rendered; and the
// summed time of the pieces' JSON.parse, of filing them into folders, of the trees taken.
function pageMarks() {
  const sum = (name) => performance.getEntriesByName(name).reduce((a, e) => a + e.duration, 0)
  const at = (name) => {
    const e = performance.getEntriesByName(name).at(-1)
    return e ? e.startTime + e.duration - window.__t.t0 : NaN
  }
  return {
    lastByte: at('tdr:last-byte'),
    lastTree: at('tdr:tree-last'),
    rendered: at('tdr:listing-shown'),
    parse: sum('tdr:parse'),
    pieces: performance.getEntriesByName('tdr:parse').length,
    file: sum('tdr:file'),
    trees: sum('tdr:tree') + sum('tdr:tree-last'),
  }
}

const MARKS = { lastByte: 1, lastTree: 1, rendered: 1, parse: 1, pieces: 1, file: 1, trees: 1 }

async function pageRead(app, archive) {
  const { page } = app
  await app.answerDialog([archive])
  const t = await page.evaluate(() => {
    window.__t = { t0: 0, usable: 0, whole: 0 }
    window.__tdrTiming = true
    performance.clearMarks()
    performance.clearMeasures()
    const rows = () => document.querySelectorAll('.entry-list .file-item').length
    return new Promise((resolve) => {
      const tick = () => {
        const now = performance.now()
        if (!window.__t.usable && rows() > 0) window.__t.usable = now - window.__t.t0
        const text = document.body.textContent
        // The whole tree: the page has rendered the tree of the whole answer (its mark), its
        // summary is shown and no counter is left; `now` is the first frame after that.
        if (
          window.__t.usable &&
          performance.getEntriesByName('tdr:listing-shown').length > 0 &&
          text.includes('体积:') &&
          !text.includes('已读取') &&
          !text.includes('正在读取')
        ) {
          window.__t.whole = now - window.__t.t0
          return resolve(window.__t)
        }
        requestAnimationFrame(tick)
      }
      const button = [...document.querySelectorAll('.card')].find((c) => c.textContent.includes('选择归档')).querySelector('button')
      window.__t.t0 = performance.now()
      button.click()
      requestAnimationFrame(tick)
    })
  })
  return { ...t, ...(await page.evaluate(pageMarks)) }
}

const work = await mkdtemp('/dev/shm/tdr-bench-stream-')
try {
  const app = await startApp({ member: false })
  try {
    await app.nav('解压')
    for (const n of SIZES) {
      const archive = await makeArchive(work, n)
      const rows = { first: [], end: [], stream: [], whole: [], usable: [], tree: [], peakS: [], peakW: [], marks: [] }
      let text = 0
      for (let i = 0; i < RUNS; i++) {
        const z = await sevenZip(archive)
        text = z.bytes
        rows.first.push(z.first)
        rows.end.push(z.end)
        const s = await shellCall('/api/stream', archive)
        rows.stream.push(s.end / z.end)
        rows.peakS.push(s.peak)
        const w = await shellCall('/api/call', archive)
        rows.whole.push(w.end / z.end)
        rows.peakW.push(w.peak)
        // A fresh page each time: the view keeps the archive it showed, rows and summary.
        await app.page.reload()
        await app.nav('解压')
        const p = await pageRead(app, archive)
        rows.usable.push(p.usable - z.first)
        rows.tree.push(p.whole / z.end)
        rows.marks.push({ whole: p.whole, ...Object.fromEntries(Object.entries(p).filter(([k]) => k in MARKS)) })
        // Another archive path each time would be fairer to caches; the same one is read again.
      }
      const mib = (b) => `${(b / 1048576).toFixed(1)} MiB`
      console.log(`\n${n} entries, listing text ${mib(text)}, load ${execFileSync('cat', ['/proc/loadavg']).toString().trim()}`)
      console.log(`7zz alone: first record ${ms(median(rows.first))}, end ${ms(median(rows.end))}`)
      console.log(`to the last byte / 7zz: streamed ${median(rows.stream).toFixed(2)}×, whole ${median(rows.whole).toFixed(2)}×`)
      console.log(`peak / text: streamed ${mib(median(rows.peakS))} (${(median(rows.peakS) / text).toFixed(2)}), whole ${mib(median(rows.peakW))} (${(median(rows.peakW) / text).toFixed(2)})`)
      console.log(`page: root usable ${ms(median(rows.usable))} after 7zz's first record; whole tree ${median(rows.tree).toFixed(2)}× 7zz's time`)
      const mm = (k) => median(rows.marks.map((r) => r[k]))
      console.log(
        `page, from the click (medians): last byte ${ms(mm('lastByte'))}, last tree taken ${ms(mm('lastTree'))}, ` +
          `rendered ${ms(mm('rendered'))}, whole tree painted ${ms(mm('whole'))}; ` +
          `work over the reading: JSON.parse ${ms(mm('parse'))} (${mm('pieces')} lines), filing ${ms(mm('file'))}, trees taken ${ms(mm('trees'))}`,
      )
      console.log('runs:', JSON.stringify(rows))
    }
  } finally {
    await app.close()
  }
} finally {
  await rm(work, { recursive: true, force: true })
}
