import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Extract from './Extract.vue'
import { installFakeTdr, snapshot, byText, field } from '../../test/fake-tdr.js'

let fake
let w

const LISTING = {
  code: 0,
  entries: [
    { Path: 'docs', Size: '0', Folder: '+' },
    { Path: 'docs/a.txt', Size: '1536', Folder: '-' },
    { Path: '', Name: 'empty.bin', Size: '0', Folder: '-' },
    { Path: 'big.iso', Size: '1073741824', Folder: '-' },
    { Path: 'seven', Size: '0', Attributes: 'D drwxr-xr-x' },
    { Path: 'plain', Size: '0', Attributes: 'A -rw-r--r--' },
    { Path: 'marked', Size: '0', Folder: '-', Attributes: 'D' },
  ],
  summary: { type: '7z', encrypted: true, method: 'LZMA2:24 7zAES', physical_size_h: '1.2 MB' },
}

beforeEach(async () => {
  fake = installFakeTdr()
  fake.answer('TdrListArchive', LISTING)
  fake.answer('TdrExtract', { code: 0, task_id: 'task-1' })
  fake.answer('TdrTestArchive', { code: 0, task_id: 'task-2' })
  fake.answer('TdrHash', (list) => ({ code: 0, results: [{ file: list[0], sha256: 'ab'.repeat(32) }], note: '' }))
  fake.answer('TdrCancelTask', { code: 0, msg: '已发送取消' })
  w = mount(Extract, { attachTo: document.body })
  await flushPromises()
})

const archiveInput = () => w.find('input[placeholder^="归档路径"]')
const destInput = () => field(w, '解压到目录').find('input')
const button = (t) => byText(w, 'button', t)
async function click(t) {
  await button(t).trigger('click')
  await flushPromises()
}
async function choose(path) {
  fake.dialogs.openFiles = path
  await w.findAll('button').filter((b) => b.text() === '浏览')[0].trigger('click')
  await flushPromises()
}

describe('Extract: reading an archive', () => {
  it('choosing an archive reads it at once: tags, entries and the default destination', async () => {
    await choose(['D:\\a\\b\\x.7z', 'D:\\other.7z'])
    expect(fake.tdr.openFiles).toHaveBeenLastCalledWith({ title: '选择归档文件' })
    expect(fake.calls('TdrListArchive')).toEqual([['D:\\a\\b\\x.7z', '']])
    expect(w.findAll('.tag').map((t) => [t.text(), t.classes('err') ? 'err' : 'ok'])).toEqual([
      ['类型: 7z', 'ok'],
      ['已加密', 'err'],
      ['方法: LZMA2:24 7zAES', 'ok'],
      ['体积: 1.2 MB', 'ok'],
    ])
    const lines = w.findAll('.entry-list .file-item').map((r) => [r.find('.nm').text(), r.find('.muted').text()])
    expect(lines).toEqual([
      ['docs', '[目录]'],
      ['docs/a.txt', '1.5 KB'],
      ['empty.bin', ''],
      ['big.iso', '1.00 GB'],
      ['seven', '[目录]'],
      ['plain', ''],
      ['marked', ''],
    ])
    expect(destInput().element.value).toBe('D:\\a\\b')
  })

  it('keeps a destination already set; a bare file name leaves it empty', async () => {
    await choose('x.7z')
    expect(destInput().element.value).toBe('')
    await choose('/home/u/a/x.7z')
    expect(destInput().element.value).toBe('/home/u/a')
    await choose('/srv/other/y.7z')
    expect(destInput().element.value).toBe('/home/u/a')
  })

  it('a summary without fields shows empty type and dashes; unencrypted is green', async () => {
    fake.answer('TdrListArchive', { code: 0, entries: [], summary: { encrypted: false } })
    await archiveInput().setValue('/a.zip')
    await click('读取内容')
    expect(w.findAll('.tag').map((t) => t.text())).toEqual(['类型:', '未加密', '方法: -', '体积: -'])
    expect(byText(w, '.tag', '未加密').classes()).toContain('ok')
    expect(w.find('.entry-list').exists()).toBe(false)
  })

  it('a failed reading shows msg and empties entries and summary, with the password sent', async () => {
    await choose('/a/x.7z')
    fake.answer('TdrListArchive', { code: -1, msg: '读取归档失败: 密码错误', raw: '...' })
    await field(w, '密码（已加密归档）').find('input').setValue('bad')
    await click('读取内容')
    expect(fake.calls('TdrListArchive').at(-1)).toEqual(['/a/x.7z', 'bad'])
    expect(w.find('.err-box').text()).toBe('读取归档失败: 密码错误')
    expect(w.find('.tag').exists()).toBe(false)
    expect(w.find('.entry-list').exists()).toBe(false)
  })

  it('reading with an empty path still asks the backend; the actions stay disabled', async () => {
    fake.answer('TdrListArchive', { code: -1, msg: '请选择归档文件' })
    await click('读取内容')
    expect(fake.calls('TdrListArchive')).toEqual([['', '']])
    expect(w.find('.err-box').text()).toBe('请选择归档文件')
    for (const t of ['解压', '测试完整性', '计算 SHA256']) expect(button(t).element.disabled).toBe(true)
  })

  it('a cancelled dialog changes nothing', async () => {
    await choose(null)
    expect(fake.calls('TdrListArchive')).toEqual([])
    expect(archiveInput().element.value).toBe('')
  })
})

describe('Extract: entry list', () => {
  it('renders only the rows in view of a large listing, and follows the scroll', async () => {
    const entries = Array.from({ length: 100000 }, (_, i) => ({ Path: `f/${i}.txt`, Size: String(i + 1), Folder: '-' }))
    fake.answer('TdrListArchive', () => ({ code: 0, entries, summary: { type: '7z' } }))
    await choose('/a/big.7z')
    const rows = () => w.findAll('.entry-list .file-item')
    expect(rows().length).toBeGreaterThan(5)
    expect(rows().length).toBeLessThan(40)
    expect(rows()[0].find('.nm').text()).toBe('f/0.txt')
    expect(w.find('.entry-space').attributes('style')).toContain(`height: ${100000 * 33}px`)
    const list = w.find('.entry-list')
    list.element.scrollTop = 33 * 50000
    await list.trigger('scroll')
    const names = rows().map((r) => r.find('.nm').text())
    expect(names).toContain('f/50000.txt')
    expect(names).not.toContain('f/0.txt')
    list.element.scrollTop = 33 * 99999
    await list.trigger('scroll')
    expect(rows().at(-1).find('.nm').text()).toBe('f/99999.txt')
    expect(rows().at(-1).classes()).toContain('end')
  })
})

describe('Extract: jobs and hashes', () => {
  beforeEach(async () => {
    await choose('/a/x.7z')
  })

  it('extracts with the chosen folder and overwrite choice, then follows the job to its end', async () => {
    fake.dialogs.chooseFolder = '/out'
    await w.findAll('button').filter((b) => b.text() === '浏览')[1].trigger('click')
    await flushPromises()
    expect(fake.tdr.chooseFolder).toHaveBeenLastCalledWith({ title: '选择解压目录' })
    await field(w, '密码（已加密归档）').find('input').setValue('pw')
    await field(w, '同名文件').find('select').setValue('false')
    await click('解压')
    expect(fake.calls('TdrExtract')).toEqual([[{ archive: '/a/x.7z', dest: '/out', password: 'pw', overwrite: false }]])
    expect(w.text()).toContain('等待开始...')
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'done', progress: 100, result: '解压完成: /out' }))
    expect(w.text()).not.toContain('任务进度')
    expect(w.find('.ok-box').text()).toBe('解压完成: /out')
  })

  it('a test replaces the current job; the older job’s snapshots are ignored', async () => {
    await click('解压')
    await click('测试完整性')
    expect(fake.calls('TdrTestArchive')).toEqual([['/a/x.7z', '']])
    expect(w.text()).toContain('测试中...')
    await fake.emit(snapshot({ id: 'task-1', status: 'done', result: '解压完成: /a' }))
    expect(w.find('.ok-box').exists()).toBe(false)
    expect(w.text()).toContain('任务进度')
    await fake.emit(snapshot({ id: 'task-2', status: 'failed', error: '密码错误' }))
    expect(w.find('.err-box').text()).toBe('密码错误')
    await fake.emit(snapshot({ id: 'task-2', status: 'failed', error: 'late' }))
    expect(w.find('.err-box').text()).toBe('密码错误')
  })

  it('the running test shows the file being tested, speed and time left', async () => {
    await click('测试完整性')
    await fake.emit(snapshot({ id: 'task-2', kind: 'test', progress: 55, detail: 'big.bin', speed: 5 * 1024, eta: 8 }))
    expect(w.find('.pct').text()).toBe('55%')
    expect(w.find('.current-file').text()).toBe('big.bin')
    expect(w.find('.speed').text()).toBe('5.0 KB/s')
    expect(w.find('.eta').text()).toBe('剩余 8 秒')
  })

  it('cancel asks the backend; the canceled snapshot shows 已取消', async () => {
    await click('解压')
    await click('取消')
    expect(fake.calls('TdrCancelTask')).toEqual([['task-1']])
    await fake.emit(snapshot({ id: 'task-1', status: 'canceled' }))
    expect(w.find('.err-box').text()).toBe('已取消')
  })

  it('a job that failed before its answer arrived still ends in the view', async () => {
    fake.answer('TdrExtract', async () => {
      for (const cb of fake.listeners) cb(snapshot({ id: 'task-7', status: 'failed', error: '' }))
      return { code: 0, task_id: 'task-7' }
    })
    await click('解压')
    expect(w.text()).not.toContain('任务进度')
    expect(w.find('.err-box').text()).toBe('任务失败')
  })

  it.each([
    ['解压', 'TdrExtract', '请选择归档与解压目录'],
    ['测试完整性', 'TdrTestArchive', '请选择归档文件'],
  ])('%s refused shows msg and starts no job', async (label, op, msg) => {
    fake.answer(op, { code: -1, msg })
    await click(label)
    expect(w.find('.err-box').text()).toBe(msg)
    expect(w.text()).not.toContain('任务进度')
  })

  it('is busy while the extract call waits; a rejected call frees the buttons', async () => {
    let reject
    fake.answer('TdrExtract', () => new Promise((_, r) => (reject = r)))
    await click('解压')
    expect(button('解压').element.disabled).toBe(true)
    expect(button('计算 SHA256').element.disabled).toBe(true)
    reject(new Error('error parsing arguments: x'))
    await flushPromises()
    expect(button('解压').element.disabled).toBe(false)
    expect(w.find('.err-box').text()).toBe('Error: error parsing arguments: x')
  })

  it('hashes the archive; a later failure keeps the table', async () => {
    await click('计算 SHA256')
    expect(fake.calls('TdrHash')).toEqual([[['/a/x.7z']]])
    expect(w.find('.ok-box').text()).toBe('哈希计算完成（引擎 SHA256）')
    const cells = () => w.findAll('table.grid td').map((c) => c.text())
    expect(w.findAll('table.grid th').map((c) => c.text())).toEqual(['文件', 'SHA256'])
    expect(cells()).toEqual(['/a/x.7z', 'ab'.repeat(32)])
    fake.answer('TdrHash', { code: -1, msg: '哈希失败: 无法读取' })
    await click('计算 SHA256')
    expect(w.find('.err-box').text()).toBe('哈希失败: 无法读取')
    expect(cells()).toEqual(['/a/x.7z', 'ab'.repeat(32)])
    expect(w.find('.ok-box').text()).toBe('哈希计算完成（引擎 SHA256）')
  })

  it('removes its listener when destroyed', () => {
    expect(fake.listeners.size).toBe(1)
    w.unmount()
    expect(fake.listeners.size).toBe(0)
  })
})
