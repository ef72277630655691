// The page's main flows against the program as it is built for this run: the Linux build, or
// with TDR_E2E_WINE=1 the Windows build under Wine (see page-harness.js). Opening the page,
// listing an archive with Chinese names, extracting it, compressing with the task's progress.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile, readFile } from 'node:fs/promises'
import { randomBytes } from 'node:crypto'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field, hostPath } from './page-harness.js'

let app
let work
let archive
before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-flows-'))
  await mkdir(join(work, 'src', '文档'), { recursive: true })
  await mkdir(join(work, 'src', '图片 集'), { recursive: true })
  await writeFile(join(work, 'src', '文档', '说明.txt'), '主要流程\n'.repeat(200))
  await writeFile(join(work, 'src', '图片 集', '照片①.txt'), 'x')
  archive = join(work, '归档', '样例.7z')
  await mkdir(join(work, '归档'))
  execFileSync('7zz', ['a', '-bd', archive, '文档', '图片 集'], { cwd: join(work, 'src'), stdio: 'ignore' })
  // Incompressible data keeps the compression running long enough for its progress to show.
  await mkdir(join(work, 'big'))
  await writeFile(join(work, 'big', '数据.bin'), randomBytes(48 << 20))
  // Extracted straight into the folder picked, as the flows below expect.
  app = await startApp({ member: false, settings: { extract_place: 'here' } })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

const names = (page) => page.locator('.entry-list .file-item .nm').allInnerTexts()

test('the page opens with its views', async () => {
  const items = await app.page.locator('.nav-item').allInnerTexts()
  for (const label of ['压缩', '解压']) assert.ok(items.some((t) => t.includes(label)), items.join(','))
  assert.deepEqual(app.pageErrors, [])
})

test('an archive with Chinese names is listed and extracted', async () => {
  const { page } = app
  await app.nav('解压')
  await app.answerDialog([hostPath(archive)])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  await page.locator('.tag').first().waitFor()
  assert.equal(await page.locator('input[placeholder^="归档路径"]').inputValue(), hostPath(archive))
  assert.deepEqual((await names(page)).sort(), ['图片 集', '文档'])
  await page.locator('.entry-list .file-item', { hasText: '文档' }).dblclick()
  await page.locator('.trail-part.here', { hasText: '文档' }).waitFor()
  assert.deepEqual(await names(page), ['说明.txt'])

  const out = join(work, '解压到')
  await app.answerDialog(hostPath(out))
  await app.extractSettings()
  await field(page, '解压到目录').getByRole('button', { name: '浏览' }).click()
  await page.waitForFunction((o) => document.querySelector('input[placeholder="目标文件夹"]').value === o, hostPath(out))
  await page.getByRole('button', { name: '解压', exact: true }).click()
  await page.locator('.ok-box', { hasText: '解压完成: ' }).waitFor({ timeout: 60000 })
  assert.equal(await page.locator('.ok-box').innerText(), '解压完成: ' + hostPath(out))
  assert.equal(await readFile(join(out, '文档', '说明.txt'), 'utf8'), '主要流程\n'.repeat(200))
  assert.equal(await readFile(join(out, '图片 集', '照片①.txt'), 'utf8'), 'x')
  assert.deepEqual(app.pageErrors, [])
})

test('a folder is compressed while its task shows progress', async () => {
  const { page } = app
  await app.fresh()
  await app.nav('压缩')
  const folder = join(work, 'big')
  const target = join(work, '压缩 结果.7z')
  await app.answerDialog(hostPath(folder))
  await page.getByRole('button', { name: '＋ 添加文件夹' }).click()
  await page.locator('.file-item .nm', { hasText: hostPath(folder) }).last().waitFor()
  await app.answerDialog(hostPath(target))
  await field(page, '目标归档').getByRole('button', { name: '浏览' }).click()
  await page.waitForFunction((t) => document.querySelector('input[placeholder="选择保存位置与文件名"]').value === t, hostPath(target))
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.card h3', { hasText: '任务进度' }).waitFor()
  await page.locator('.progress-wrap .progress').waitFor()
  assert.match((await page.locator('.progress-wrap > .pct').innerText()).trim(), /^\d+%$/)
  const ok = page.locator('.ok-box')
  await ok.waitFor({ timeout: 180000 })
  assert.equal(await ok.innerText(), '压缩完成: ' + hostPath(target))
  // What was made holds the file whole, as this machine's archiver reads it.
  const listed = execFileSync('7zz', ['l', '-slt', target], { encoding: 'utf8' })
  assert.match(listed, /Path = big[/\\]数据\.bin/)
  assert.match(listed, new RegExp(`Size = ${48 << 20}\\n`))
  execFileSync('7zz', ['t', target], { stdio: 'ignore' })
  assert.deepEqual(app.pageErrors, [])
})
