// Changing an archive in place from the Extract view's browser against the real application and
// 7zz: add into a folder, rename, a new folder, delete (asked first), and a file opened from the
// archive, edited and put back through the question in the corner.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile, readFile, chmod } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp } from './page-harness.js'

let app
let work
let archive

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-edit-'))
  const files = { 'docs/说明.txt': '说明\n', 'top.txt': 'top\n' }
  for (const [path, text] of Object.entries(files)) {
    await mkdir(join(work, 'src', path, '..'), { recursive: true })
    await writeFile(join(work, 'src', path), text)
  }
  await writeFile(join(work, 'new.txt'), 'new\n')
  archive = join(work, 'a.zip')
  execFileSync('7zz', ['a', '-bd', '-tzip', archive, ...Object.keys(files)], { cwd: join(work, 'src'), stdio: 'ignore' })
  // The desktop's opener: records the file it was given instead of opening it.
  await mkdir(join(work, 'bin'))
  await writeFile(join(work, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${join(work, 'opened')}'\n`)
  await chmod(join(work, 'bin', 'xdg-open'), 0o755)
  await mkdir(join(work, 'runtime'), { mode: 0o700 })
  app = await startApp({
    member: false,
    env: { PATH: `${join(work, 'bin')}:${process.env.PATH}`, XDG_RUNTIME_DIR: join(work, 'runtime') },
  })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

const inArchive = () =>
  execFileSync('7zz', ['l', '-slt', '-ba', archive], { encoding: 'utf8' })
    .split('\n')
    .filter((l) => l.startsWith('Path = '))
    .map((l) => l.slice(7))
    .sort()

// What the page shows after a change settles once it has read the archive again: the rows
// asked for, or what is shown when the time is up.
async function settled(get, want, ms = 10000) {
  const deadline = Date.now() + ms
  let got
  do {
    got = await get()
    if (JSON.stringify(got) === JSON.stringify(want)) break
    await new Promise((r) => setTimeout(r, 50))
  } while (Date.now() < deadline)
  return got
}

async function until(check) {
  for (;;) {
    const v = await check()
    if (v) return v
    await new Promise((r) => setTimeout(r, 50))
  }
}

test('add, rename, new folder and delete in the browser change the archive and keep the folder shown', async () => {
  const { page } = app
  const names = () => page.locator('.entry-list .file-item .nm').allInnerTexts()
  const row = (name) => page.locator('.entry-list .file-item', { has: page.locator('.nm', { hasText: new RegExp(`^${name}$`) }) })
  const said = (text) => page.locator('.ok-box', { hasText: text }).waitFor()
  await app.nav('解压')
  await app.answerDialog([archive])
  await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
  await row('docs').waitFor()
  await app.screenshot('browser-edit-tools')

  await row('docs').dblclick()
  await page.locator('.trail-part.here', { hasText: 'docs' }).waitFor()
  await app.answerDialog([join(work, 'new.txt')])
  await page.locator('.browser-tools').getByRole('button', { name: '添加文件', exact: true }).click()
  await said('已添加 1 项到 docs')
  await row('new.txt').waitFor()
  await page.locator('.trail-part.here', { hasText: 'docs' }).waitFor()
  assert.ok(inArchive().includes('docs/new.txt'))

  await row('new.txt').click()
  await page.keyboard.press('F2')
  await page.locator('.rename-input').fill('改名.txt')
  await page.keyboard.press('Enter')
  await said('已重命名为: 改名.txt')
  await row('改名.txt').waitFor()

  await page.locator('.browser-tools').getByRole('button', { name: '新建文件夹' }).click()
  await page.locator('.new-folder-name').fill('空')
  await app.screenshot('browser-edit-new-folder')
  await page.keyboard.press('Enter')
  await said('已新建文件夹: 空')
  await row('空').waitFor()

  await row('改名.txt').click()
  await page.keyboard.press('Delete')
  await page.locator('.edit-ask', { hasText: '删除选中的 1 项？' }).waitFor()
  await page.locator('.edit-ask').getByRole('button', { name: '删除' }).click()
  await said('已删除 1 项')
  assert.deepEqual(await settled(names, ['空', '说明.txt']), ['空', '说明.txt'])
  assert.deepEqual(inArchive(), ['docs', 'docs/空', 'docs/说明.txt', 'top.txt'])
  assert.deepEqual(app.pageErrors, [])
})

test('a file opened from the archive and saved is asked about, and 更新 puts it back', async () => {
  const { page } = app
  const row = (name) => page.locator('.entry-list .file-item', { has: page.locator('.nm', { hasText: new RegExp(`^${name}$`) }) })
  await page.locator('.trail-part', { hasText: '根目录' }).click()
  await row('top.txt').dblclick()
  await page.locator('.ok-box', { hasText: '已打开: top.txt（保存修改后可更新到归档）' }).waitFor()
  const copy = await until(() => readFile(join(work, 'opened'), 'utf8').catch(() => ''))
  await writeFile(copy, 'edited in place\n')
  const ask = page.locator('.edited-file', { hasText: '“top.txt”已修改，更新到归档？' })
  await ask.waitFor()
  await app.screenshot('edited-file-prompt')
  await ask.getByRole('button', { name: '更新' }).click()
  await ask.waitFor({ state: 'detached' })
  const content = await until(() => {
    const text = execFileSync('7zz', ['x', '-so', archive, 'top.txt'], { encoding: 'utf8' })
    return text === 'edited in place\n' ? text : ''
  })
  assert.equal(content, 'edited in place\n')
  assert.deepEqual(app.pageErrors, [])
})
