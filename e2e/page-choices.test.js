// The Compress view offers only what the real engine and the stream programs write, and a
// password only where the format encrypts.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

let app
let work
before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-choices-'))
  await writeFile(join(work, 'notes.txt'), 'notes\n'.repeat(100))
  app = await startApp({ member: false })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

// The values of a select's options that can't be chosen, each checked for its mark.
async function closedOptions(select) {
  const options = await select.locator('option').evaluateAll((os) =>
    os.map((o) => ({ value: o.value, text: o.textContent.trim(), disabled: o.disabled })),
  )
  for (const o of options) assert.equal(/（(当前引擎不支持|需要安装 [a-z0-9]+)）$/.test(o.text), o.disabled, o.text)
  return options.filter((o) => o.disabled).map((o) => o.value)
}

test('Debian’s 7zz and its stream programs: only what they make is listed, the ZS engine’s more in one line, and only 7z and zip take a password', async () => {
  const { page } = app
  await page.locator('.engine-ready').waitFor()
  assert.match(await page.locator('.logo .sub').innerText(), /^7-Zip \d+\.\d+ 引擎$/)
  await app.nav('压缩')
  const format = field(page, '归档格式').locator('select')
  // zstd, brotli and lz4 are installed with the project (scripts/setup).
  await page.locator('.zs-offer').waitFor()
  assert.match(await page.locator('.zs-offer').innerText(), /^7-Zip ZS 引擎另可制作：lz5、lizard 单文件流，以及 7z 的 Zstandard/)
  assert.deepEqual(await closedOptions(format), [])
  assert.deepEqual(await format.locator('option').evaluateAll((os) => os.map((o) => o.value)), [
    '7z', 'zip', 'tar', 'zst', 'br', 'lz4', 'gzip', 'bzip2', 'xz',
  ])
  const methods = field(page, '压缩算法').locator('select')
  assert.deepEqual(await closedOptions(methods), [])
  assert.deepEqual(await methods.locator('option').evaluateAll((os) => os.map((o) => o.value)), [
    'LZMA2', 'PPMd', 'Deflate', 'Copy',
  ])
  await field(page, /^密码$/).locator('input').first().fill('pw')
  // Only the ciphers the engine has are listed at all: 7z's own.
  const ciphers = field(page, '加密算法').locator('select')
  assert.deepEqual(await closedOptions(ciphers), [])
  assert.deepEqual(await ciphers.locator('option').evaluateAll((os) => os.map((o) => o.value)), ['7zAES'])
  // Shown as a list, so the picture shows the marked formats.
  await format.evaluate((s) => (s.size = 9))
  await app.screenshot('compress-choices')
  await format.evaluate((s) => (s.size = 0))

  // A format that isn't listed can't be chosen at all.
  await assert.rejects(format.selectOption('lz5', { timeout: 1000 }))
  assert.equal(await format.inputValue(), '7z')

  await format.selectOption('tar')
  const password = field(page, /^密码$/).locator('input').first()
  assert.equal(await password.isDisabled(), true)
  assert.equal(await password.inputValue(), '')
  assert.equal(await page.locator('.enc-note').innerText(), 'tar 格式不支持加密，需要密码请改用 7z 或 zip')
  await app.screenshot('compress-choices-tar')

  await app.answerDialog(join(work, 'notes.txt'))
  await page.getByRole('button', { name: '＋ 添加文件', exact: true }).click()
  await field(page, '目标归档').locator('input').fill(join(work, 'notes.tar'))
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.ok-box').waitFor({ timeout: 60000 })
  assert.match(execFileSync('7zz', ['l', join(work, 'notes.tar')], { encoding: 'utf8' }), /notes\.txt/)

  await format.selectOption('zip')
  assert.equal(await password.isDisabled(), false)
  assert.equal(await page.locator('.enc-note').count(), 0)
  assert.deepEqual(app.pageErrors, [])
})
