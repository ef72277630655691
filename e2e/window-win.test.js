// The Windows window program under Wine (with TDR_E2E_WINE=1): tandro-zip.exe given an archive
// starts its web shell and hands the page's address to the browser it finds (a stand-in
// registered as Edge's App Path, which writes down its arguments and leaves a helper running, as
// Edge does); the page opened at that address lists the archive; the program ends once the
// browser's last process has, without being told.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { BUILD, WINE, hostPath } from './page-harness.js'
import { browserArgs, windowEnv } from './wine-window.js'


test('tandro-zip.exe shows the archive in the browser it finds and ends with it', { skip: !WINE && 'Windows build only' }, async () => {
  const home = await mkdtemp(join(tmpdir(), 'tdr-e2e-winwindow-'))
  let context
  try {
    await mkdir(join(home, '.tandro-zip'), { recursive: true })
    await writeFile(join(home, '.tandro-zip', 'settings.json'), '{}')
    await mkdir(join(home, 'src'))
    await writeFile(join(home, 'src', '说明.txt'), '窗口\n')
    const archive = join(home, '测试 文件.7z')
    execFileSync('7zz', ['a', '-bd', archive, '说明.txt'], { cwd: join(home, 'src'), stdio: 'ignore' })
    const log = join(home, 'browser-args.txt')
    const env = windowEnv(home, log, 15000)

    const program = spawn('/usr/lib/wine/wine64', [join(BUILD, 'tandro-zip.exe'), hostPath(archive)], { env, stdio: 'ignore' })
    const ended = new Promise((resolve) => program.on('exit', (code) => resolve(code)))
    const args = await browserArgs(log)
    const lines = args.split('\n')
    const url = (lines.find((l) => l.startsWith('--app=')) || '').slice('--app='.length)
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/, args)
    assert.ok(lines.some((l) => /^--user-data-dir=.*\\Tandro解压缩\\browser\\profile-\d+$/.test(l)), args)

    // The page at that address, opened as the app window would open it.
    context = await chromium.launchPersistentContext(join(home, 'chromium-profile'), {
      executablePath: process.env.TDR_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
    })
    const page = context.pages()[0] || (await context.newPage())
    page.setDefaultTimeout(30000)
    await page.goto(url)
    await page.locator('.entry-list .file-item .nm', { hasText: '说明.txt' }).waitFor()
    await context.close()
    context = null

    // The stand-in's helper ends after its linger; the program ends with it, on its own.
    assert.equal(await ended, 0)
  } finally {
    if (context) await context.close().catch(() => {})
    await rm(home, { recursive: true, force: true })
  }
})
