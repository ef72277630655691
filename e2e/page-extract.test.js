// The Extract view against the real application and 7zz: reading, testing, extracting and
// hashing an encrypted archive, a wrong password, and a partly encrypted archive extracted
// without its password over the user's files.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile, readFile } from 'node:fs/promises'
import { randomBytes } from 'node:crypto'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

const PASSWORD = 'pw-解压-1'
let app
let work
let archive
let blob

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-extract-'))
  await mkdir(join(work, 'src', 'docs'), { recursive: true })
  await writeFile(join(work, 'src', 'docs', '说明.txt'), '解压测试\n'.repeat(500))
  blob = randomBytes(300 * 1024)
  await writeFile(join(work, 'src', 'data.bin'), blob)
  archive = join(work, 'archives', 'sample.7z')
  await mkdir(join(work, 'archives'))
  execFileSync('7zz', ['a', '-bd', '-mhe=on', `-p${PASSWORD}`, archive, 'src'], { cwd: work, stdio: 'ignore' })
  app = await startApp({ member: false })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

// The rows of the folder shown: name, size, modification time.
const rowCells = (page) =>
  page.locator('.entry-list .file-item').evaluateAll((rows) => rows.map((r) => ['.nm', '.sz', '.mt'].map((c) => r.querySelector(c).textContent)))
const TIME = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/

const pwField = () => field(app.page, '密码（已加密归档）').locator('input')

test('choose, read with the password, test, extract and hash', async () => {
  const { page } = app
  await app.nav('解压')
  // Chosen without a password: the encrypted names can't be read.
  await app.answerDialog([archive])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  // The password is asked for in place, with the focus.
  await page.locator('.password-ask input').waitFor()
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.password-ask') !== null), true)
  assert.equal(await page.locator('input[placeholder^="归档路径"]').inputValue(), archive)
  assert.equal(await page.locator('.tag').count(), 0)

  await page.locator('.password-ask input').fill(PASSWORD)
  await page.locator('.password-ask input').press('Enter')
  await page.locator('.tag').first().waitFor()
  assert.equal(await page.locator('.err-box').count(), 0)
  const tags = await page.locator('.tag').evaluateAll((ts) => ts.map((t) => [t.textContent.trim(), t.className]))
  assert.deepEqual(tags[0], ['类型: 7z', 'tag ok'])
  assert.deepEqual(tags[1], ['已加密', 'tag err'])
  assert.match(tags[2][0], /^方法: .*7zAES/)
  assert.match(tags[3][0], /^体积: \d/)
  // The root holds the one folder; inside it, folders first.
  const root = await rowCells(page)
  assert.deepEqual(root.map((r) => r.slice(0, 2)), [['src', '']])
  assert.match(root[0][2], TIME)
  await page.locator('.entry-list .file-item', { hasText: 'src' }).dblclick()
  await page.locator('.trail-part.here', { hasText: 'src' }).waitFor()
  assert.deepEqual((await rowCells(page)).map((r) => r.slice(0, 2)), [['docs', ''], ['data.bin', '300.0 KB']])
  await page.locator('.entry-list .file-item', { hasText: 'docs' }).dblclick()
  await page.locator('.trail-part.here', { hasText: 'docs' }).waitFor()
  assert.deepEqual((await rowCells(page)).map((r) => r.slice(0, 2)), [['说明.txt', '6.3 KB']])
  assert.deepEqual(await page.locator('.trail-part').allInnerTexts(), ['根目录', 'src', 'docs'])
  assert.equal(await field(page, '解压到目录').locator('input').inputValue(), join(work, 'archives'))

  await page.getByRole('button', { name: '测试完整性' }).click()
  await page.locator('.ok-box').waitFor()
  assert.equal(await page.locator('.ok-box').innerText(), '测试通过：2 个文件，2 个文件夹')

  const out = join(work, 'out')
  await app.answerDialog(out)
  await app.extractSettings()
  await field(page, '解压到目录').getByRole('button', { name: '浏览' }).click()
  await page.waitForFunction((o) => document.querySelector('input[placeholder="目标文件夹"]').value === o, out)
  await page.getByRole('button', { name: '解压', exact: true }).click()
  await page.locator('.ok-box', { hasText: '解压完成: ' }).waitFor()
  assert.equal(await page.locator('.ok-box').innerText(), '解压完成: ' + out)
  assert.deepEqual(await readFile(join(out, 'src', 'data.bin')), blob)
  assert.equal(await readFile(join(out, 'src', 'docs', '说明.txt'), 'utf8'), '解压测试\n'.repeat(500))

  // the job's card: the time taken and the way to the folder
  assert.match(await page.locator('.done-took').innerText(), /^用时 /)
  assert.equal(await page.getByRole('button', { name: '打开文件夹' }).count(), 1)

  await page.getByRole('button', { name: '计算校验值' }).click()
  await page.locator('.hash-table tbody tr').waitFor()
  const row = await page.locator('.hash-table tbody td').allInnerTexts()
  const expected = execFileSync('sha256sum', [archive], { encoding: 'utf8' }).split(' ')[0]
  assert.equal(await page.locator('.hash-table td.digest .mono').innerText(), expected)
  assert.match(row[0], /sample\.7z$/)
  // more digests at once, each as the system's tools say; a pasted value is recognised
  await page.locator('.hash-choice label', { hasText: 'MD5' }).locator('input').check()
  await page.locator('.hash-table th', { hasText: 'MD5' }).waitFor()
  const md5 = execFileSync('md5sum', [archive], { encoding: 'utf8' }).split(' ')[0]
  const digests = await page.locator('.hash-table td.digest .mono').allInnerTexts()
  assert.deepEqual(digests, [expected, md5])
  await page.locator('.hash-compare input').fill(md5.toUpperCase())
  assert.equal(await page.locator('.hash-verdict').innerText(), '一致：与 ' + archive + ' 的 MD5 相同')
  await app.screenshot('extract')
  assert.deepEqual(app.pageErrors, [])
})

test('a wrong password gives a message beginning 密码错误', async () => {
  const { page } = app
  await pwField().fill('not-the-password')
  await page.getByRole('button', { name: '测试完整性' }).click()
  const err = page.locator('.err-box')
  await err.waitFor({ timeout: 30000 })
  assert.match(await err.innerText(), /^密码错误/)
  await app.screenshot('extract-wrong-password')
  assert.deepEqual(app.pageErrors, [])
})

// A zip whose readme was added with a password and the rest without, extracted into its own
// folder with 覆盖 and no password: the user's readme stays, the open file is written, and the
// password is asked for in place; given, the readme is written too.
test('a partly encrypted archive without its password keeps the user\'s file and asks for it', async () => {
  const { page } = app
  const home = join(work, 'mixed')
  await mkdir(join(home, 'src'), { recursive: true })
  await writeFile(join(home, 'src', 'readme.md'), 'the archive\'s readme')
  await writeFile(join(home, 'src', 'open.txt'), 'open')
  const mixed = join(home, 'mixed.zip')
  // A zip's password is ASCII.
  const zipPassword = 'zip-pw-1'
  execFileSync('7zz', ['a', '-bd', `-p${zipPassword}`, mixed, 'readme.md'], { cwd: join(home, 'src'), stdio: 'ignore' })
  execFileSync('7zz', ['a', '-bd', mixed, 'open.txt'], { cwd: join(home, 'src'), stdio: 'ignore' })
  await writeFile(join(home, 'readme.md'), 'PRECIOUS USER DATA')
  await app.fresh()
  await app.nav('解压')
  await app.answerDialog([mixed])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  await page.locator('.entry-list .file-item').first().waitFor()
  await app.extractSettings()
  await page.locator('.place-option', { hasText: '解压到当前文件夹' }).click()
  await field(page, '同名文件').locator('select').selectOption('overwrite')
  await page.getByRole('button', { name: '解压', exact: true }).click()

  await page.locator('.password-ask .password-error').waitFor()
  assert.equal(await page.locator('.password-error').innerText(), '已解压 1 个文件；1 个加密文件需要密码: readme.md')
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.password-ask') !== null), true)
  assert.equal(await readFile(join(home, 'readme.md'), 'utf8'), 'PRECIOUS USER DATA')
  assert.equal(await readFile(join(home, 'open.txt'), 'utf8'), 'open')

  await page.locator('.password-ask input').fill(zipPassword)
  await page.locator('.password-ask').getByRole('button', { name: '确定' }).click()
  await page.locator('.ok-box', { hasText: '解压完成: ' }).waitFor()
  assert.equal(await readFile(join(home, 'readme.md'), 'utf8'), 'the archive\'s readme')
  assert.equal(await readFile(join(home, 'mixed.zip')).then((b) => b.length > 0), true)
  await app.screenshot('extract-partly-encrypted')
  assert.deepEqual(app.pageErrors, [])
})
