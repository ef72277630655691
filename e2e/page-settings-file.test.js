// A hand-edited settings file that doesn't read, and a save that can't be stored, as the page
// shows them against the real application.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdir, readdir, readFile, rm } from 'node:fs/promises'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

let app
before(async () => {
  // One trailing comma.
  app = await startApp({ member: false, settingsText: '{\n  "theme": "dark",\n}\n' })
})
after(async () => {
  await app?.close()
})

test('settings file: a file that does not read is kept beside itself and said once', async () => {
  const { page } = app
  const notice = page.locator('.settings-notice')
  await notice.waitFor()
  const kept = (await readdir(app.runDir)).filter((n) => n.startsWith('settings.json.bad-'))
  assert.equal(kept.length, 1)
  assert.match(kept[0], /^settings\.json\.bad-\d{8}-\d{6}$/)
  assert.equal(await readFile(join(app.runDir, kept[0]), 'utf8'), '{\n  "theme": "dark",\n}\n')
  const text = await notice.locator('span').first().innerText()
  assert.match(text, /^设置文件无法读取，已保留为 .*settings\.json\.bad-\d{8}-\d{6}，已恢复默认$/)
  await app.screenshot('settings-file-kept')
  // Once: a fresh page is not told again.
  await app.fresh()
  await page.locator('.engine-ready').waitFor()
  assert.equal(await page.locator('.settings-notice').count(), 0)
  assert.deepEqual(app.pageErrors, [])
})

test('settings file: a save that fails is said beside the setting, never 已保存', async () => {
  const { page } = app
  await app.nav('设置')
  // A folder where settings.json goes: nothing can be stored.
  await rm(join(app.runDir, 'settings.json'), { force: true })
  await mkdir(join(app.runDir, 'settings.json', 'inside'), { recursive: true })
  await field(page, '界面主题').locator('select').selectOption('dark')
  const err = field(page, '界面主题').locator('.save-err')
  await err.waitFor()
  assert.match(await err.innerText(), /^无法保存设置: /)
  assert.equal(await page.locator('.saved').count(), 0)
  await app.screenshot('settings-save-failed')
  // Stored again once the place is free: the word goes and 已保存 is said.
  await rm(join(app.runDir, 'settings.json'), { recursive: true, force: true })
  await field(page, '默认线程数').locator('select').selectOption('2')
  await page.locator('.saved').waitFor()
  await field(page, '界面主题').locator('select').selectOption('system')
  await page.locator('.saved').waitFor()
  assert.equal(await err.count(), 0)
  assert.deepEqual(app.pageErrors, [])
})
