// The Member view and the member chip against the application and the local member service.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startApp, field } from './page-harness.js'

let app
before(async () => {
  app = await startApp()
})
after(async () => {
  await app?.close()
})

test('register, a duplicate registration, log in and log out', async () => {
  const { page } = app
  const chip = page.locator('.member-chip')
  await chip.click()
  await page.locator('.crumb', { hasText: '会员中心' }).waitFor()
  await page.locator('.card h3', { hasText: 'Tandro统一会员登录' }).waitFor()
  assert.match(await page.locator('.card .muted').innerText(), /登录状态使用 .+ 加密保存在本机。$/)
  assert.doesNotMatch(await page.locator('.card .muted').innerText(), /DPAPI/)
  await app.screenshot('member')

  const account = 'e2e_' + Date.now()
  await field(page, '账号').locator('input').fill(account)
  await field(page, /^密码$/).locator('input').fill('pass-1234')
  await page.getByRole('button', { name: '注册新账号' }).click()
  await page.locator('.ok-box', { hasText: '注册成功，请直接登录' }).waitFor()
  assert.equal(await page.locator('.err-box').count(), 0)

  await page.getByRole('button', { name: '注册新账号' }).click()
  const err = page.locator('.err-box')
  await err.waitFor()
  assert.ok((await err.innerText()).length > 0)
  assert.notEqual(await err.innerText(), '请输入账号与密码')
  await app.screenshot('member-duplicate')

  // Enter in the password field logs in.
  await field(page, /^密码$/).locator('input').press('Enter')
  await page.locator('.card h3', { hasText: account }).waitFor()
  await page.locator('.ok-box', { hasText: '登录成功' }).waitFor()
  await page.locator('.member-chip', { hasText: account }).waitFor()
  assert.equal((await chip.innerText()).trim(), account)
  await app.screenshot('member-logged-in')

  await page.getByRole('button', { name: '退出登录' }).click()
  await page.locator('.ok-box', { hasText: '已退出登录' }).waitFor()
  await page.locator('.card h3', { hasText: 'Tandro统一会员登录' }).waitFor()
  await page.locator('.member-chip', { hasText: '未登录 · 点击登录/注册' }).waitFor()
  assert.equal(await field(page, '账号').locator('input').inputValue(), account)
  assert.equal(await field(page, /^密码$/).locator('input').inputValue(), '')
  assert.deepEqual(app.pageErrors, [])
})

test('a wrong password is refused with the service’s message', async () => {
  const { page } = app
  await field(page, '账号').locator('input').fill('nobody_' + Date.now())
  await field(page, /^密码$/).locator('input').fill('nope')
  await page.getByRole('button', { name: '登录', exact: true }).click()
  const err = page.locator('.err-box')
  await err.waitFor()
  assert.match(await err.innerText(), /\S/)
  assert.equal(await page.locator('.card h3', { hasText: 'Tandro统一会员登录' }).count(), 1)
  assert.deepEqual(app.pageErrors, [])
})
