// The page's own file chooser, in the web shell without file dialogs (a machine without a
// display): a folder compressed, an archive opened from Home and extracted to a folder, every
// place chosen in the page. And the chooser as it looks, at two sizes in both themes.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdir, writeFile, readFile, symlink } from 'node:fs/promises'
import { join } from 'node:path'
import { startApp, field, hostPath, WINE } from './page-harness.js'

let app
let proj // a folder of the user's, below home
before(async () => {
  app = await startApp({ member: false, dialogs: false })
  proj = join(app.home, '项目')
  await mkdir(join(proj, 'src', 'docs'), { recursive: true })
  await writeFile(join(proj, 'src', 'docs', 'readme.txt'), '页面里选的\n'.repeat(200))
  await writeFile(join(proj, 'src', 'notes.md'), '# notes\n')
  await writeFile(join(proj, '说明.txt'), 'not an archive')
  await writeFile(join(proj, '.hidden-file'), 'x')
  await mkdir(join(proj, 'dest'))
  await symlink('/tmp', join(proj, 'to-tmp'))
})
after(async () => {
  await app?.close()
})

const chooser = () => app.page.locator('.chooser')
const row = (name) => chooser().locator('.chooser-row[data-row]', { has: app.page.locator('.one-line', { hasText: name }) })
const rowNames = () => chooser().locator('.chooser-row[data-row] .one-line').allInnerTexts()

// Into a folder of the chooser by a double click on it.
async function enter(name) {
  await row(name).first().dblclick()
  await chooser().locator('.chooser-crumb.last', { hasText: name }).waitFor()
}

// To a folder by typing its path, as a user who knows it does.
async function goTo(folder) {
  await chooser().locator('.chooser-list').press('/')
  await chooser().locator('.chooser-path').fill(hostPath(folder))
  await chooser().locator('.chooser-path').press('Enter')
  await chooser().locator('.chooser-crumb.last', { hasText: folder.split('/').pop() }).waitFor()
}

test('a folder chosen in the page is compressed to a place chosen in the page', async () => {
  const { page } = app
  await app.nav('压缩')
  await page.getByRole('button', { name: '＋ 添加文件夹' }).click()
  await chooser().waitFor()
  assert.equal(await chooser().locator('h3').innerText(), '选择文件夹')
  // it starts at home (under Wine the prefix's own user folder, whatever the test's home is)
  if (WINE) await goTo(proj)
  else {
    await chooser().locator('.chooser-crumb.last', { hasText: app.home.split('/').pop() }).waitFor()
    await enter('项目')
  }
  // hidden files only when asked; a link is told as one (Wine shows the system's links as folders)
  assert.equal((await rowNames()).includes('.hidden-file'), false)
  if (!WINE) assert.equal(await row('to-tmp').locator('.tag').innerText(), '链接')
  await row('src').click()
  await chooser().getByRole('button', { name: '选择文件夹' }).click()
  await chooser().waitFor({ state: 'detached' })
  await page.locator('.file-item .nm', { hasText: hostPath(join(proj, 'src')) }).waitFor()

  // the target proposed beside the source; the save chooser starts in its folder
  await field(page, '目标归档').getByRole('button', { name: '浏览' }).click()
  await chooser().locator('.chooser-crumb.last', { hasText: '项目' }).waitFor()
  const name = chooser().locator('#chooser-name')
  assert.equal(await name.inputValue(), 'src.7z')
  await name.fill('页面.7z')
  await name.press('Enter')
  await chooser().waitFor({ state: 'detached' })
  const target = join(proj, '页面.7z')
  assert.equal(await page.locator('input[placeholder="选择保存位置与文件名"]').inputValue(), hostPath(target))

  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.ok-box').waitFor({ timeout: 60000 })
  assert.equal(await page.locator('.ok-box').innerText(), '压缩完成: ' + hostPath(target))
  const listed = execFileSync('7zz', ['l', '-ba', '-slt', target], { encoding: 'utf8' })
  assert.match(listed, /^Path = src[/\\]docs[/\\]readme\.txt$/m)
  assert.deepEqual(app.pageErrors, [])
})

test('Home opens an archive chosen in the page; it is extracted to a folder chosen in the page', async () => {
  const { page } = app
  await app.nav('首页')
  await page.locator('.quick-name', { hasText: '打开归档' }).click()
  await chooser().waitFor()
  assert.equal(await chooser().locator('h3').innerText(), '选择归档文件')
  // a path typed, then the keyboard: only archives and folders are shown
  await goTo(proj)
  const path = chooser().locator('.chooser-path')
  assert.deepEqual(await rowNames(), ['dest', 'src', 'to-tmp', '页面.7z'])
  await chooser().locator('.chooser-list').focus()
  await chooser().locator('.chooser-list').press('End')
  await chooser().locator('.chooser-list').press('Enter')
  await chooser().waitFor({ state: 'detached' })
  await page.locator('.crumb', { hasText: '解压' }).waitFor()
  await page.locator('.entry-list .file-item', { hasText: 'src' }).waitFor()

  await app.extractSettings()
  await field(page, '解压到目录').getByRole('button', { name: '浏览' }).click()
  await chooser().waitFor()
  await chooser().locator('.chooser-crumb.last', { hasText: '项目' }).waitFor()
  // a folder that can't be read is said in words, and the chooser stays where it was
  await chooser().getByRole('button', { name: '✎' }).click()
  await path.fill(hostPath(join(proj, 'nowhere')))
  await path.press('Enter')
  assert.equal(await chooser().locator('.chooser-error').innerText(), '不存在：' + hostPath(join(proj, 'nowhere')))
  await path.press('Escape')
  await row('dest').click()
  await chooser().getByRole('button', { name: '选择文件夹' }).click()
  await chooser().waitFor({ state: 'detached' })
  const out = join(proj, 'dest')
  assert.equal(await page.locator('input[placeholder="目标文件夹"]').inputValue(), hostPath(out))
  await page.getByRole('button', { name: '解压', exact: true }).click()
  await page.locator('.ok-box', { hasText: '解压完成: ' }).waitFor({ timeout: 60000 })
  assert.equal(await readFile(join(out, 'src', 'docs', 'readme.txt'), 'utf8'), '页面里选的\n'.repeat(200))
  assert.deepEqual(app.pageErrors, [])
})

test('a drop in the browser says what to do instead', async () => {
  const { page } = app
  await app.nav('压缩')
  await page.evaluate(() => {
    const data = new DataTransfer()
    data.items.add(new File(['x'], 'dropped.txt'))
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }))
  })
  await page.locator('.launch-notice', { hasText: '添加文件' }).waitFor()
  assert.match(await page.locator('.launch-notice').innerText(), /浏览器不提供拖入文件的位置/)
})

test('the chooser at two sizes in both themes', async () => {
  const { page } = app
  await app.nav('压缩')
  // Pictures of the end state: no button caught half way through its fade.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' })
  for (const [width, height] of [
    [1280, 800],
    [1024, 640],
  ]) {
    await page.setViewportSize({ width, height })
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme)
      await page.getByRole('button', { name: '＋ 添加文件', exact: true }).click()
      await chooser().waitFor()
      await goTo(join(proj, 'src'))
      await row('notes.md').click()
      assert.equal(await chooser().getByRole('button', { name: '打开' }).isEnabled(), true)
      // nothing of the chooser is cut off: its buttons are inside the window
      const box = await chooser().boundingBox()
      assert.ok(box.y >= 0 && box.y + box.height <= height && box.x + box.width <= width, JSON.stringify(box))
      await app.screenshot(`chooser-open-${width}x${height}-${theme}`)
      await chooser().getByRole('button', { name: '取消' }).click()
      await field(page, '目标归档').getByRole('button', { name: '浏览' }).click()
      await chooser().locator('.chooser-crumb.last', { hasText: '项目' }).waitFor()
      await row('页面.7z').click()
      await chooser().getByRole('button', { name: '保存' }).click()
      await chooser().locator('.chooser-replace').waitFor()
      await app.screenshot(`chooser-save-${width}x${height}-${theme}`)
      await chooser().getByRole('button', { name: '取消' }).click()
      await chooser().waitFor({ state: 'detached' })
    }
  }
  assert.deepEqual(app.pageErrors, [])
})
