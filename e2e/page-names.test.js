// Names from Chinese Windows: a zip whose names are GBK bytes lists and extracts in UTF-8, and
// the encoding can be chosen by hand.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, rm, readFile, readdir } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { startApp, field } from './page-harness.js'
import { writeLegacyZip } from './legacy-zip.js'

let app
let work
let archive

const gbk = (hex) => Buffer.from(hex.replace(/ /g, ''), 'hex')

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-names-'))
  archive = join(work, 'gbk.zip')
  await writeLegacyZip(archive, [
    [gbk('d6d0 cec4 2e747874'), 'short'], // 中文.txt
    [gbk('cec4 bcfe bcd0 2f'), ''], // 文件夹/
    [gbk('cec4 bcfe bcd0 2f cbb5 c3f7 cec4 b5b5 2e747874'), 'long'], // 文件夹/说明文档.txt
  ])
  // Extractions here go straight into the folder shown (the places have tests of their own).
  app = await startApp({ member: false, settings: { extract_place: 'here' } })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

test('GBK names are found, shown and extracted in UTF-8; another encoding can be chosen', async () => {
  const { page } = app
  const names = () => page.locator('.entry-list .file-item .nm').allInnerTexts()
  const used = page.locator('.name-encoding .used')
  await app.nav('解压')
  await app.answerDialog([archive])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  await page.locator('.entry-list .file-item .nm', { hasText: '中文.txt' }).waitFor()
  assert.deepEqual(await names(), ['文件夹', '中文.txt'])
  // The tag beside the archive's type says how the names were read; one click opens the choice.
  assert.equal(await used.innerText(), '名称编码: GBK（自动识别）')
  await used.click()
  await app.screenshot('names-gbk')

  // Read as Big5 the same bytes are other characters: the archive is read again with the choice.
  await page.locator('.name-encoding select').selectOption('Big5')
  await page.locator('.name-encoding .used', { hasText: '名称编码: Big5' }).waitFor()
  assert.ok(!(await names()).includes('中文.txt'))

  await used.click()
  await page.locator('.name-encoding select').selectOption('')
  await page.locator('.name-encoding .used', { hasText: '（自动识别）' }).waitFor()
  await app.extractSettings()
  assert.deepEqual(await names(), ['文件夹', '中文.txt'])
  const out = join(work, 'out')
  await field(page, '解压到目录').locator('input').fill(out)
  await page.getByRole('button', { name: '解压', exact: true }).click()
  await page.locator('.ok-box', { hasText: '解压完成: ' + out }).waitFor()
  const files = []
  for (const e of await readdir(out, { recursive: true, withFileTypes: true }))
    if (e.isFile()) files.push(relative(out, join(e.parentPath ?? e.path, e.name)))
  assert.deepEqual(files.sort(), ['中文.txt', '文件夹/说明文档.txt'])
  assert.equal(await readFile(join(out, '文件夹', '说明文档.txt'), 'utf8'), 'long')
  assert.deepEqual(app.pageErrors, [])
})
