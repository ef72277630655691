// The Windows web shell's command line under Wine (with TDR_E2E_WINE=1): Chinese names and an
// emoji reach the page whole, read from the wide command line rather than the ANSI code page.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdir, rm, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { BUILD, WINE, startApp } from './page-harness.js'

test('--compress with Chinese and emoji paths lists them in Compress', { skip: !WINE && 'Windows build only' }, async () => {
  const driveC = join(process.env.WINEPREFIX || join(BUILD, 'wineprefix'), 'drive_c')
  const top = join(driveC, '测试 数据')
  await mkdir(join(top, '源文件夹 😀'), { recursive: true })
  await writeFile(join(top, '源文件夹 😀', '说明.txt'), '宽参数\n')
  const folder = 'C:\\测试 数据\\源文件夹 😀'
  const missing = 'C:\\测试 数据\\不在这里 🚫.txt'
  const app = await startApp({ member: false, args: ['--compress', folder, missing] })
  try {
    const { page } = app
    await page.locator('.crumb', { hasText: '压缩' }).waitFor()
    await page.locator('.file-item .nm').first().waitFor()
    const sources = await page.locator('.file-item .nm').evaluateAll((rows) => rows.map((r) => r.textContent))
    assert.deepEqual(sources, [folder])
    assert.equal(await page.locator('.launch-notice').innerText(), '找不到文件: ' + missing + '\n✕')
  } finally {
    await app.close()
    await rm(top, { recursive: true, force: true })
  }
})
