// The Compress and Tasks views against the real application and 7zz.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { mkdtemp, rm, mkdir, writeFile } from 'node:fs/promises'
import { randomBytes } from 'node:crypto'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, field } from './page-harness.js'

let app
let work
before(async () => {
  work = await mkdtemp(join(tmpdir(), 'tdr-e2e-compress-'))
  await mkdir(join(work, 'src', 'docs'), { recursive: true })
  await writeFile(join(work, 'src', 'docs', 'readme.txt'), '压缩测试\n'.repeat(1000))
  await writeFile(join(work, 'src', 'notes.md'), '# notes\n')
  // Incompressible data keeps the job running for a moment, so its progress card shows.
  await writeFile(join(work, 'src', 'random.bin'), randomBytes(24 << 20))
  await mkdir(join(work, 'huge'))
  execFileSync('sh', ['-c', `head -c 200M /dev/urandom > '${join(work, 'huge', 'big.bin')}'`])
  app = await startApp()
})
after(async () => {
  await app?.close()
  if (work) await rm(work, { recursive: true, force: true })
})

async function chooseSourceAndTarget(folder, target) {
  const { page } = app
  // The view keeps its sources while the program runs: each test starts from an empty list.
  while ((await page.locator('.file-item .del').count()) > 0) await page.locator('.file-item .del').first().click()
  await app.answerDialog(folder)
  await page.getByRole('button', { name: '＋ 添加文件夹' }).click()
  await page.locator('.file-item .nm', { hasText: folder }).last().waitFor()
  await app.answerDialog(target)
  await field(page, '目标归档').getByRole('button', { name: '浏览' }).click()
  await page.waitForFunction((t) => document.querySelector('input[placeholder="选择保存位置与文件名"]').value === t, target)
}

test('compress a folder to 7z with a password and encrypted file names', async () => {
  const { page } = app
  await app.nav('压缩')
  const target = join(work, 'out.7z')
  await chooseSourceAndTarget(join(work, 'src'), target)
  assert.equal((await page.locator('.row .muted').first().innerText()).trim(), '已选 1 项')
  await field(page, /^密码$/).locator('input').first().fill('s3cret-密码')
  await field(page, '确认密码').locator('input').fill('s3cret-密码')
  await field(page, '加密文件名').locator('.switch').click()
  assert.equal(await page.locator('.switch input').isChecked(), true)
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.card h3', { hasText: '任务进度' }).waitFor()
  await page.locator('.progress-wrap .progress').waitFor()
  assert.match((await page.locator('.progress-wrap > .pct').innerText()).trim(), /^\d+%$/)
  await app.screenshot('compress-progress')
  const ok = page.locator('.ok-box')
  await ok.waitFor({ timeout: 120000 })
  assert.equal(await ok.innerText(), '压缩完成: ' + target)
  assert.equal(await page.locator('.card h3', { hasText: '任务进度' }).count(), 0)
  await app.screenshot('compress')

  // The names are encrypted: without the password the archive can't even be listed.
  const wrong = spawnSync('7zz', ['l', '-pwrong', target], { encoding: 'utf8' })
  assert.notEqual(wrong.status, 0)
  const right = execFileSync('7zz', ['l', '-slt', '-ps3cret-密码', target], { encoding: 'utf8' })
  assert.match(right, /Path = src[/\\]random\.bin/)
  assert.match(right, /Method = .*7zAES/)
  assert.deepEqual(app.pageErrors, [])
})

test('zip and tar archives are made with methods the archiver accepts', async () => {
  const { page } = app
  await app.fresh()
  await app.nav('压缩')
  const base = join(work, 'plain.7z')
  await chooseSourceAndTarget(join(work, 'src', 'docs'), base)
  const format = field(page, '归档格式').locator('select')
  const method = () => field(page, '压缩算法').locator('select')
  const target = page.locator('input[placeholder="选择保存位置与文件名"]')

  await method().selectOption('LZMA2')
  await format.selectOption('zip')
  assert.equal(await target.inputValue(), join(work, 'plain.zip'))
  assert.equal(await method().inputValue(), 'Deflate')
  assert.deepEqual(await method().locator('option').allInnerTexts(), ['Deflate（zip 标准）', 'PPMd（文本强）', '存储（不压缩）'])
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.ok-box').waitFor({ timeout: 60000 })
  assert.equal(await page.locator('.ok-box').innerText(), '压缩完成: ' + join(work, 'plain.zip'))
  assert.match(execFileSync('7zz', ['l', '-slt', join(work, 'plain.zip')], { encoding: 'utf8' }), /Method = Deflate/)

  await format.selectOption('tar')
  assert.equal(await field(page, '压缩算法').count(), 0)
  assert.equal(await target.inputValue(), join(work, 'plain.tar'))
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.ok-box', { hasText: 'plain.tar' }).waitFor({ timeout: 60000 })
  assert.equal(await page.locator('.ok-box').innerText(), '压缩完成: ' + join(work, 'plain.tar'))
  assert.equal(await page.locator('.err-box').count(), 0)
  assert.match(execFileSync('7zz', ['l', join(work, 'plain.tar')], { encoding: 'utf8' }), /readme\.txt/)
  assert.deepEqual(app.pageErrors, [])
})

test('a long job cancelled from the Compress view shows 已取消', async () => {
  const { page } = app
  await app.fresh()
  await app.nav('压缩')
  await chooseSourceAndTarget(join(work, 'huge'), join(work, 'huge.7z'))
  await field(page, '线程数').locator('select').selectOption('1')
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.card h3', { hasText: '任务进度' }).waitFor()
  await page.waitForTimeout(500)
  await page.locator('.progress-wrap').getByRole('button', { name: '取消' }).click()
  // the user's own cancel, in grey: no red failure box
  const cancelled = page.locator('.cancel-box')
  await cancelled.waitFor({ timeout: 30000 })
  assert.equal(await cancelled.innerText(), '已取消')
  assert.equal(await page.locator('.err-box').count(), 0)
  assert.equal(await page.locator('.card h3', { hasText: '任务进度' }).count(), 0)
  await app.screenshot('compress-canceled')
  assert.deepEqual(app.pageErrors, [])
})

test('the Tasks view lists the jobs with their labels and badges', async () => {
  const { page } = app
  // One job still running while the list is shown, so a row carries a cancel button.
  await app.fresh()
  await app.nav('压缩')
  await chooseSourceAndTarget(join(work, 'huge'), join(work, 'huge2.7z'))
  await field(page, '线程数').locator('select').selectOption('1')
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.card h3', { hasText: '任务进度' }).waitFor()
  await app.nav('任务')
  await page.locator('table.grid tbody tr').nth(4).waitFor()
  const headers = await page.locator('table.grid th').allInnerTexts()
  assert.deepEqual(headers.map((h) => h.trim()), ['标题', '类型', '状态', '进度', '速度', '详情', '开始时间', '用时', ''])
  const rows = await page.locator('table.grid tbody tr').evaluateAll((trs) =>
    trs.map((tr) => {
      const td = [...tr.querySelectorAll('td')]
      return {
        title: td[0].textContent.trim(),
        kind: td[1].textContent.trim(),
        badge: td[2].textContent.trim(),
        cls: td[2].querySelector('.badge').className,
        detail: td[5].textContent.trim(),
        time: td[6].textContent.trim(),
        took: td[7].textContent.trim(),
        cancel: [...td[8].querySelectorAll('button')].some((b) => b.textContent.trim() === '取消'),
      }
    }),
  )
  const byTitle = Object.fromEntries(rows.map((r) => [r.title, r]))
  assert.deepEqual(Object.keys(byTitle).sort(), [
    '压缩: huge.7z',
    '压缩: huge2.7z',
    '压缩: out.7z',
    '压缩: plain.tar',
    '压缩: plain.zip',
  ])
  for (const r of rows) {
    assert.equal(r.kind, '压缩')
    assert.match(r.time, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/)
  }
  assert.deepEqual(
    [byTitle['压缩: out.7z'].badge, byTitle['压缩: out.7z'].cls, byTitle['压缩: out.7z'].cancel],
    ['已完成', 'badge status-done', false],
  )
  assert.equal(byTitle['压缩: out.7z'].detail.length > 0, true)
  // ended jobs say how long they took; the running one not yet; the newest is on top
  assert.match(byTitle['压缩: out.7z'].took, /秒/)
  assert.equal(byTitle['压缩: huge2.7z'].took, '')
  assert.equal(rows[0].title, '压缩: huge2.7z')
  assert.equal(await page.locator('tr', { hasText: '压缩: out.7z' }).getByRole('button', { name: '打开文件夹' }).count(), 1)
  assert.deepEqual(
    // cancelled by the user: grey, not a failure
    [byTitle['压缩: huge.7z'].badge, byTitle['压缩: huge.7z'].cls, byTitle['压缩: huge.7z'].cancel],
    ['已取消', 'badge status-canceled', false],
  )
  assert.deepEqual(
    [byTitle['压缩: huge2.7z'].badge, byTitle['压缩: huge2.7z'].cls, byTitle['压缩: huge2.7z'].cancel],
    ['进行中', 'badge status-running', true],
  )
  await app.screenshot('tasks')
  // Cancel from the list: the row follows once the backend has answered.
  await page.locator('tr', { hasText: '压缩: huge2.7z' }).getByRole('button', { name: '取消' }).click()
  await page.locator('tr', { hasText: '压缩: huge2.7z' }).locator('.badge', { hasText: /已取消|失败/ }).waitFor({ timeout: 30000 })
  assert.deepEqual(app.pageErrors, [])
})

test('an existing target offers 替换原归档 (chosen) or 添加到原归档', async () => {
  const { page } = app
  await app.fresh()
  await app.nav('压缩')
  const target = join(work, 'exist.7z')
  execFileSync('7zz', ['a', '-spd', target, join(work, 'src', 'notes.md')])
  await chooseSourceAndTarget(join(work, 'src', 'docs'), target)
  const choice = field(page, '目标已存在')
  await choice.waitFor()
  assert.equal(await choice.getByLabel('替换原归档').isChecked(), true)
  await field(page, /^密码$/).locator('input').first().fill('pw')
  assert.equal(await page.getByText('原有文件不会被加密').count(), 0)
  await choice.getByLabel('添加到原归档').check()
  await page.getByText('原有文件不会被加密').waitFor()
  await app.screenshot('compress-existing-target')
  await field(page, /^密码$/).locator('input').first().fill('')

  const names = () => execFileSync('7zz', ['l', '-slt', target], { encoding: 'utf8' })
    .split('\n').filter((l) => l.startsWith('Path = ')).slice(1).map((l) => l.slice(7)).sort()
  await page.getByRole('button', { name: '开始压缩' }).click()
  await page.locator('.ok-box').waitFor({ timeout: 60000 })
  assert.deepEqual(names(), ['docs', 'docs/readme.txt', 'notes.md'])

  await choice.getByLabel('替换原归档').check()
  await page.getByRole('button', { name: '开始压缩' }).click()
  // The result box of the first run may still stand: wait for the archive itself.
  for (let i = 0; i < 600 && names().length !== 2; i++) await page.waitForTimeout(100)
  assert.deepEqual(names(), ['docs', 'docs/readme.txt'])
  assert.deepEqual(app.pageErrors, [])
})
