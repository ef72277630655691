// The Windows window program under Wine (with TDR_E2E_WINE=1): tandro-zip.exe given an archive
// starts its web shell and hands the page's address to the browser it finds (a stand-in
// registered as Edge's App Path, which writes down its arguments and leaves a helper running, as
// Edge does); the page opened at that address lists the archive; the program ends once the
// browser's last process has, without being told.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { BUILD, WINE, hostPath } from './page-harness.js'

const sleep = (t) => new Promise((r) => setTimeout(r, t))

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
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      LANG: 'C.UTF-8',
      LC_ALL: 'C.UTF-8',
      WINEPREFIX: process.env.WINEPREFIX || join(BUILD, 'wineprefix'),
      WINEDEBUG: '-all',
      USERPROFILE: hostPath(home),
      TDR_WEB_TRUST_HOST_PEERS: '1',
      TDR_FAKE_BROWSER_LOG: hostPath(log),
      TDR_FAKE_BROWSER_LINGER: '15000',
    }
    const key = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe'
    execFileSync('/usr/lib/wine/wine64', ['reg', 'add', key, '/ve', '/d', hostPath(join(BUILD, 'tests', 'win', 'fake_browser.exe')), '/f'], { env, stdio: 'ignore' })

    const program = spawn('/usr/lib/wine/wine64', [join(BUILD, 'tandro-zip.exe'), hostPath(archive)], { env, stdio: 'ignore' })
    const ended = new Promise((resolve) => program.on('exit', (code) => resolve(code)))
    let args = ''
    for (let i = 0; i < 600 && !args.includes('--no-first-run'); i++) {
      args = await readFile(log, 'utf8').catch(() => '')
      if (!args.includes('--no-first-run')) await sleep(100)
    }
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
