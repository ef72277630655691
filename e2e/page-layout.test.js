// Every view at the two window sizes people use most, light and dark: nothing runs past its card
// or makes the page scroll sideways, and a picture of each is kept (build/screenshots).
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

let app
let work
// A folder deep enough that its trail would wrap over many lines.
const DEEP = ['项目资料', '二〇二六年度', '季度报告与附件', '第三季度', '财务部门', '原始凭证扫描件', '供应商往来']

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-layout-'))
  const deep = join(work, 'src', ...DEEP)
  await mkdir(deep, { recursive: true })
  for (let i = 0; i < 6; i++) await writeFile(join(deep, `凭证-${i}-一个相当长的文件名用来看列宽.txt`), 'x'.repeat(1000 * (i + 1)))
  await writeFile(join(work, 'src', 'readme.txt'), 'readme\n'.repeat(50))
  await mkdir(join(work, 'archives'))
  execFileSync('7zz', ['a', '-bd', join(work, 'archives', 'deep.7z'), 'src'], { cwd: work, stdio: 'ignore' })
  app = await startApp({ member: true })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

const SIZES = [
  [1024, 640],
  [1280, 800],
]

// What runs past its card, and whether the page scrolls sideways: [] when everything fits.
function overflowing(page) {
  return page.evaluate(() => {
    const out = []
    const doc = document.scrollingElement
    if (doc.scrollWidth > doc.clientWidth + 1) out.push(`page ${doc.scrollWidth} > ${doc.clientWidth}`)
    // Inside each card's padding: what reaches past it sits on the card's edge or beyond.
    for (const card of document.querySelectorAll('.card')) {
      const box = card.getBoundingClientRect()
      const inner = box.right - parseFloat(getComputedStyle(card).paddingRight) + 1
      if (card.scrollWidth > card.clientWidth + 1) out.push(`${card.className} scrolls ${card.scrollWidth} > ${card.clientWidth}`)
      for (const el of card.querySelectorAll('button, input, select, table, .row, .tag, .trail-part')) {
        const r = el.getBoundingClientRect()
        if (r.width > 0 && r.right > inner)
          out.push(`${el.tagName}.${el.className} ${Math.round(r.right)} > ${Math.round(inner)}: ${el.textContent.trim().slice(0, 20)}`)
      }
    }
    return out
  })
}

// Each view in its state: a picture per size and theme, and the check that it fits.
async function everyLook(name, ready = async () => {}) {
  const { page } = app
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height })
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme)
      // the colours change over a moment: the picture waits for them
      await page.waitForTimeout(300)
      await ready()
      assert.deepEqual(await overflowing(page), [], `${name} ${width}x${height} ${theme}`)
      await app.screenshot(`layout-${name}-${width}x${height}-${theme}`)
    }
  }
}

test('every view fits at 1024×640 and 1280×800, light and dark', async () => {
  const { page } = app
  await page.locator('.engine-ready').waitFor()
  await everyLook('home')

  await app.nav('压缩')
  await app.answerDialog(join(work, 'src'))
  await page.getByRole('button', { name: '＋ 添加文件夹', exact: true }).click()
  await page.locator('.file-item').first().waitFor()
  await field(page, /^密码$/).locator('input').first().fill('pw')
  await everyLook('compress')
  await field(page, /^密码$/).locator('input').first().fill('')
  // Started in the short window from the top of the view: the result comes into view.
  await page.setViewportSize({ width: 1024, height: 640 })
  await page.locator('.card').first().evaluate((e) => e.scrollIntoView())
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.job-done').waitFor({ timeout: 60000 })
  const inView = (l) => l.evaluate((e) => e.getBoundingClientRect().bottom <= innerHeight && e.getBoundingClientRect().top >= 0)
  assert.equal(await inView(page.locator('.job-done')), true)
  await everyLook('compress-done')

  await app.nav('解压')
  const input = page.locator('input[placeholder^="归档路径"]')
  await input.fill(join(work, 'archives', 'deep.7z'))
  await input.press('Enter')
  await page.locator('.entry-list .file-item').first().waitFor()
  for (const part of ['src', ...DEEP]) {
    await page.locator('.entry-list .file-item', { hasText: part }).first().dblclick()
    await page.locator('.trail-part.here', { hasText: part }).waitFor()
  }
  // the trail of a deep folder stays on one or two lines
  const trailHeight = await page.locator('.trail-part.here').evaluate((e) => e.parentElement.getBoundingClientRect().height)
  assert.ok(trailHeight < 70, `trail ${trailHeight}px high`)
  await everyLook('extract-deep')
  // Two rows chosen: the menu's 重命名 doesn't apply, and looks it.
  await page.locator('.entry-list .file-item').nth(0).click()
  await page.locator('.entry-list .file-item').nth(1).click({ modifiers: ['Control'] })
  await page.locator('.entry-list .file-item').nth(1).click({ button: 'right' })
  const rename = page.locator('.row-menu-item', { hasText: '重命名' })
  assert.equal(await rename.isDisabled(), true)
  const look = (l) => l.evaluate((e) => [getComputedStyle(e).opacity, getComputedStyle(e).color].join(' '))
  assert.notEqual(await look(rename), await look(page.locator('.row-menu-item', { hasText: '复制路径' })))
  await everyLook('extract-menu')
  await page.keyboard.press('Escape')

  await page.setViewportSize({ width: 1024, height: 640 })
  await page.locator('.card').first().evaluate((e) => e.scrollIntoView())
  await page.getByRole('button', { name: '计算校验值' }).click()
  await page.locator('.hash-card').waitFor({ timeout: 60000 })
  assert.equal(await inView(page.locator('.hash-card')), true)
  await everyLook('extract-hashes')

  // The question about files already there: keeping them is the default, replacing them is not.
  await page.setViewportSize({ width: 1024, height: 640 })
  await page.locator('.place-option', { hasText: '解压到当前文件夹' }).click()
  execFileSync('7zz', ['x', '-bd', '-y', `-o${join(work, 'archives')}`, join(work, 'archives', 'deep.7z')], { stdio: 'ignore' })
  await page.getByRole('button', { name: '解压', exact: true }).click()
  await page.locator('.conflict-ask').waitFor()
  assert.equal(await inView(page.locator('.conflict-ask')), true)
  assert.equal(await page.locator('.conflict-ask .btn.primary').innerText(), '跳过')
  assert.equal(await page.locator('.conflict-ask .btn', { hasText: '覆盖' }).getAttribute('class'), 'btn danger')
  await everyLook('extract-question')
  await page.setViewportSize({ width: 1024, height: 640 })
  await page.locator('.conflict-ask .btn.primary').click()
  await page.locator('.ok-box, .job-done').first().waitFor({ timeout: 60000 })
  assert.equal(await inView(page.locator('.ok-box, .job-done').first()), true)
  assert.match(await page.locator('.job-done, .ok-box').first().innerText(), /未写入任何文件/)
  await everyLook('extract-skipped')

  await app.nav('任务')
  await page.locator('table.grid tbody tr').first().waitFor()
  await everyLook('tasks')
  await app.nav('设置')
  await everyLook('settings')
  await app.nav('会员中心')
  await everyLook('member')
  assert.deepEqual(app.pageErrors, [])
})
