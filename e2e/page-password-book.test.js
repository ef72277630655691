// 密码本 against the real application and 7zz: kept in Settings with its values masked, and
// tried for the user when an encrypted archive is opened without a password.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile, readdir, readFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, SHOTS } from './page-harness.js'

const RIGHT = 'site-密码-42'
let app
let work

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-book-'))
  await mkdir(join(work, 'src'), { recursive: true })
  await writeFile(join(work, 'src', '说明.txt'), '密码本测试\n')
  await mkdir(join(work, 'archives'))
  execFileSync('7zz', ['a', '-bd', '-mhe=on', `-p${RIGHT}`, join(work, 'archives', 'locked.7z'), 'src'], { cwd: work, stdio: 'ignore' })
  execFileSync('7zz', ['a', '-bd', '-mhe=on', '-pabc', join(work, 'archives', 'x（密码：abc）.7z'), 'src'], { cwd: work, stdio: 'ignore' })
  app = await startApp({ member: false })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

test('密码本 in Settings: added with notes, masked, one shown on 显示', async () => {
  const { page } = app
  await app.nav('设置')
  const book = page.locator('.password-book')
  await book.waitFor()
  const added = [['first-wrong', '旧论坛'], [RIGHT, '站点A'], ['another wrong', '']]
  for (const [i, [pw, note]] of added.entries()) {
    await book.locator('.book-new-password').fill(pw)
    await book.locator('.book-new-note').fill(note)
    await book.locator('.book-add').click()
    await page.waitForFunction((n) => document.querySelectorAll('.book-entry').length === n, i + 1)
  }
  assert.deepEqual(await book.locator('.book-note').allInnerTexts(), ['旧论坛', '站点A', '（无备注）'])
  assert.deepEqual(await book.locator('.book-value').allInnerTexts(), ['••••••', '••••••', '••••••'])
  assert.equal((await page.content()).includes(RIGHT), false)
  await book.locator('.book-show').nth(1).click()
  await book.locator('.book-value', { hasText: RIGHT }).waitFor()
  await mkdir(SHOTS, { recursive: true })
  await book.screenshot({ path: join(SHOTS, 'settings-password-book.png') })
  await book.locator('.book-show').nth(1).click()
  await page.waitForFunction(() => ![...document.querySelectorAll('.book-value')].some((v) => v.textContent !== '••••••'))
  // Nothing of a value in the clear in the run directory.
  for (const name of await readdir(app.runDir)) {
    const bytes = await readFile(join(app.runDir, name)).catch(() => Buffer.alloc(0))
    assert.equal(bytes.includes(Buffer.from(RIGHT)), false, name)
  }
  assert.deepEqual(app.pageErrors, [])
})

test('an encrypted archive opened without a password: the book’s is used and the page says which', async () => {
  const { page } = app
  await app.nav('解压')
  await app.answerDialog([join(work, 'archives', 'locked.7z')])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  await page.locator('.password-found').waitFor()
  assert.equal(await page.locator('.password-found').innerText(), '🔑 已使用密码本中的密码（站点A）')
  assert.equal(await page.locator('.password-ask').count(), 0)
  await page.locator('.entry-list .file-item', { hasText: 'src' }).waitFor()
  await app.screenshot('password-found')
  // The archive's own name holds it: opened without a question either.
  await app.answerDialog([join(work, 'archives', 'x（密码：abc）.7z')])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  await page.locator('.password-found', { hasText: '已使用文件名中的密码' }).waitFor()
  assert.equal(await page.locator('.password-ask').count(), 0)
  assert.deepEqual(app.pageErrors, [])
})
