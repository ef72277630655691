// A long job as a person watches it: the progress card moving with speed, time left and the
// current file, pause and resume (the archiver really stops), and the live Tasks view with the
// sidebar's count — against the real application and 7zz.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, readdir, readFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

let app
let work
before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-live-'))
  await mkdir(join(work, 'data'))
  // About 200 MB of incompressible data in eight files, so the current file changes.
  for (let i = 1; i <= 8; i++) {
    execFileSync('sh', ['-c', `head -c 25M /dev/urandom > '${join(work, 'data', `part${i}.bin`)}'`])
  }
  app = await startApp({ member: false })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

// The state letters of the 7zz processes whose command line names `dir` (all threads).
async function archiverStates(dir) {
  const states = []
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue
    let cmd
    try {
      cmd = await readFile(`/proc/${pid}/cmdline`, 'utf8')
    } catch {
      continue
    }
    if (!cmd.split('\0')[0].endsWith('7zz') || !cmd.includes(dir)) continue
    try {
      for (const tid of await readdir(`/proc/${pid}/task`)) {
        const stat = await readFile(`/proc/${pid}/task/${tid}/stat`, 'utf8')
        states.push(stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3))
      }
    } catch {
      // gone meanwhile
    }
  }
  return states
}

async function waitUntil(fn, ms = 20000) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    if (await fn()) return true
    await new Promise((r) => setTimeout(r, 100))
  }
  return false
}

async function startCompress(name) {
  const { page } = app
  await app.nav('任务')
  await app.nav('压缩')
  await app.answerDialog(join(work, 'data'))
  await page.getByRole('button', { name: '＋ 添加文件夹' }).click()
  await app.answerDialog(join(work, name))
  await field(page, '目标归档').getByRole('button', { name: '浏览' }).click()
  await page.waitForFunction((t) => document.querySelector('input[placeholder="选择保存位置与文件名"]').value === t, join(work, name))
  await field(page, '线程数').locator('select').selectOption('1')
  await page.locator('input[type=range]').fill('7')
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.card h3', { hasText: '任务进度' }).waitFor()
}

test('the progress card moves, shows speed, time left and the file, and pauses the archiver', async () => {
  const { page } = app
  await startCompress('live.7z')
  const card = page.locator('.progress-card')
  // Moving without anybody asking: the percentage rises and the speed and time left appear.
  await card.locator('.speed').waitFor({ timeout: 60000 })
  await card.locator('.eta').waitFor({ timeout: 60000 })
  assert.match(await card.locator('.speed').innerText(), /^\d+(\.\d)? (B|KB|MB|GB)\/s$/)
  assert.match(await card.locator('.eta').innerText(), /^剩余 (\d+ 小时 \d\d 分|\d+ 分 \d\d 秒|\d+ 秒)$/)
  assert.match(await card.locator('.current-file').innerText(), /^data\/part\d\.bin$/)
  const pct = async () => Number((await card.locator('.pct').innerText()).replace('%', ''))
  assert.equal(await page.locator('.nav-item', { hasText: '任务' }).locator('.nav-count').innerText(), '1')
  await card.scrollIntoViewIfNeeded()
  await app.screenshot('live-progress')

  await card.getByRole('button', { name: '暂停' }).click()
  await card.locator('.status-paused', { hasText: '已暂停' }).waitFor()
  await card.getByRole('button', { name: '继续' }).waitFor()
  assert.equal(await card.locator('.speed').count(), 0)
  assert.equal(await card.locator('.eta').count(), 0)
  // The archiver's processes are stopped, every thread of them.
  assert.ok(await waitUntil(async () => {
    const s = await archiverStates(work)
    return s.length > 0 && s.every((x) => x === 'T')
  }), 'the archiver keeps running while paused')
  const atPause = await pct()
  await page.waitForTimeout(1500)
  assert.equal(await pct(), atPause)
  await app.screenshot('live-paused')

  await card.getByRole('button', { name: '继续' }).click()
  await card.getByRole('button', { name: '暂停' }).waitFor()
  assert.ok(await waitUntil(async () => (await archiverStates(work)).some((x) => x !== 'T')))
  await card.getByRole('button', { name: '取消' }).click()
  await page.locator('.cancel-box', { hasText: '已取消' }).waitFor({ timeout: 30000 })
  assert.ok(await waitUntil(async () => (await archiverStates(work)).length === 0))
  await page.locator('.nav-item', { hasText: '任务' }).locator('.nav-count').waitFor({ state: 'detached' })
  assert.deepEqual(app.pageErrors, [])
})

test('the Tasks view follows a running job without a refresh, and pauses it per row', async () => {
  const { page } = app
  await startCompress('rows.7z')
  await app.nav('任务')
  const row = page.locator('tr', { hasText: '压缩: rows.7z' })
  await row.waitFor()
  const pctText = () => row.locator('td').nth(3).innerText()
  const first = await pctText()
  // No click on 刷新: the row changes by itself.
  assert.ok(await waitUntil(async () => (await pctText()) !== first, 60000), 'the row never moved')
  await row.locator('.rate').filter({ hasText: /\/s/ }).waitFor({ timeout: 60000 })
  assert.match(await row.locator('.rate').innerText(), /\/s · 剩余/)
  await app.screenshot('live-tasks')

  await row.getByRole('button', { name: '暂停' }).click()
  await row.locator('.badge', { hasText: '已暂停' }).waitFor()
  assert.equal((await row.locator('.rate').innerText()).trim(), '')
  await app.screenshot('live-tasks-paused')
  await row.getByRole('button', { name: '继续' }).click()
  await row.locator('.badge', { hasText: '进行中' }).waitFor()
  await row.getByRole('button', { name: '取消' }).click()
  await row.locator('.badge', { hasText: /已取消|失败/ }).waitFor({ timeout: 30000 })
  assert.equal(await row.getByRole('button').count(), 0)
  assert.deepEqual(app.pageErrors, [])
})
