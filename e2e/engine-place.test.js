// Where the program finds its archiver, seen through the web shell (natively, and under Wine
// with TDR_E2E_WINE=1): a copy of the program with an engine folder beside it uses that one,
// whatever another copy saved; a saved folder that lost its archiver is looked for again and
// corrected; engine_ready is true only while the archiver is there.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir, userInfo } from 'node:os'
import { join } from 'node:path'
import { BUILD, WINE, hostPath, startProgram, stopProgram } from './page-harness.js'

const PROGRAM = WINE ? 'tandro-zip-web.exe' : 'tandro-zip-web'
const ENGINE = WINE ? ['7z.exe', '7z.dll'] : ['7zz']
const PREFIX = process.env.WINEPREFIX || join(BUILD, 'wineprefix')
// Windows' separators in what the program reports under Wine.
const shown = (p) => (WINE ? hostPath(p) : p)

async function putEngine(dir) {
  await mkdir(dir, { recursive: true })
  for (const f of ENGINE) await copyFile(join(BUILD, 'engine', f), join(dir, f))
}

// The program copied to `dir`, started with `settings` as its settings.json; answers the info
// once its start-up step has run (the program, its run directory and a stop function).
async function startCopy(home, dir, settings, { engineInRunDir = false } = {}) {
  await mkdir(dir, { recursive: true })
  // (Once: a copy over the program that just ended can find its file still busy.)
  if (!existsSync(join(dir, PROGRAM))) await copyFile(join(BUILD, PROGRAM), join(dir, PROGRAM))
  const runDir = WINE ? join(PREFIX, 'drive_c', 'users', userInfo().username, '.tandro-zip') : join(home, '.tandro-zip')
  await rm(runDir, { recursive: true, force: true })
  await mkdir(runDir, { recursive: true })
  await writeFile(join(runDir, 'settings.json'), JSON.stringify(settings))
  if (engineInRunDir) await putEngine(join(runDir, 'engine'))
  // No archiver on the search path: what is found is what these tests put in place.
  const env = WINE
    ? { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', WINEPREFIX: PREFIX, WINEDEBUG: '-all', USERPROFILE: hostPath(home), TDR_WEB_TRUST_HOST_PEERS: '1' }
    : { PATH: join(home, 'no-such-folder'), HOME: home, LANG: 'C.UTF-8' }
  const web = await startProgram(
    WINE ? '/usr/lib/wine/wine64' : join(dir, PROGRAM),
    [...(WINE ? [join(dir, PROGRAM)] : []), '--port', '0'],
    env,
    /http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+)/,
    PROGRAM,
  )
  const [, port, token] = web.match
  const info = async () => {
    const r = await fetch(`http://127.0.0.1:${port}/api/call`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tdr-Token': token },
      body: JSON.stringify({ name: 'TdrAppInfo', args: [] }),
    })
    return (await r.json()).result
  }
  // The start-up step runs beside the first requests: done once it says the engine is ready.
  const settled = async (want) => {
    for (let i = 0; i < 300; i++) {
      const v = await info()
      if (v.engine_dir === want && v.engine_ready) return v
      await new Promise((r) => setTimeout(r, 100))
    }
    return info()
  }
  return { runDir, info, settled, stop: () => stopProgram(web.child) }
}

test('the engine beside the program, a gone saved folder looked for again, engine_ready', async () => {
  const home = await mkdtemp(join(tmpdir(), 'tdr-e2e-engine-place-'))
  try {
    // The portable copy, after the installed one (whose folder was saved) has been removed.
    const portable = join(home, '我的 工具', '便携 版')
    await putEngine(join(portable, 'engine'))
    const gone = join(home, 'Programs', 'Tandro解压缩', 'engine')
    let p = await startCopy(home, portable, { engine_dir: shown(gone) })
    try {
      const v = await p.settled(shown(join(portable, 'engine')))
      assert.equal(v.engine_dir, shown(join(portable, 'engine')))
      assert.equal(v.engine_ready, true)
      const saved = JSON.parse(await readFile(join(p.runDir, 'settings.json'), 'utf8'))
      assert.equal(saved.engine_dir, shown(join(portable, 'engine')))
    } finally {
      await p.stop()
    }

    // A copy without an engine of its own: the saved folder that lost its archiver is replaced
    // by the one found in the run directory.
    const bare = join(home, '另一个 副本')
    p = await startCopy(home, bare, { engine_dir: shown(gone) }, { engineInRunDir: true })
    const runEngine = WINE ? 'C:\\users\\' + userInfo().username + '\\.tandro-zip\\engine' : join(p.runDir, 'engine')
    try {
      const v = await p.settled(runEngine)
      assert.equal(v.engine_dir, runEngine)
      assert.equal(v.engine_ready, true)
    } finally {
      await p.stop()
    }

    // Nowhere an archiver: the saved value stays (the error names it) and nothing is ready.
    p = await startCopy(home, bare, { engine_dir: shown(gone) })
    try {
      // No event says the step found nothing: it is given a few seconds, and never turns ready.
      for (let i = 0; i < 30; i++) {
        const v = await p.info()
        assert.equal(v.engine_dir, shown(gone))
        assert.equal(v.engine_ready, false)
        await new Promise((r) => setTimeout(r, 100))
      }
    } finally {
      await p.stop()
    }
  } finally {
    await rm(home, { recursive: true, force: true })
  }
})
