// The window program under Wine for the browser tests: its environment with the stand-in
// browser registered as Edge's App Path, and the arguments the stand-in wrote down.
import { execFileSync } from 'node:child_process'
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { BUILD, hostPath } from './page-harness.js'

const sleep = (t) => new Promise((r) => setTimeout(r, t))

// The environment for tandro-zip.exe with `home` as its home; the stand-in browser writes its
// arguments to `log` and keeps a helper for `linger` ms. Registers the stand-in in the prefix.
export function windowEnv(home, log, linger) {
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
    TDR_FAKE_BROWSER_LINGER: String(linger),
  }
  const key = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe'
  execFileSync('/usr/lib/wine/wine64', ['reg', 'add', key, '/ve', '/d', hostPath(join(BUILD, 'tests', 'win', 'fake_browser.exe')), '/f'], { env, stdio: 'ignore' })
  return env
}

// The stand-in's arguments once it has been started (at most a minute), one a line.
export async function browserArgs(log) {
  let args = ''
  for (let i = 0; i < 600 && !args.includes('--no-first-run'); i++) {
    args = await readFile(log, 'utf8').catch(() => '')
    if (!args.includes('--no-first-run')) await sleep(100)
  }
  return args
}
