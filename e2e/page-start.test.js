// The page at start and the Settings view's engine check, against the real application.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

let app
before(async () => {
  app = await startApp()
})
after(async () => {
  await app?.close()
})

test('start: sidebar, crumb, member chip, the ways in and the engine ready', async () => {
  const { page } = app
  await page.locator('.engine-ready').waitFor()
  const navs = await page.locator('.nav-item').allInnerTexts()
  assert.deepEqual(
    navs.map((t) => t.replace(/\s+/g, ' ').trim()),
    ['🏠 首页', '📦 压缩', '📂 解压', '⚙️ 任务', '👑 会员中心', '🛠 设置'],
  )
  assert.match(await page.locator('.nav-item.active').innerText(), /首页/)
  assert.equal(await page.locator('.nav-item.active').count(), 1)
  assert.equal(await page.locator('.crumb').innerText(), '首页')
  assert.equal((await page.locator('.member-chip').innerText()).trim(), '未登录 · 点击登录/注册')
  assert.equal(await page.locator('.logo .name').innerText(), 'Tandro解压缩')
  assert.deepEqual(await page.locator('.quick-name').allInnerTexts(), ['压缩', '解压', '打开归档'])
  assert.equal(await page.locator('.recent h3').innerText(), '最近使用')
  assert.equal(await page.locator('.err-box').count(), 0)
  await app.screenshot('home')
  assert.deepEqual(app.pageErrors, [])
})

test('settings: the engine check, then an engine folder without the archiver', async () => {
  const { page } = app
  await app.nav('设置')
  const dirInput = page.locator('.field', { has: page.locator('label.lbl', { hasText: '7z 引擎目录（需 7-Zip 版 7zz）' }) }).locator('input')
  await page.getByRole('button', { name: '检测引擎', exact: true }).click()
  const ok = page.locator('.ok-box')
  await ok.waitFor()
  assert.match(await ok.locator('div').first().innerText(), /^✔ 引擎正常：7-Zip/)
  assert.match(await ok.innerText(), /位置：.*7zz/)
  assert.match(await ok.innerText(), /编解码器：.*LZMA2/)
  assert.match(await ok.innerText(), /加密：.*AES/)
  assert.equal(await field(page, '统一会员后端（/soft/v1）').locator('input').inputValue(), app.memberUrl)
  await app.screenshot('settings')

  const empty = await mkdtemp(join(tmpdir(), 'tdr-e2e-noengine-'))
  try {
    await dirInput.fill(empty)
    await page.getByRole('button', { name: '检测引擎', exact: true }).click()
    const err = page.locator('.err-box')
    await err.waitFor()
    assert.equal(await err.innerText(), '引擎目录缺少 7zz: ' + empty)
    assert.equal(await ok.count(), 0)
    await app.screenshot('settings-missing-engine')
    await app.nav('首页')
    assert.equal(
      (await page.locator('.err-box').innerText()).trim(),
      '⚠ 未找到 7z 引擎：请先到「设置」配置 engine 目录（含 7zz，需 7-Zip 版本）。',
    )
    assert.equal(await page.locator('.engine-ready').count(), 0)
    await app.screenshot('home-missing-engine')
  } finally {
    await rm(empty, { recursive: true, force: true })
  }
  assert.deepEqual(app.pageErrors, [])
})
