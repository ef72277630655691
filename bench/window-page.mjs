// The desktop window's page on a large listing, against 7zz alone, side by side in one run:
// `build/tdr-window-bench ARCHIVE` (the product's window and page, opened on the archive as
// `tandro-zip ARCHIVE` opens it, with a script that times the Extract view) under Xvfb, from the
// page's request for the listing to its root's first row (usable) and to the whole tree, with
// the page's timing marks of the reading (see window_bench_main.cpp); 7zz
// alone to its first entry record and to its end. Medians of `runs` runs, each window started
// afresh.
//   cmake -S . -B build -DTDR_BUILD_BENCH=ON && cmake --build build --target tdr-window-bench
//   node bench/window-page.mjs [runs] [sizes...]        # default: 3 runs, 100000 entries
import { execFileSync, spawn } from 'node:child_process'
import { mkdtemp, rm } from 'node:fs/promises'
import { join } from 'node:path'
import { makeArchive, median, ms, sevenZip } from './listing-archive.mjs'

const RUNS = Number(process.argv[2] || 3)
const SIZES = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [100000]
const PROGRAM = new URL('../build/tdr-window-bench', import.meta.url).pathname

const sleep = (t) => new Promise((r) => setTimeout(r, t))

// A virtual display of its own; its number as Xvfb reports it.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'pipe', 'ignore'] })
    x.stdout.once('data', (d) => resolve({ x, display: ':' + d.toString().trim() }))
    x.on('error', reject)
  })
}

// One window on the archive until its title says "bench:<usable>:<whole>:..." (see
// window_bench_main.cpp for the figures).
async function windowRead(display, home, archive) {
  const env = { ...process.env, DISPLAY: display, HOME: home, NO_AT_BRIDGE: '1' }
  delete env.WAYLAND_DISPLAY
  const w = spawn(PROGRAM, [archive], { env, stdio: 'ignore' })
  try {
    const until = Date.now() + 300000
    while (Date.now() < until) {
      let titles = ''
      try {
        titles = execFileSync('xdotool', ['search', '--name', '^bench:', 'getwindowname', '%@'],
          { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] }).toString()
      } catch { /* not yet */ }
      const m = /bench:([\d:]+)/.exec(titles)
      if (m) {
        const [usable, whole, lastByte, lastTree, rendered, parse, file, trees] = m[1].split(':').map(Number)
        return { usable, whole, lastByte, lastTree, rendered, parse, file, trees }
      }
      await sleep(100)
    }
    throw new Error('the window never finished reading')
  } finally {
    w.kill('SIGKILL')
    await sleep(300)
  }
}

const work = await mkdtemp('/dev/shm/tdr-bench-window-')
const { x, display } = await startXvfb()
try {
  for (const n of SIZES) {
    const archive = await makeArchive(work, n)
    const rows = { first: [], end: [], usable: [], tree: [], marks: [] }
    for (let i = 0; i < RUNS; i++) {
      const z = await sevenZip(archive)
      rows.first.push(z.first)
      rows.end.push(z.end)
      const home = await mkdtemp(join(work, 'home-'))
      const p = await windowRead(display, home, archive)
      rows.usable.push(p.usable - z.first)
      rows.tree.push(p.whole / z.end)
      rows.marks.push(p)
    }
    console.log(`\n${n} entries, load ${execFileSync('cat', ['/proc/loadavg']).toString().trim()}`)
    console.log(`7zz alone: first record ${ms(median(rows.first))}, end ${ms(median(rows.end))}`)
    console.log(`window: root usable ${ms(median(rows.usable))} after 7zz's first record; whole tree ${median(rows.tree).toFixed(2)}× 7zz's time`)
    const mm = (k) => median(rows.marks.map((r) => r[k]))
    console.log(
      `window, from the request (medians): last byte ${ms(mm('lastByte'))}, last tree taken ${ms(mm('lastTree'))}, ` +
        `rendered ${ms(mm('rendered'))}, whole tree painted ${ms(mm('whole'))}; ` +
        `work over the reading: JSON.parse ${ms(mm('parse'))}, filing ${ms(mm('file'))}, trees taken ${ms(mm('trees'))}`,
    )
    console.log('runs:', JSON.stringify(rows))
  }
} finally {
  x.kill()
  await rm(work, { recursive: true, force: true })
}
