// Page benchmark: how long the Extract view takes from the listing's answer to the rendered
// entry list, for archives of 10,000 and 100,000 entries, and how much memory the page holds
// afterwards. Runs the built page (frontend/dist) in headless Chromium with a stand-in binding
// that answers TdrListArchive from memory, so only the page's own work is timed.
//
//   node bench/page-list.mjs [runs]     (build the page first: npm run build in frontend/)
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
const RUNS = Number(process.argv[2] || 5)
const SIZES = [10000, 100000]

const pwDir = process.env.TDR_PLAYWRIGHT || join(ROOT, 'e2e')
const { chromium } = createRequire(join(pwDir, 'package.json'))('playwright-core')

// The binding the page finds: only what the Extract view needs. The listing is kept as the
// JSON text a shell would receive; parsing it is timed on its own, then the answer is handed
// over and the clock starts.
const FAKE = `
window.__bench = { t0: 0, parseMs: 0, text: '' }
window.tdr = {
  app: {
    TdrAppInfo: async () => ({ code: 0, engine_file: '7zz' }),
    TdrCheckEngine: async () => ({ code: -1, msg: 'bench' }),
    TdrMemberStatus: async () => ({ code: 0, state: 'logged_out' }),
    TdrListArchive: async () => {
      const p0 = performance.now()
      const res = JSON.parse(window.__bench.text)
      window.__bench.text = ''
      window.__bench.parseMs = performance.now() - p0
      window.__bench.t0 = performance.now()
      return res
    },
  },
  on: () => () => {},
}
`

function listingText(n) {
  const entries = []
  for (let i = 0; i < n; i++) {
    const folder = i % 50 === 0
    entries.push({
      Path: `项目/子目录-${Math.floor(i / 50)}/${folder ? 'dir' : 'file'}-${i}.txt`,
      Size: folder ? '0' : String((i * 7919) % 5000000),
      'Packed Size': '',
      Modified: '2026-01-31 08:05:09',
      Attributes: folder ? 'D' : 'A',
      CRC: folder ? '' : 'DEADBEEF',
      Encrypted: '-',
      Method: 'LZMA2:24',
      Folder: folder ? '+' : '-',
    })
  }
  return JSON.stringify({
    code: 0,
    entries,
    summary: { type: '7z', encrypted: false, method: 'LZMA2:24', physical_size_h: '1.0 GB' },
  })
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }

async function serve() {
  const index = (await readFile(join(DIST, 'index.html'), 'utf8')).replace('<title>', `<script>${FAKE}</script><title>`)
  const server = createServer(async (req, res) => {
    const path = req.url.split('?')[0]
    if (path === '/' || path === '/index.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
      return res.end(index)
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
  await cdp.send('HeapProfiler.collectGarbage')
  const { metrics } = await cdp.send('Performance.getMetrics')
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]))
  return { heap: m.JSHeapUsedSize, nodes: m.Nodes }
}

async function runOnce(browser, base, n, text) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } })
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  await page.goto(base)
  await page.click('.nav-item:has-text("解压")')
  await page.fill('input[placeholder^="归档路径"]', '/bench/big.7z')
  const before = await heap(cdp)
  await page.evaluate((t) => (window.__bench.text = t), text)
  // Rendered: the list exists with its last-row spacer sized, and a frame has been painted.
  const timing = page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const check = () => {
          const space = document.querySelector('.entry-list .entry-space')
          if (space && document.querySelectorAll('.entry-list .file-item').length > 0) {
            const dom = performance.now() - window.__bench.t0
            requestAnimationFrame(() =>
              setTimeout(() => resolve({ dom, painted: performance.now() - window.__bench.t0, parse: window.__bench.parseMs }), 0),
            )
          } else requestAnimationFrame(check)
        }
        requestAnimationFrame(check)
      }),
    n,
  )
  await page.click('button:has-text("读取内容")')
  const t = await timing
  const rows = await page.locator('.entry-list .file-item').count()
  // A jump to the middle of the list: time until the rows there are painted.
  const scroll = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const list = document.querySelector('.entry-list')
        const s0 = performance.now()
        list.scrollTop = list.scrollHeight / 2
        list.dispatchEvent(new Event('scroll'))
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - s0)))
      }),
  )
  const after = await heap(cdp)
  await page.close()
  return { ...t, rows, scroll, heapBefore: before.heap, heapAfter: after.heap, nodes: after.nodes }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const mb = (b) => (b / 1048576).toFixed(1)

const server = await serve()
const userDir = await mkdtemp(join(tmpdir(), 'tdr-bench-chrome-'))
const browser = await chromium.launchPersistentContext(userDir, {
  executablePath: process.env.TDR_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
})
try {
  const base = `http://127.0.0.1:${server.address().port}/`
  console.log(`page list benchmark, ${RUNS} runs per size (median; min-max)`)
  for (const n of SIZES) {
    const text = listingText(n)
    const results = []
    for (let i = 0; i < RUNS; i++) results.push(await runOnce(browser, base, n, text))
    const col = (k) => results.map((r) => r[k])
    const fmt = (k) => `${median(col(k)).toFixed(1)} ms (${Math.min(...col(k)).toFixed(1)}-${Math.max(...col(k)).toFixed(1)})`
    console.log(`${n} entries (${mb(text.length)} MB JSON):`)
    console.log(`  answer -> list in DOM   ${fmt('dom')}`)
    console.log(`  answer -> painted       ${fmt('painted')}`)
    console.log(`  JSON.parse of listing   ${fmt('parse')}  (shell side, not in the figures above)`)
    console.log(`  scroll jump -> painted  ${fmt('scroll')}`)
    console.log(`  rows in the document    ${median(col('rows'))}`)
    console.log(`  JS heap before/after    ${mb(median(col('heapBefore')))} MB / ${mb(median(col('heapAfter')))} MB, DOM nodes ${median(col('nodes'))}`)
  }
} finally {
  await browser.close()
  server.close()
  await rm(userDir, { recursive: true, force: true })
}
