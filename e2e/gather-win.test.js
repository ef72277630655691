// Explorer's "添加到压缩包" on five selected files under Wine (with TDR_E2E_WINE=1). Passes alone
// and after engine-place.test.js; run after arguments-win.test.js in one session it has found no
// archive (the page loaded, no task ran): not yet in scripts/test's list until that is understood.
// five starts of
// tandro-zip.exe within a second, one per file, as Explorer makes them. The first gathers the
// others' files (they end at once), opens one window, and its page makes one archive of all five.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdtemp, mkdir, readdir, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { BUILD, WINE, hostPath } from './page-harness.js'
import { browserArgs, windowEnv } from './wine-window.js'

const sleep = (t) => new Promise((r) => setTimeout(r, t))

test('five verb starts within a second make one archive of the five files', { skip: !WINE && 'Windows build only' }, async () => {
  const home = await mkdtemp(join(tmpdir(), 'tdr-e2e-gather-'))
  let context
  try {
    await mkdir(join(home, '.tandro-zip'), { recursive: true })
    await writeFile(join(home, '.tandro-zip', 'settings.json'), '{}')
    const dir = join(home, '选中的 文件')
    await mkdir(dir)
    const names = ['一.txt', '二.txt', '三 😀.txt', '四.txt', '五.txt']
    for (const n of names) await writeFile(join(dir, n), n.repeat(50))
    const log = join(home, 'browser-args.txt')
    const env = windowEnv(home, log, 15000)

    const ends = []
    for (const n of names) {
      const p = spawn('/usr/lib/wine/wine64', [join(BUILD, 'tandro-zip.exe'), '--compress-to', '7z', hostPath(join(dir, n))], { env, stdio: 'ignore' })
      ends.push(new Promise((resolve) => p.on('exit', (code) => resolve(code))))
      await sleep(150)
    }
    const args = await browserArgs(log)
    const url = (args.split('\n').find((l) => l.startsWith('--app=')) || '').slice('--app='.length)
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/, args)

    context = await chromium.launchPersistentContext(join(home, 'chromium-profile'), {
      executablePath: process.env.TDR_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
    })
    const page = context.pages()[0] || (await context.newPage())
    page.setDefaultTimeout(60000)
    await page.goto(url)
    // Every start ends: four at once, having handed their files over; the first once its task is
    // done and the window has gone.
    assert.deepEqual(await Promise.all(ends), [0, 0, 0, 0, 0])
    await context.close()
    context = null

    const archives = (await readdir(dir)).filter((f) => f.endsWith('.7z'))
    assert.deepEqual(archives, ['一.7z'])
    const listing = execFileSync('7zz', ['l', '-ba', '-slt', join(dir, '一.7z')], { encoding: 'utf8' })
    const stored = listing.split('\n').filter((l) => l.startsWith('Path = ')).map((l) => l.slice(7).trim()).sort()
    assert.deepEqual(stored, [...names].sort())
  } finally {
    if (context) await context.close().catch(() => {})
    await rm(home, { recursive: true, force: true })
  }
})
