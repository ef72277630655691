// Page benchmark: the Extract view's folder browser on listings of 100,000 and 1,000,000
// entries. Runs the built page (frontend/dist) in headless Chromium with a stand-in binding whose
// TdrListArchiveView fetches the compact listing from this script's server and decodes it as
// the web shell's binding does (fetch, then Response.json()), so the clock starts at the
// answer's first byte and decoding counts. Measured:
//   - answer's first byte -> root folder in the document and painted
//   - opening a folder of the usual size (double-click -> painted), and a folder holding a tenth
//     of the listing
//   - one filter keystroke in the root and in that large folder (-> painted)
//   - the page's JS heap (after a forced collection) before the listing and with it shown
//
//   (cd frontend && npx vite build) && node bench/page-browser.mjs [runs] [sizes...]
//
// playwright-core comes from the browser tests' project (e2e/); TDR_PLAYWRIGHT may name another
// directory holding it.
import { createServer } from 'node:http'
import { readFile, mkdtemp, rm } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, dirname, extname } from 'node:path'
import { fileURLToPath } from 'node:url'

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..')
const DIST = join(ROOT, 'frontend', 'dist')
const RUNS = Number(process.argv[2] || 3)
const SIZES = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [100000, 1000000]

const pwDir = process.env.TDR_PLAYWRIGHT || join(ROOT, 'e2e')
const { chromium } = createRequire(join(pwDir, 'package.json'))('playwright-core')

const FAKE = `
window.__bench = { t0: 0 }
window.tdr = {
  app: {
    TdrAppInfo: async () => ({ code: 0, engine_file: '7zz' }),
    TdrCheckEngine: async () => ({ code: -1, msg: 'bench' }),
    TdrMemberStatus: async () => ({ code: 0, state: 'logged_out' }),
    TdrListArchiveView: async () => {
      const r = await fetch('/listing', { cache: 'no-store' })
      window.__bench.t0 = performance.now()
      const text = await r.text()
      window.__bench.received = performance.now() - window.__bench.t0
      const res = JSON.parse(text)
      window.__bench.decoded = performance.now() - window.__bench.t0
      return res
    },
  },
  on: () => () => {},
}
`

// The layout: ten top folders of a hundred folders each, the entries spread over them, except a
// tenth of the listing in one flat folder and ten files at the root. Folders are listed as
// entries of their own, as 7z and zip archives list them.
function listingText(n) {
  const dirs = ['']
  const dir = []
  const name = []
  const size = []
  const packed = []
  const mtime = []
  const isDir = []
  const push = (d, nm, sz, folder, i) => {
    dir.push(d)
    name.push(nm)
    size.push(folder ? null : sz)
    packed.push(folder || i % 7 ? null : Math.floor(sz / 3))
    mtime.push(`2026-0${1 + (i % 9)}-${10 + (i % 18)} 08:${10 + (i % 50)}:09`)
    isDir.push(folder ? 1 : 0)
  }
  const sub = []
  for (let t = 0; t < 10; t++) {
    push(0, `项目-${t}`, 0, true, t)
    const top = dirs.push(`项目-${t}`) - 1
    for (let s = 0; s < 100; s++) {
      push(top, `子目录-${s}`, 0, true, s)
      sub.push(dirs.push(`项目-${t}/子目录-${s}`) - 1)
    }
  }
  push(0, '平铺', 0, true, 0)
  const flat = dirs.push('平铺') - 1
  const flatCount = Math.floor(n / 10)
  let i = 0
  for (; i < 10; i++) push(0, `说明-${i}.txt`, i * 1000, false, i)
  for (let k = 0; k < flatCount; k++, i++) push(flat, `记录-${k}.log`, (i * 7919) % 5000000, false, i)
  while (dir.length < n) {
    push(sub[i % sub.length], `文件-${i}.dat`, (i * 7919) % 5000000, false, i)
    i++
  }
  return JSON.stringify({
    code: 0,
    summary: { type: '7z', encrypted: false, method: 'LZMA2:24', physical_size_h: '1.0 GB', header_records: 1, entry_count: n },
    header: [{ Path: '/bench/big.7z', Type: '7z' }],
    dirs,
    dir,
    name,
    size,
    packed,
    mtime,
    is_dir: isDir,
  })
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }
let listing = Buffer.alloc(0)

async function serve() {
  const index = (await readFile(join(DIST, 'index.html'), 'utf8')).replace('<title>', `<script>${FAKE}</script><title>`)
  const server = createServer(async (req, res) => {
    const path = req.url.split('?')[0]
    if (path === '/' || path === '/index.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
      return res.end(index)
    }
    if (path === '/listing') {
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': listing.length })
      return res.end(listing)
    }
    try {
      const body = await readFile(join(DIST, path.replace(/\.\./g, '')))
      res.writeHead(200, { 'content-type': TYPES[extname(path)] || 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404)
      res.end()
    }
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return server
}

async function heap(cdp) {
  if (process.env.TDR_BENCH_TRACE) console.error(new Date().toISOString(), 'heap')
  await cdp.send('HeapProfiler.collectGarbage')
  const { metrics } = await cdp.send('Performance.getMetrics')
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]))
  return { heap: m.JSHeapUsedSize, nodes: m.Nodes }
}

// In the page: runs `act`, then waits until `ready` holds and the next frame has been painted;
// answers the milliseconds since `act` (or since window.__bench.t0). The condition is polled by
// timers, not animation frames: after a long task of a page holding a million entries, headless
// Chromium was seen to stop delivering frames to a loop that had been waiting through it.
function timed(page, act, ready, fromAnswer = false) {
  if (process.env.TDR_BENCH_TRACE) console.error(new Date().toISOString(), ready.slice(0, 60))
  return page.evaluate(
    ([act, ready, fromAnswer]) =>
      new Promise((resolve) => {
        const s0 = performance.now()
        new Function(act)()
        const done = () => resolve(performance.now() - (fromAnswer ? window.__bench.t0 : s0))
        const check = () => {
          if (new Function('return ' + ready)()) {
            // Painted: the frame after the change, or at worst half a second later.
            let over = false
            const end = () => {
              if (!over) {
                over = true
                done()
              }
            }
            requestAnimationFrame(() => setTimeout(end, 0))
            setTimeout(end, 500)
          } else setTimeout(check, 2)
        }
        setTimeout(check, 0)
      }),
    [act, ready, fromAnswer],
  )
}

const rowsNamed = (nm) => `[...document.querySelectorAll('.browser .file-item .nm')].some((e) => e.textContent === ${JSON.stringify(nm)})`
const allRowsHold = (text) =>
  `(() => { const n = [...document.querySelectorAll('.browser .file-item .nm')]; return n.length > 0 && n.every((e) => e.textContent.includes(${JSON.stringify(text)})) })()`
const dblclickRow = (nm) =>
  `[...document.querySelectorAll('.browser .file-item')].find((e) => e.querySelector('.nm').textContent === ${JSON.stringify(nm)}).dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`
const typeFilter = (text) =>
  `const i = document.querySelector('.browser-filter'); i.value = ${JSON.stringify(text)}; i.dispatchEvent(new Event('input'))`
const lastTrail = (nm) => `document.querySelector('.trail-part.here')?.textContent === ${JSON.stringify(nm)}`

async function measure(browser, base) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } })
  page.on('crash', () => console.log('  (the page crashed)'))
  page.on('pageerror', (e) => console.log('  page error: ' + e.message))
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  await page.goto(base)
  await page.click('.nav-item:has-text("解压")')
  await page.fill('input[placeholder^="归档路径"]', '/bench/big.7z')
  const before = await heap(cdp)
  const read = `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '读取内容').click()`
  const root = await timed(page, read, `window.__bench.t0 > 0 && ${rowsNamed('项目-0')}`, true)
  const { decoded, received } = await page.evaluate(() => window.__bench)
  const rows = await page.locator('.browser .file-item').count()
  const after = await heap(cdp)
  const filterRoot = await timed(page, typeFilter('说'), `document.querySelectorAll('.browser .file-item').length === 10`)
  await timed(page, typeFilter(''), rowsNamed('项目-0'))
  const open = await timed(page, dblclickRow('项目-3'), lastTrail('项目-3') + ' && ' + rowsNamed('子目录-0'))
  const openSub = await timed(page, dblclickRow('子目录-7'), lastTrail('子目录-7'))
  await timed(page, `[...document.querySelectorAll('.trail-part')][0].click()`, rowsNamed('平铺'))
  const openFlat = await timed(page, dblclickRow('平铺'), lastTrail('平铺') + ' && ' + rowsNamed('记录-0.log'))
  const filterFlat = await timed(page, typeFilter('7'), allRowsHold('7'))
  const filterFlat2 = await timed(page, typeFilter('77'), allRowsHold('77'))
  const nodes = (await heap(cdp)).nodes
  await page.close()
  return { root, page: root - received, decoded, received, open, openSub, openFlat, filterRoot, filterFlat, filterFlat2, rows, nodes, heapBefore: before.heap, heapAfter: after.heap }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const mb = (b) => (b / 1048576).toFixed(1)

const server = await serve()
const userDir = await mkdtemp(join(tmpdir(), 'tdr-bench-chrome-'))
const browser = await chromium.launchPersistentContext(userDir, {
  executablePath: process.env.TDR_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
})
try {
  const base = `http://127.0.0.1:${server.address().port}/`
  console.log(`page browser benchmark, ${RUNS} runs per size (median; min-max)`)
  for (const n of SIZES) {
    listing = Buffer.from(listingText(n))
    const results = []
    for (let i = 0; i < RUNS; i++) results.push(await measure(browser, base))
    const col = (k) => results.map((r) => r[k])
    const fmt = (k) => `${median(col(k)).toFixed(1)} ms (${Math.min(...col(k)).toFixed(1)}-${Math.max(...col(k)).toFixed(1)})`
    const flat = Math.floor(n / 10)
    console.log(`${n} entries (${mb(listing.length)} MB JSON):`)
    console.log(`  first byte -> root painted        ${fmt('root')}`)
    console.log(`    of which the body's arrival     ${fmt('received')}`)
    console.log(`    and arrival + JSON.parse        ${fmt('decoded')}`)
    console.log(`  whole text in page -> painted     ${fmt('page')}  (JSON.parse, tree, first rows)`)
    console.log(`  open a folder (100 folders)       ${fmt('open')}`)
    console.log(`  open a folder (${(0.9 * n / 1000).toFixed(0)} files)       ${fmt('openSub')}`)
    console.log(`  open a folder (${flat} files)   ${fmt('openFlat')}`)
    console.log(`  filter keystroke, root            ${fmt('filterRoot')}`)
    console.log(`  filter keystroke, ${flat} files  ${fmt('filterFlat')} (first), ${fmt('filterFlat2')} (second)`)
    console.log(`  rows in the document              ${median(col('rows'))}, DOM nodes ${median(col('nodes'))}`)
    console.log(`  JS heap before/after              ${mb(median(col('heapBefore')))} MB / ${mb(median(col('heapAfter')))} MB`)
  }
} finally {
  await browser.close()
  server.close()
  await rm(userDir, { recursive: true, force: true })
}
