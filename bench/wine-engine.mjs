// The Windows build under Wine against 7z.exe alone under Wine, side by side in one run (one
// Wine server kept for the run, so neither side pays Wine's cold start):
//   - listing an archive of n empty files (folders of 1,000): `7z.exe l -slt -sccUTF-8
//     -scsUTF-8` alone, its output read from a pipe by a Windows program (wine_pipe_reader.exe,
//     built here with MinGW) and, for comparison, from a host pipe by this script; against
//     TdrListArchive (the full answer) and TdrListArchiveView (the compact one the page reads)
//     through tandro-zip-web.exe, from the request to the answer's last byte;
//   - a compress job of generated, mildly compressible text (7z, LZMA2 -mx1): 7z.exe with the
//     switches a compress task passes, against TdrCompress through tandro-zip-web.exe from the
//     request until TdrListTasks shows the task done (polled every 50 ms).
// Alternately, `runs` times each; medians.
//
//   scripts/build-windows && node bench/wine-engine.mjs [runs] [entries] [compress MiB]
//   (defaults: 3 runs, 100000 entries, 256 MiB; TDR_WIN_BUILD_DIR names another build folder)
import { execFileSync, spawn } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile } from 'node:fs/promises'
import { join, resolve } from 'node:path'
import { userInfo } from 'node:os'
import { makeArchive, median, ms } from './listing-archive.mjs'

const RUNS = Number(process.argv[2] || 3)
const ENTRIES = Number(process.argv[3] || 100000)
const MIB = Number(process.argv[4] || 256)
const BUILD = resolve(process.env.TDR_WIN_BUILD_DIR || 'build-win')
const WINE = '/usr/lib/wine/wine64'
const PREFIX = join(BUILD, 'wineprefix')
const env = { ...process.env, WINEPREFIX: PREFIX, WINEDEBUG: '-all', LC_ALL: 'C.UTF-8' }
const win = (p) => 'Z:' + p.replaceAll('/', '\\')

// 7z.exe alone, its output read from a pipe and thrown away (Wine writes to /dev/null as to a
// console, a few thousand times slower); wall time. With `reader`, the pipe is a Windows one.
function alone(args, cwd, reader) {
  return new Promise((res, rej) => {
    const t0 = performance.now()
    const sevenZ = join(BUILD, 'engine', '7z.exe')
    const line = [win(sevenZ), ...args].map((a) => (/[ "]/.test(a) ? `"${a}"` : a)).join(' ')
    const cmd = reader ? [reader, line] : [sevenZ, ...args]
    const p = spawn(WINE, cmd, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] })
    p.stdout.resume()
    p.stderr.resume()
    p.on('error', rej)
    p.on('close', (code) => (code === 0 ? res(performance.now() - t0) : rej(new Error(`7z.exe ${args[0]}: ${code}`))))
  })
}

// The program under Wine: its address once printed. Under Wine its connections come from this
// machine's process table, which Wine's can't see: the test-only switch lets them in.
async function startShell(home) {
  const runDir = join(PREFIX, 'drive_c', 'users', userInfo().username, '.tandro-zip')
  await rm(runDir, { recursive: true, force: true })
  await mkdir(runDir, { recursive: true })
  await writeFile(join(runDir, 'settings.json'), '{}')
  const child = spawn(WINE, [join(BUILD, 'tandro-zip-web.exe'), '--port', '0'], {
    env: { ...env, USERPROFILE: win(home), TDR_WEB_TRUST_HOST_PEERS: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const address = await new Promise((res, rej) => {
    let out = ''
    const timer = setTimeout(() => rej(new Error('tandro-zip-web.exe printed no address')), 60000)
    child.stdout.on('data', (d) => {
      out += d
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]+)/)
      if (m) {
        clearTimeout(timer)
        res({ base: m[1], token: m[2] })
      }
    })
  })
  const call = async (name, args) => {
    const r = await fetch(address.base + '/api/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tdr-Token': address.token },
      body: JSON.stringify({ name, args }),
    })
    return { status: r.status, text: await r.text() }
  }
  return { child, call }
}

async function listThrough(shell, name, archive) {
  const t0 = performance.now()
  // TdrListArchive(archive, password); TdrListArchiveView(archive, password, encoding).
  const r = await shell.call(name, name === 'TdrListArchive' ? [win(archive), ''] : [win(archive), '', ''])
  const t = performance.now() - t0
  if (r.status !== 200 || !r.text.includes('"code":0')) throw new Error(`${name}: ${r.text.slice(0, 300)}`)
  return { t, bytes: r.text.length }
}

async function compressThrough(shell, archive, src) {
  const t0 = performance.now()
  const r = await shell.call('TdrCompress', [
    { archive: win(archive), sources: [win(src)], format: '7z', method: 'LZMA2', level: 1, update: 'replace' },
  ])
  const id = JSON.parse(r.text).result?.task_id
  if (!id) throw new Error(`TdrCompress: ${r.text.slice(0, 300)}`)
  for (;;) {
    const list = JSON.parse((await shell.call('TdrListTasks', [])).text).result
    const task = list.tasks.find((x) => x.id === id)
    if (task && task.status !== 'running') {
      if (task.status !== 'done') throw new Error(`compress task ${task.status}: ${task.error}`)
      return performance.now() - t0
    }
    await new Promise((res) => setTimeout(res, 50))
  }
}

// Text of words drawn from a small vocabulary: compresses about as well as source code.
function makeText(dir, mib) {
  execFileSync('python3', ['-c', `
import os, random
random.seed(7)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(5000)]
for f in range(8):
    with open(os.path.join(${JSON.stringify(dir)}, 'part%d.txt' % f), 'w') as out:
        left = ${mib} * 1048576 // 8
        while left > 0:
            line = ' '.join(random.choice(words) for _ in range(12)) + '\\n'
            out.write(line)
            left -= len(line)
`])
}

const server = spawn('/usr/lib/wine/wineserver', ['-p'], { env, stdio: 'ignore' })
await new Promise((res) => server.on('close', res))
const work = await mkdtemp('/dev/shm/tdr-bench-wine-')
const home = join(work, 'home')
await mkdir(home)
let shell
try {
  shell = await startShell(home)
  const archive = await makeArchive(work, ENTRIES)
  const reader = join(work, 'wine_pipe_reader.exe')
  execFileSync('x86_64-w64-mingw32-g++-posix', ['-O2', '-municode', '-static', '-o', reader,
    new URL('./wine_pipe_reader.cpp', import.meta.url).pathname])
  // Warm: the first Wine program of a prefix may bring the prefix up to date.
  await alone(['i'], work)
  const rows = { alone: [], hostPipe: [], full: [], view: [] }
  let sizes = {}
  const listArgs = ['l', '-slt', '-sccUTF-8', '-scsUTF-8', win(archive)]
  for (let i = 0; i < RUNS; i++) {
    rows.alone.push(await alone(listArgs, work, reader))
    rows.hostPipe.push(await alone(listArgs, work))
    const full = await listThrough(shell, 'TdrListArchive', archive)
    rows.full.push(full.t)
    const view = await listThrough(shell, 'TdrListArchiveView', archive)
    rows.view.push(view.t)
    sizes = { full: full.bytes, view: view.bytes }
  }
  const load = () => execFileSync('cat', ['/proc/loadavg']).toString().trim()
  const a = median(rows.alone)
  console.log(`listing ${ENTRIES} entries under Wine (load ${load()})`)
  console.log(`  7z.exe alone into a Windows pipe ${ms(a)} (into a host pipe ${ms(median(rows.hostPipe))}); TdrListArchive ${ms(median(rows.full))} (${(median(rows.full) / a).toFixed(2)}×, ${(sizes.full / 1048576).toFixed(1)} MiB answer); TdrListArchiveView ${ms(median(rows.view))} (${(median(rows.view) / a).toFixed(2)}×, ${(sizes.view / 1048576).toFixed(1)} MiB)`)
  console.log('  runs:', JSON.stringify(rows))

  const src = join(work, 'text')
  await mkdir(src)
  makeText(src, MIB)
  const crows = { alone: [], job: [] }
  for (let i = 0; i < RUNS; i++) {
    const out1 = join(work, `alone${i}.7z`)
    crows.alone.push(await alone(['a', win(out1), '-t7z', '-m0=LZMA2', '-mx1', '-bb1', '-bsp1', '-y', '-sccUTF-8', '-scsUTF-8', win(src)], work, reader))
    await rm(out1, { force: true })
    const out2 = join(work, `job${i}.7z`)
    crows.job.push(await compressThrough(shell, out2, src))
    await rm(out2, { force: true })
  }
  const c = median(crows.alone)
  console.log(`compress ${MIB} MiB of text, 7z -mx1, under Wine (load ${load()})`)
  console.log(`  7z.exe alone (into a Windows pipe) ${ms(c)}; TdrCompress task ${ms(median(crows.job))} (${(median(crows.job) / c).toFixed(2)}×)`)
  console.log('  runs:', JSON.stringify(crows))
} finally {
  if (shell) {
    shell.child.kill('SIGTERM')
    await new Promise((res) => shell.child.on('close', res))
  }
  await rm(work, { recursive: true, force: true })
  spawn('/usr/lib/wine/wineserver', ['-k'], { env, stdio: 'ignore' })
}
