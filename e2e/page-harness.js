// Shared set-up of the page's browser tests: a fresh home directory, the local member service,
// the loopback web shell over the real application (and the real 7zz found through PATH) and
// headless Chromium on the page's address. Every test file starts its own set.
import { spawn } from 'node:child_process'
import { mkdtemp, rm, writeFile, mkdir, appendFile } from 'node:fs/promises'
import { tmpdir, userInfo } from 'node:os'
import { join, dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..')
export const BUILD = process.env.TDR_BUILD_DIR || join(ROOT, 'build')
export const SHOTS = join(BUILD, 'screenshots')
// TDR_E2E_WINE=1: the program is the Windows build's tandro-zip-web.exe (TDR_BUILD_DIR names
// that build) run under Wine, with its own Wine prefix; the page is still driven from this
// machine's Chromium. Paths the program sees are then Wine's Z: drive.
export const WINE = process.env.TDR_E2E_WINE === '1'
// A path of this machine as the program names it.
export const hostPath = (p) => (WINE ? 'Z:' + p.replaceAll('/', '\\') : p)

// Starts a program and waits for the first stdout line matching `pattern`; answers the child
// and the match.
export function startProgram(cmd, args, env, pattern, what) {
  return new Promise((resolveStart, reject) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    let err = ''
    const timer = setTimeout(() => fail(new Error(`${what} did not start in time`)), 20000)
    function fail(e) {
      clearTimeout(timer)
      child.kill('SIGKILL')
      reject(new Error(`${e.message}\nstdout: ${out}\nstderr: ${err}`))
    }
    child.on('error', fail)
    child.on('exit', (code) => fail(new Error(`${what} exited (${code}) before it was ready`)))
    child.stderr.on('data', (d) => (err += d))
    child.stdout.on('data', (d) => {
      out += d
      const m = out.match(pattern)
      if (m) {
        clearTimeout(timer)
        child.removeAllListeners('exit')
        child.removeAllListeners('error')
        resolveStart({ child, match: m })
      }
    })
  })
}

export async function stopProgram(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return
  const gone = new Promise((r) => child.once('exit', r))
  child.kill('SIGTERM')
  const t = setTimeout(() => child.kill('SIGKILL'), 5000)
  await gone
  clearTimeout(t)
}

// Options: member (start the member service, default true), settings (more keys for
// settings.json), env (more environment for the web shell), args (more command-line arguments
// after the shell's own: files for the page), dialogs (answer the page's file dialogs from the
// queue of answerDialog, default true; false: the shell has none, as on a machine without a
// display, and the page asks with its own chooser).
// settingsText, when given, is settings.json's exact text instead (a hand-edited file).
export async function startApp({ member = true, settings = {}, settingsText = null, env = {}, args = [], dialogs = true } = {}) {
  const home = await mkdtemp(join(tmpdir(), 'tdr-e2e-home-'))
  const state = { home, children: [], context: null }
  try {
    const baseEnv = { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', TZ: process.env.TZ || 'UTC' }
    let memberUrl = ''
    if (member) {
      const m = await startProgram(
        join(BUILD, 'tandro-member-dev'),
        ['--port', '0', '--db', join(home, 'member-dev.sqlite')],
        baseEnv,
        /listening on (http:\/\/127\.0\.0\.1:\d+)/,
        'tandro-member-dev',
      )
      state.children.push(m.child)
      memberUrl = m.match[1]
    }
    // Wine gives its programs the prefix's own user folder whatever USERPROFILE says: there the
    // run directory is that folder's, started afresh for each program.
    const runDir = WINE
      ? join(process.env.WINEPREFIX || join(BUILD, 'wineprefix'), 'drive_c', 'users', userInfo().username, '.tandro-zip')
      : join(home, '.tandro-zip')
    if (WINE) await rm(runDir, { recursive: true, force: true })
    await mkdir(runDir, { recursive: true })
    const cfg = { ...(memberUrl ? { api_soft_base: memberUrl } : {}), ...settings }
    await writeFile(join(runDir, 'settings.json'), settingsText ?? JSON.stringify(cfg, null, 2))
    const answers = join(home, 'dialog-answers.txt')
    await writeFile(answers, '')
    // Under Wine the program finds its home through USERPROFILE, and takes connections from
    // this machine's browser only with the test-only switch (Wine shows them without a process).
    const wineEnv = WINE
      ? {
          WINEPREFIX: process.env.WINEPREFIX || join(BUILD, 'wineprefix'),
          WINEDEBUG: '-all',
          USERPROFILE: hostPath(home),
          TDR_WEB_TRUST_HOST_PEERS: '1',
        }
      : {}
    const web = await startProgram(
      WINE ? '/usr/lib/wine/wine64' : join(BUILD, 'tandro-zip-web'),
      [...(WINE ? [join(BUILD, 'tandro-zip-web.exe')] : []), '--port', '0', ...(dialogs ? ['--dialog-answers', hostPath(answers)] : []), ...args],
      { ...baseEnv, ...wineEnv, ...env },
      /(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/,
      'tandro-zip-web',
    )
    state.children.push(web.child)
    const userDir = join(home, 'chromium-profile')
    state.context = await chromium.launchPersistentContext(userDir, {
      executablePath: process.env.TDR_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1200, height: 820 },
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    })
    const page = state.context.pages()[0] || (await state.context.newPage())
    const pageErrors = []
    page.on('pageerror', (e) => pageErrors.push(e))
    if (process.env.TDR_E2E_CONSOLE) page.on('console', (m) => console.error('PAGE', m.text()))
    // Under Wine each of the archiver's starts can take seconds when the machine is busy.
    page.setDefaultTimeout(WINE ? 60000 : 20000)
    await page.goto(web.match[1])
    return {
      page,
      home,
      runDir,
      memberUrl,
      pageErrors,
      // Queues the answer of the next native dialog (a path, a list, {path} or null).
      async answerDialog(value) {
        await appendFile(answers, JSON.stringify(value) + '\n')
      },
      // The work views keep their state while the program runs; a reload starts them afresh.
      async fresh() {
        await page.reload()
        await page.locator('.nav-item').first().waitFor()
      },
      async nav(label) {
        await page.locator('.nav-item', { hasText: label }).click()
        await page.locator('.crumb', { hasText: label }).waitFor()
      },
      // The Extract view's settings sit folded under the list: opened for a test that uses them.
      async extractSettings() {
        const panel = page.locator('details.settings-panel')
        if (!(await panel.evaluate((d) => d.open))) await panel.locator('summary').click()
      },
      async screenshot(name) {
        await mkdir(SHOTS, { recursive: true })
        await page.screenshot({ path: join(SHOTS, `${name}.png`) })
      },
      close: () => closeApp(state),
    }
  } catch (e) {
    await closeApp(state)
    throw e
  }
}

async function closeApp(state) {
  if (state.context) await state.context.close().catch(() => {})
  for (const c of state.children.reverse()) await stopProgram(c)
  await rm(state.home, { recursive: true, force: true })
}

// A field (".field") by its label text, for its input or select.
export function field(page, label) {
  return page.locator('.field', { has: page.locator('label.lbl', { hasText: label }) })
}
