// Files handed to the program on its command line, reaching the page in the browser through
// the web shell; Home's recent archives; a drop on the browser page.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

let work
let archive
let other
before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-desktop-'))
  await mkdir(join(work, 'src', 'docs'), { recursive: true })
  await writeFile(join(work, 'src', 'docs', '说明.txt'), '桌面测试\n'.repeat(100))
  await writeFile(join(work, 'src', 'data.bin'), Buffer.alloc(20000, 7))
  await mkdir(join(work, 'archives'))
  archive = join(work, 'archives', '资料 2026.7z')
  other = join(work, 'archives', 'other.zip')
  execFileSync('7zz', ['a', '-bd', archive, 'src'], { cwd: work, stdio: 'ignore' })
  execFileSync('7zz', ['a', '-bd', '-tzip', other, 'src'], { cwd: work, stdio: 'ignore' })
})
after(async () => {
  if (work) await rm(work, { recursive: true, force: true })
})

const entryNames = (page) =>
  page.locator('.entry-list .file-item .nm').evaluateAll((rows) => rows.map((r) => r.textContent))

test('an archive on the command line opens in Extract, read, for the first page only', async () => {
  const app = await startApp({ member: false, args: [archive] })
  try {
    const { page } = app
    await page.locator('.crumb', { hasText: '解压' }).waitFor()
    await page.locator('.entry-list .file-item').first().waitFor()
    assert.equal(await page.locator('input[placeholder^="归档路径"]').inputValue(), archive)
    const names = await entryNames(page)
    // The browser opens at the archive's root, which holds the one folder.
    assert.deepEqual(names, ['src'])
    assert.equal(await page.title(), '资料 2026.7z - Tandro解压缩')
    assert.equal(await field(page, '解压到目录').locator('input').inputValue(), join(work, 'archives'))
    await app.screenshot('launch-archive')

    await app.nav('首页')
    assert.equal(await page.title(), 'Tandro解压缩')
    // The listing put it on the recent list.
    const item = page.locator('.recent-item', { hasText: '资料 2026.7z' })
    await item.waitFor()
    assert.equal(await item.locator('.folder').innerText(), join(work, 'archives'))
    assert.match(await item.locator('.when').innerText(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/)

    // A second page load gets no files.
    await page.reload()
    await page.locator('.crumb', { hasText: '首页' }).waitFor()
    await page.locator('.card', { hasText: '快速操作' }).waitFor()
    assert.equal(await page.locator('.crumb').innerText(), '首页')
    assert.deepEqual(app.pageErrors, [])
  } finally {
    await app.close()
  }
})

test('a folder, a file and a missing path go to Compress, with a message', async () => {
  const missing = join(work, 'nothing-here.txt')
  const app = await startApp({ member: false, args: ['--', join(work, 'src'), other, missing] })
  try {
    const { page } = app
    await page.locator('.crumb', { hasText: '压缩' }).waitFor()
    await page.locator('.file-item .nm').first().waitFor()
    const sources = await page.locator('.file-item .nm').evaluateAll((rows) => rows.map((r) => r.textContent))
    assert.deepEqual(sources, [join(work, 'src'), other])
    assert.equal(await page.locator('.launch-notice').innerText(), '找不到文件: ' + missing + '\n✕')
    assert.equal(await page.title(), 'Tandro解压缩')
    await app.screenshot('launch-compress')
  } finally {
    await app.close()
  }
})

test('recent archives: read ones are listed newest first, open on a click, go when removed or gone', async () => {
  const app = await startApp({ member: false })
  try {
    const { page } = app
    const names = () => page.locator('.recent-item .name').evaluateAll((rows) => rows.map((r) => r.textContent))
    await page.locator('.card', { hasText: '最近使用' }).waitFor()
    assert.equal(await page.locator('.recent').innerText(), '最近使用\n暂无最近使用的归档')

    for (const path of [archive, other]) {
      // Through Home, so Extract comes up empty and the entries waited for are this archive's.
      await app.nav('首页')
      await app.nav('解压')
      await app.answerDialog([path])
      await page.locator('.card', { hasText: '选择归档' }).getByRole('button', { name: '浏览' }).click()
      await page.locator('.entry-list .file-item').first().waitFor()
    }
    await app.nav('首页')
    await page.locator('.recent-item').nth(1).waitFor()
    assert.deepEqual(await names(), ['other.zip', '资料 2026.7z'])
    await app.screenshot('recent-archives')

    await page.locator('.recent-item .open', { hasText: '资料 2026.7z' }).click()
    await page.locator('.crumb', { hasText: '解压' }).waitFor()
    await page.locator('.entry-list .file-item').first().waitFor()
    assert.equal(await page.locator('input[placeholder^="归档路径"]').inputValue(), archive)
    assert.equal(await page.title(), '资料 2026.7z - Tandro解压缩')

    await app.nav('首页')
    await page.locator('.recent-item').nth(1).waitFor()
    assert.deepEqual(await names(), ['资料 2026.7z', 'other.zip'])
    await page.locator('.recent-item', { hasText: 'other.zip' }).locator('.del').click()
    await page.waitForFunction(() => document.querySelectorAll('.recent-item').length === 1)
    assert.deepEqual(await names(), ['资料 2026.7z'])

    // A file that is gone leaves the list.
    await rm(archive)
    await app.nav('设置')
    await app.nav('首页')
    await page.locator('.recent', { hasText: '暂无最近使用的归档' }).waitFor()
    assert.deepEqual(app.pageErrors, [])
  } finally {
    await app.close()
    execFileSync('7zz', ['a', '-bd', archive, 'src'], { cwd: work, stdio: 'ignore' })
  }
})

test('a file dropped on the browser page is refused with a hint, and the page stays', async () => {
  const app = await startApp({ member: false })
  try {
    const { page } = app
    await page.locator('.card', { hasText: '快速操作' }).waitFor()
    const url = page.url()
    const dataTransfer = await page.evaluateHandle(() => {
      const dt = new DataTransfer()
      dt.items.add(new File(['x'], 'a.7z'))
      return dt
    })
    await page.dispatchEvent('.content', 'dragover', { dataTransfer })
    await page.dispatchEvent('.content', 'drop', { dataTransfer })
    await page.locator('.launch-notice').waitFor()
    assert.equal(
      await page.locator('.launch-notice span').first().innerText(),
      '浏览器不提供拖入文件的位置：请在“压缩”中点击“添加文件”，或在“解压”中点击“浏览”，在弹出的选择窗口中选中它们',
    )
    assert.equal(page.url(), url)
    assert.equal(await page.locator('.crumb').innerText(), '首页')
  } finally {
    await app.close()
  }
})
