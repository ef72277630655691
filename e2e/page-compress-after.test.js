// What the Compress view does once the archive is written, against the real application and
// 7zz: the archive's test, and the sources moved to the desktop's trash after a passed test.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile, readdir, access } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

let app
let work
let trash
before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-compress-after-'))
  await mkdir(join(work, 'src', 'docs'), { recursive: true })
  await writeFile(join(work, 'src', 'docs', 'readme.txt'), '压缩后删除\n'.repeat(100))
  await writeFile(join(work, 'src', 'notes.md'), '# notes\n')
  trash = join(work, 'data')
  // The trash of this run's own desktop data folder.
  app = await startApp({ member: false, env: { XDG_DATA_HOME: trash } })
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

const exists = (p) => access(p).then(() => true, () => false)

test('delete after compress: asked once, tested, and the sources go to the trash', async () => {
  const { page } = app
  await app.nav('压缩')
  const source = join(work, 'src')
  const target = join(work, 'out.7z')
  await app.answerDialog(source)
  await page.getByRole('button', { name: '＋ 添加文件夹' }).click()
  await page.locator('.file-item .nm', { hasText: source }).last().waitFor()
  await app.answerDialog(target)
  await field(page, '目标归档').getByRole('button', { name: '浏览' }).click()
  await page.waitForFunction((t) => document.querySelector('input[placeholder="选择保存位置与文件名"]').value === t, target)

  await page.locator('label.after-check', { hasText: '压缩后删除源文件' }).locator('input').check()
  assert.equal(await page.locator('label.after-check', { hasText: '压缩后测试' }).locator('input').isChecked(), true)
  await page.getByRole('button', { name: '开始压缩' }).click()
  // The question comes before anything starts.
  await page.locator('.delete-ask').waitFor()
  assert.equal(await exists(target), false)
  await app.screenshot('compress-delete-ask')
  await page.getByRole('button', { name: '压缩并删除源文件' }).click()

  const ok = page.locator('.ok-box')
  await ok.waitFor({ timeout: 60000 })
  assert.equal(await ok.innerText(), '压缩完成并测试通过: ' + target + '，源文件已移到回收站')
  // The ratio is of what was compressed, measured before the sources went: not the archive
  // against itself.
  const took = await page.locator('.done-took').innerText()
  assert.match(took, /压缩率 \d+%/)
  assert.doesNotMatch(took, /压缩率 100%/)
  const [, from, to] = took.match(/（(.+) → (.+)）/)
  assert.notEqual(from, to)
  assert.equal(await exists(source), false)
  assert.deepEqual(await readdir(join(trash, 'Trash', 'files')), ['src'])
  const listing = execFileSync('7zz', ['l', '-slt', target], { encoding: 'utf8' })
  assert.match(listing, /Path = src[/\\]docs[/\\]readme\.txt/)
  assert.deepEqual(app.pageErrors, [])
})
