// What a person relies on, against the real application and 7zz: nothing overwritten without
// an answer, a zip password that is really AES-256 and refused when the zip can't hold it, one
// job per double click, the archive's list taking the window, and the dark theme.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile, readFile, access } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field, BUILD } from './page-harness.js'

let app
let work
let archive
let tall

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-trust-'))
  await mkdir(join(work, 'src', 'docs'), { recursive: true })
  await writeFile(join(work, 'src', 'a.txt'), 'new a')
  await writeFile(join(work, 'src', 'docs', 'b.txt'), 'new b')
  archive = join(work, 'sample.7z')
  execFileSync('7zz', ['a', '-bd', archive, 'src'], { cwd: work, stdio: 'ignore' })
  // A folder of many files: more rows than any window holds.
  await mkdir(join(work, 'many'))
  for (let i = 0; i < 300; i++) await writeFile(join(work, 'many', `f${String(i).padStart(3, '0')}.txt`), String(i))
  tall = join(work, 'tall.7z')
  execFileSync('7zz', ['a', '-bd', tall, '*.txt'], { cwd: join(work, 'many'), stdio: 'ignore' })
  // Extractions here go straight into the folder shown (the places have tests of their own).
  app = await startApp({ member: false, settings: { extract_place: 'here' } })
  await app.page.setViewportSize({ width: 1280, height: 800 })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

async function openArchive(path) {
  const { page } = app
  await app.nav('解压')
  await app.answerDialog([path])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  await page.locator('.entry-list .file-item').first().waitFor()
}

async function chooseSourceAndTarget(folder, target) {
  const { page } = app
  await app.fresh()
  await app.nav('压缩')
  await app.answerDialog(folder)
  await page.getByRole('button', { name: '＋ 添加文件夹' }).click()
  await page.locator('.file-item .nm', { hasText: folder }).last().waitFor()
  await app.answerDialog(target)
  await field(page, '目标归档').getByRole('button', { name: '浏览' }).click()
  await page.waitForFunction((t) => document.querySelector('input[placeholder="选择保存位置与文件名"]').value === t, target)
}

const exists = (p) => access(p).then(() => true, () => false)

test('files already there: nothing is overwritten until the question is answered', async () => {
  const { page } = app
  const out = join(work, 'out')
  await mkdir(join(out, 'src'), { recursive: true })
  await writeFile(join(out, 'src', 'a.txt'), 'old a')
  await openArchive(archive)
  await app.extractSettings()
  await field(page, '解压到目录').locator('input').fill(out)
  const extract = page.getByRole('button', { name: '解压', exact: true })
  const ask = page.locator('.conflict-ask')

  await extract.click()
  await page.locator('.conflict-title', { hasText: '1 个文件已存在' }).waitFor()
  assert.deepEqual(await ask.locator('.conflict-examples div').allInnerTexts(), ['src/a.txt'])
  assert.equal(await readFile(join(out, 'src', 'a.txt'), 'utf8'), 'old a')
  assert.equal(await exists(join(out, 'src', 'docs', 'b.txt')), false, 'nothing written while asking')
  await app.screenshot('trust-conflict')

  // 取消: nothing happens at all.
  await ask.getByRole('button', { name: '取消' }).click()
  assert.equal(await ask.count(), 0)
  assert.equal(await exists(join(out, 'src', 'docs', 'b.txt')), false)

  // 跳过 keeps the old file and writes the rest.
  await extract.click()
  await ask.getByRole('button', { name: '跳过' }).click()
  await page.locator('.ok-box', { hasText: '解压完成: ' + out }).waitFor()
  assert.equal(await readFile(join(out, 'src', 'a.txt'), 'utf8'), 'old a')
  assert.equal(await readFile(join(out, 'src', 'docs', 'b.txt'), 'utf8'), 'new b')

  // 覆盖 replaces; every file is there now, and asked about first.
  await extract.click()
  await page.locator('.conflict-title', { hasText: '2 个文件已存在' }).waitFor()
  assert.equal(await readFile(join(out, 'src', 'a.txt'), 'utf8'), 'old a')
  assert.equal(await page.locator('.ok-box').count(), 0)
  await ask.getByRole('button', { name: '覆盖' }).click()
  await page.locator('.ok-box', { hasText: '解压完成: ' + out }).waitFor()
  assert.equal(await readFile(join(out, 'src', 'a.txt'), 'utf8'), 'new a')
  assert.deepEqual(app.pageErrors, [])
})

test('a zip password is AES-256 on disk; one the zip can’t hold is refused with the rule', async () => {
  const { page } = app
  const target = join(work, 'secret.zip')
  await chooseSourceAndTarget(join(work, 'src'), target)
  await field(page, '归档格式').locator('select').selectOption('zip')
  await page.waitForFunction(() => document.querySelector('input[placeholder="选择保存位置与文件名"]').value.endsWith('.zip'))
  const pw = field(page, /^密码$/).locator('input').first()
  const confirm = field(page, '确认密码').locator('input')

  // Chinese in a zip password: refused before anything starts.
  await pw.fill('密码123')
  await confirm.fill('密码123')
  const rule = 'zip 密码只能包含英文字母、数字、空格和英文标点（不能有中文等其他文字），需要这类密码请改用 7z 格式'
  await page.locator('.enc-note', { hasText: rule }).waitFor()
  await page.getByRole('button', { name: '开始压缩' }).click()
  assert.equal(await page.locator('.err-box').innerText(), rule)
  assert.equal(await page.locator('.card h3', { hasText: '任务进度' }).count(), 0)
  assert.equal(await exists(target), false)

  await pw.fill('pass-AES-1')
  await confirm.fill('pass-AES-1')
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.ok-box', { hasText: '压缩完成: ' + target }).waitFor({ timeout: 60000 })
  const listed = execFileSync(join(BUILD, 'engine', '7zz'), ['l', '-slt', '-ppass-AES-1', target], { encoding: 'utf8' })
  // the files' methods (a folder is stored as it is)
  const files = listed.split(/\n\s*\n/).filter((b) => /^Folder = -$/m.test(b))
  const methods = files.map((b) => (b.match(/^Method = (.*)$/m) || [])[1])
  assert.equal(methods.length, 2, listed)
  for (const m of methods) assert.match(m, /AES-256/)
  assert.match(await page.locator('.done-took').innerText(), /^用时 .*压缩率 \d+%/)
  assert.deepEqual(app.pageErrors, [])
})

test('a double click on 开始压缩 starts one job', async () => {
  const { page } = app
  const target = join(work, 'once.7z')
  await chooseSourceAndTarget(join(work, 'src'), target)
  await page.getByRole('button', { name: '开始压缩' }).dblclick()
  await page.locator('.ok-box', { hasText: '压缩完成: ' + target }).waitFor({ timeout: 60000 })
  await app.nav('任务')
  await page.locator('table.grid tbody tr').first().waitFor()
  assert.equal(await page.locator('table.grid tbody tr', { hasText: '压缩: once.7z' }).count(), 1)
  assert.deepEqual(app.pageErrors, [])
})

test('the archive’s list takes the height the window leaves it, rendering only the rows in view', async () => {
  const { page } = app
  await openArchive(tall)
  const measure = () =>
    page.evaluate(() => {
      const list = document.querySelector('.entry-list').getBoundingClientRect()
      const actions = document.querySelector('.archive-card .actions').getBoundingClientRect()
      return {
        height: list.height,
        gapBelow: window.innerHeight - actions.bottom,
        rendered: document.querySelectorAll('.entry-list .file-item').length,
      }
    })
  const small = await measure()
  assert.ok(small.height > 250, JSON.stringify(small))
  // The folded settings and the page's margins are all that is below the buttons.
  assert.ok(small.gapBelow >= 0 && small.gapBelow < 140, JSON.stringify(small))
  assert.ok(small.rendered < 300 && small.rendered >= Math.floor(small.height / 30), JSON.stringify(small))
  await app.screenshot('trust-list-800')

  await page.setViewportSize({ width: 1280, height: 1000 })
  // 200 pixels more of window: the list takes them
  await page.waitForFunction((h) => document.querySelector('.entry-list').getBoundingClientRect().height >= h + 190, small.height)
  await page.waitForFunction((n) => document.querySelectorAll('.entry-list .file-item').length > n, small.rendered)
  const big = await measure()
  assert.ok(big.rendered < 300, JSON.stringify(big))
  await page.setViewportSize({ width: 1280, height: 800 })
  assert.deepEqual(app.pageErrors, [])
})

test('the dark theme applies at once and stays after a restart of the page', async () => {
  const { page } = app
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor)
  const light = await background()
  await app.nav('设置')
  await field(page, '界面主题').locator('select').selectOption('dark')
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
  const dark = await background()
  assert.notEqual(dark, light)
  // darker than it was: every channel low
  const channels = dark.match(/\d+/g).map(Number)
  assert.ok(channels.slice(0, 3).every((c) => c < 60), dark)
  await page.locator('.saved', { hasText: '已保存' }).waitFor()
  await app.screenshot('trust-dark-settings')

  await app.fresh()
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
  assert.equal(await background(), dark)
  await app.nav('设置')
  await field(page, '界面主题').locator('select').selectOption('light')
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light')
  assert.equal(await background(), light)
  assert.deepEqual(app.pageErrors, [])
})
