// Where the Extract view puts an archive, against the real application and 7zz: a folder named
// after it (a taken name gets a number, an archive of one folder needs none), the current
// folder, a place picked; the choice is kept in the settings.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile, readFile, readdir, copyFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

let app
let work
let archives

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-places-'))
  await mkdir(join(work, 'src', 'album'), { recursive: true })
  await writeFile(join(work, 'src', 'a.txt'), 'A')
  await writeFile(join(work, 'src', 'b.txt'), 'B')
  await writeFile(join(work, 'src', 'album', 'p.txt'), 'P')
  archives = join(work, 'archives')
  await mkdir(archives)
  // Loose files, and a tarball of one folder.
  execFileSync('7zz', ['a', '-bd', join(archives, 'loose.7z'), 'a.txt', 'b.txt'], { cwd: join(work, 'src'), stdio: 'ignore' })
  execFileSync('tar', ['czf', join(archives, 'album.tar.gz'), 'album'], { cwd: join(work, 'src'), stdio: 'ignore' })
  app = await startApp({ member: false })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

const options = (page) =>
  page.locator('.place-option').evaluateAll((os) => os.map((o) => [o.textContent.trim(), o.classList.contains('chosen')]))

async function open(path) {
  const { page } = app
  await app.answerDialog([path])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  await page.waitForFunction((p) => document.querySelector('input[placeholder^="归档路径"]').value === p, path)
  await page.locator('.entry-list .file-item').first().waitFor()
}

async function extract(expected) {
  const { page } = app
  await page.getByRole('button', { name: '解压', exact: true }).click()
  const done = page.locator('.ok-box', { hasText: '解压完成: ' })
  await done.waitFor()
  assert.equal(await done.innerText(), '解压完成: ' + expected)
  assert.equal(await page.getByRole('button', { name: '打开文件夹' }).count(), 1)
}

const settings = async () => JSON.parse(await readFile(join(app.home, '.tandro-zip', 'settings.json'), 'utf8'))

test('a folder named after the archive by default, a number when it is taken, none for one folder', async () => {
  const { page } = app
  await app.nav('解压')
  await open(join(archives, 'loose.7z'))
  assert.deepEqual(await options(page), [
    ['解压到“loose/”', true],
    ['解压到当前文件夹', false],
    ['选择位置…', false],
  ])
  await extract(join(archives, 'loose'))
  assert.equal(await readFile(join(archives, 'loose', 'b.txt'), 'utf8'), 'B')
  await extract(join(archives, 'loose (2)'))
  assert.equal(await readFile(join(archives, 'loose (2)', 'a.txt'), 'utf8'), 'A')
  await app.screenshot('extract-places')

  // A tarball of one folder: the folder itself lands beside the archive, no album/album.
  await open(join(archives, 'album.tar.gz'))
  assert.equal((await options(page))[0][0], '解压到“album/”')
  await extract(archives)
  assert.equal(await readFile(join(archives, 'album', 'p.txt'), 'utf8'), 'P')
  assert.deepEqual(app.pageErrors, [])
})

test('the current folder: straight beside the archive, and remembered', async () => {
  const { page } = app
  await open(join(archives, 'loose.7z'))
  await page.locator('.place-option', { hasText: '解压到当前文件夹' }).click()
  await page.waitForFunction(() => document.querySelector('.place-option.chosen')?.textContent.includes('当前文件夹'))
  await extract(archives)
  assert.equal(await readFile(join(archives, 'a.txt'), 'utf8'), 'A')
  assert.equal((await settings()).extract_place, 'here')
  await app.fresh()
  await app.nav('解压')
  await page.waitForFunction(() => document.querySelector('.place-option.chosen')?.textContent.includes('当前文件夹'))
})

test('a picked place: the folder is asked for at once and taken as it is', async () => {
  const { page } = app
  const out = join(work, 'picked')
  await mkdir(out)
  await open(join(archives, 'loose.7z'))
  await app.answerDialog(out)
  await page.locator('.place-option', { hasText: '选择位置…' }).click()
  await app.extractSettings()
  await page.waitForFunction((o) => document.querySelector('input[placeholder="目标文件夹"]').value === o, out)
  assert.equal(await field(page, '解压到目录').locator('input').inputValue(), out)
  await extract(out)
  assert.deepEqual((await readdir(out)).sort(), ['a.txt', 'b.txt'])
  assert.equal((await settings()).extract_place, 'choose')
  assert.deepEqual(app.pageErrors, [])
})

test('解压到“名称/” from the command line: the task runs on the page, which says when all is done', async () => {
  const dir = join(work, 'action')
  await mkdir(dir)
  await copyFile(join(archives, 'loose.7z'), join(dir, 'loose.7z'))
  const run = await startApp({ member: false, args: ['--extract-to-folder', join(dir, 'loose.7z'), join(dir, 'gone.7z')] })
  try {
    const { page } = run
    await page.locator('.launch-heading').waitFor()
    assert.equal(await page.locator('.launch-heading').innerText(), '解压到以归档命名的文件夹')
    await page.locator('.job-done .ok-box').waitFor()
    assert.equal(await page.locator('.job-done .ok-box').innerText(), '解压完成: ' + join(dir, 'loose'))
    // A file that couldn't start stays said, so the page doesn't call it all done.
    assert.equal(await page.locator('.err-box').innerText(), '找不到文件: ' + join(dir, 'gone.7z'))
    assert.equal(await page.locator('.sidebar').count(), 0)
    assert.deepEqual((await readdir(join(dir, 'loose'))).sort(), ['a.txt', 'b.txt'])
    await run.screenshot('launch-action')
    assert.deepEqual(run.pageErrors, [])
  } finally {
    await run.close()
  }
})
