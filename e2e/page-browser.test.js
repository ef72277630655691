// The Extract view's folder browser against the real application and 7zz: folders the archive
// lists and folders it only implies, keys and clicks, and extracting only the chosen rows.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile, readFile, readdir } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { startApp, field } from './page-harness.js'

let app
let work
let archive

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-browser-'))
  const files = {
    'proj/docs/说明.txt': '说明\n',
    'proj/docs/img/logo.png': 'png',
    'proj/src/main.c': 'int main(void) { return 0; }\n',
    'proj/README.md': '# proj\n',
    'top.txt': 'top\n',
  }
  for (const [path, text] of Object.entries(files)) {
    await mkdir(join(work, 'src', path, '..'), { recursive: true })
    await writeFile(join(work, 'src', path), text)
  }
  archive = join(work, 'a.zip')
  // Files only, no folder records: every folder in the archive is implied by the paths.
  execFileSync('7zz', ['a', '-bd', '-tzip', archive, ...Object.keys(files)], { cwd: join(work, 'src'), stdio: 'ignore' })
  // Extractions here go straight into the folder shown (the places have tests of their own).
  app = await startApp({ member: false, settings: { extract_place: 'here' } })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

async function filesUnder(dir) {
  const out = []
  for (const e of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (e.isFile()) out.push(relative(dir, join(e.parentPath ?? e.path, e.name)))
  }
  return out.sort()
}

test('browse implied folders, choose by click and keys, extract only the chosen rows', async () => {
  const { page } = app
  const names = () => page.locator('.entry-list .file-item .nm').allInnerTexts()
  const row = (name) => page.locator('.entry-list .file-item', { has: page.locator('.nm', { hasText: new RegExp(`^${name}$`) }) })
  await app.nav('解压')
  await app.answerDialog([archive])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  await row('proj').waitFor()
  assert.deepEqual(await names(), ['proj', 'top.txt'])
  await page.locator('.open-hint', { hasText: '保存后可更新到归档' }).waitFor()

  await row('proj').dblclick()
  await page.locator('.trail-part.here', { hasText: 'proj' }).waitFor()
  assert.deepEqual(await names(), ['docs', 'src', 'README.md'])
  // Keys: Enter opens the folder under the cursor, Backspace climbs back.
  await row('docs').click()
  await page.keyboard.press('Enter')
  await page.locator('.trail-part.here', { hasText: 'docs' }).waitFor()
  assert.deepEqual(await names(), ['img', '说明.txt'])
  await page.keyboard.press('Backspace')
  await page.locator('.trail-part.here', { hasText: 'proj' }).waitFor()

  // The folder docs and the file README.md, by click and Ctrl-click.
  assert.equal(await page.getByRole('button', { name: '解压选中项' }).isDisabled(), true)
  await row('docs').click()
  await row('README.md').click({ modifiers: ['Control'] })
  assert.deepEqual(await page.locator('.entry-list .file-item.chosen .nm').allInnerTexts(), ['docs', 'README.md'])
  await app.screenshot('browser-chosen')
  await page.screenshot({ path: '/tmp/browser-chosen.png' })

  const out = join(work, 'out')
  await app.extractSettings()
  await field(page, '解压到目录').locator('input').fill(out)
  await page.getByRole('button', { name: '解压选中项' }).click()
  await page.locator('.ok-box', { hasText: '解压完成: ' }).waitFor()
  // Chosen inside proj: they land by their paths below proj.
  assert.deepEqual(await filesUnder(out), ['README.md', 'docs/img/logo.png', 'docs/说明.txt'])
  assert.equal(await readFile(join(out, 'docs', '说明.txt'), 'utf8'), '说明\n')

  // Shift+arrows from src choose src and README.md.
  const out2 = join(work, 'out2')
  await field(page, '解压到目录').locator('input').fill(out2)
  await row('src').click()
  await page.keyboard.press('Shift+ArrowDown')
  assert.deepEqual(await page.locator('.entry-list .file-item.chosen .nm').allInnerTexts(), ['src', 'README.md'])
  await page.getByRole('button', { name: '解压选中项' }).click()
  await page.locator('.ok-box', { hasText: '解压完成: ' + out2 }).waitFor()
  assert.deepEqual(await filesUnder(out2), ['README.md', 'src/main.c'])

  // The filter narrows the folder shown; the trail's root goes back to the top.
  await page.locator('.browser-filter').fill('READ')
  assert.deepEqual(await names(), ['README.md'])
  await page.locator('.trail-part', { hasText: '根目录' }).click()
  assert.deepEqual(await names(), ['proj', 'top.txt'])
  assert.equal(await page.locator('.browser-filter').inputValue(), '')
  assert.deepEqual(app.pageErrors, [])
})
