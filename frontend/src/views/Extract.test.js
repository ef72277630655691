import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Extract from './Extract.vue'
import { ARCHIVE_FILTERS } from '../bridge.js'
import { installFakeTdr, snapshot, byText, field } from '../../test/fake-tdr.js'
import { compactListing } from '../../test/compact-listing.js'

let fake
let w

const SUMMARY = { type: '7z', encrypted: true, method: 'LZMA2:24 7zAES', physical_size_h: '1.2 MB' }
const LISTING = compactListing(
  [
    ['docs', null, 1, '2024-05-01 10:00:00'],
    ['docs/a.txt', 1536, 0, '2024-05-02 10:00:00.1234567', 700],
    ['docs/img/p.png', 2048, 0, '2024-05-03 10:00:00', 900],
    ['big.iso', 1073741824, 0, '2024-01-01 00:00:00', 1000],
    ['src/lib/x.c', 10, 0, '2023-01-01 00:00:00'],
    ['empty.bin', 0, 0, ''],
    ['Zeta.txt', 5, 0, '2025-01-01 00:00:00'],
  ],
  SUMMARY,
)

beforeEach(async () => {
  fake = installFakeTdr()
  fake.answer('TdrListArchiveView', LISTING)
  fake.answer('TdrExtract', { code: 0, task_id: 'task-1' })
  fake.answer('TdrTestArchive', { code: 0, task_id: 'task-2' })
  fake.answer('TdrOpenEntry', (a, p, e) => ({ code: 0, path: '/tmp/x/' + e, msg: `已打开: ${e}（修改不会写回归档）` }))
  // Each digest asked for, made up from its name so that columns can't be mixed up.
  const DIGEST = { CRC32: 'c0ffee01', SHA1: '1a'.repeat(20), SHA256: 'ab'.repeat(32), MD5: 'dd'.repeat(16) }
  fake.answer('TdrHashWith', (list, algorithms) => ({
    code: 0,
    results: list.map((file) => Object.fromEntries([['file', file], ...algorithms.map((a) => [a.toLowerCase(), DIGEST[a]])])),
    note: '',
  }))
  fake.answer('TdrCancelTask', { code: 0, msg: '已发送取消' })
  fake.answer('TdrFindExisting', { code: 0, count: 0, examples: [] })
  // The person here extracts straight into the folder shown (the places have tests of their own).
  fake.answer('TdrGetConfig', { code: 0, config: { extract_place: 'here' } })
  fake.answer('TdrSetConfig', { code: 0 })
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
const rowEls = () => w.findAll('.entry-list .file-item')
const names = () => rowEls().map((r) => r.find('.nm').text())
const chosen = () => rowEls().filter((r) => r.classes('chosen')).map((r) => r.find('.nm').text())
const trail = () => w.findAll('.trail-part').map((b) => b.text())
const row = (name) => rowEls().find((r) => r.find('.nm').text() === name)
async function key(k, mods = {}) {
  await w.find('.entry-list').trigger('keydown', { key: k, ...mods })
  await flushPromises()
}

describe('Extract: reading an archive', () => {
  it('choosing an archive reads it at once: tags, the root folder and the default destination', async () => {
    await choose(['D:\\a\\b\\x.7z', 'D:\\other.7z'])
    expect(fake.tdr.openFiles).toHaveBeenLastCalledWith({ title: '选择归档文件', filters: ARCHIVE_FILTERS })
    expect(fake.calls('TdrListArchiveView')).toEqual([['D:\\a\\b\\x.7z', '', '']])
    expect(w.findAll('.tag').map((t) => [t.text(), t.classes('err') ? 'err' : 'ok'])).toEqual([
      ['类型: 7z', 'ok'],
      ['已加密', 'err'],
      ['方法: LZMA2:24 7zAES', 'ok'],
      ['体积: 1.2 MB', 'ok'],
    ])
    expect(w.findAll('.browser-head .col').map((c) => c.text())).toEqual(['名称▲', '大小', '压缩后', '修改时间'])
    const cells = rowEls().map((r) => ['.nm', '.sz', '.pk', '.mt'].map((c) => r.find(c).text()))
    expect(cells).toEqual([
      ['docs', '', '', '2024-05-01 10:00:00'],
      ['src', '', '', ''],
      ['big.iso', '1.00 GB', '1000 B', '2024-01-01 00:00:00'],
      ['empty.bin', '0 B', '', ''],
      ['Zeta.txt', '5 B', '', '2025-01-01 00:00:00'],
    ])
    expect(rowEls().map((r) => r.classes('folder'))).toEqual([true, true, false, false, false])
    expect(trail()).toEqual(['根目录'])
    // a 7z archive can take edited files back
    expect(w.find('.open-hint').text()).toContain('保存后可更新到归档')
    expect(destInput().element.value).toBe('D:\\a\\b')
  })

  it('each archive proposes its own folder as destination; a bare file name leaves it empty', async () => {
    await choose('x.7z')
    expect(destInput().element.value).toBe('')
    await choose('/home/u/a/x.7z')
    expect(destInput().element.value).toBe('/home/u/a')
    await choose('/srv/other/y.7z')
    expect(destInput().element.value).toBe('/srv/other')
  })

  it('another archive leaves nothing of the previous one: password, hashes, messages, encoding', async () => {
    await choose('/a/x.7z')
    await field(w, '密码（已加密归档）').find('input').setValue('pw')
    await click('计算校验值')
    expect(w.find('.hash-table').exists()).toBe(true)
    fake.answer('TdrListArchiveView', compactListing([['y.txt', 1]], { type: 'zip', name_encoding: 'GBK' }))
    await choose('/b/y.zip')
    expect(fake.calls('TdrListArchiveView').at(-1)).toEqual(['/b/y.zip', '', ''])
    expect(field(w, '密码（已加密归档）').find('input').element.value).toBe('')
    expect(w.find('.hash-table').exists()).toBe(false)
    expect(w.find('.ok-box').exists()).toBe(false)
    expect(destInput().element.value).toBe('/b')
    expect(names()).toEqual(['y.txt'])
  })

  it('the encryption tag says whether all of the archive, part of it or nothing is encrypted', async () => {
    const table = [
      [{ encrypted: true, encryption: 'all' }, ['已加密', 'err']],
      [{ encrypted: true, encryption: 'some' }, ['部分加密', 'err']],
      [{ encrypted: true }, ['已加密', 'err']],
      [{ encrypted: false, encryption: 'none' }, ['未加密', 'ok']],
    ]
    for (const [summary, tag] of table) {
      fake.answer('TdrListArchiveView', compactListing([['a.txt', 1]], { type: 'zip', ...summary }))
      await archiveInput().setValue('/a.zip')
      await click('读取内容')
      const shown = w.findAll('.tag').map((t) => [t.text(), t.classes('err') ? 'err' : 'ok'])
      expect(shown[1]).toEqual(tag)
    }
  })

  it('a summary without fields shows empty type and dashes; an empty archive shows an empty root', async () => {
    fake.answer('TdrListArchiveView', compactListing([], { encrypted: false }))
    await archiveInput().setValue('/a.zip')
    await click('读取内容')
    // what the archive doesn't say isn't shown as a dash
    expect(w.findAll('.tag').map((t) => t.text())).toEqual(['类型:', '未加密'])
    expect(byText(w, '.tag', '未加密').classes()).toContain('ok')
    expect(rowEls().length).toBe(0)
    expect(w.find('.browser-empty').text()).toBe('空文件夹')
  })

  it('a wrong password is said at the prompt, which has the focus; the tags and the browser empty', async () => {
    await choose('/a/x.7z')
    fake.answer('TdrListArchiveView', { code: -1, msg: '读取归档失败: 密码错误', raw: '...' })
    await field(w, '密码（已加密归档）').find('input').setValue('bad')
    await click('读取内容')
    expect(fake.calls('TdrListArchiveView').at(-1)).toEqual(['/a/x.7z', 'bad', ''])
    expect(w.find('.password-error').text()).toBe('密码错误，请重试')
    expect(document.activeElement).toBe(w.find('.password-ask input').element)
    // one password field, one message
    expect(w.findAll('input[type=password]')).toHaveLength(1)
    expect(w.find('.err-box').exists()).toBe(false)
    expect(w.find('.tag').exists()).toBe(false)
    expect(w.find('.browser').exists()).toBe(false)
    expect(button('解压选中项').element.disabled).toBe(true)
  })

  it('reading with an empty path still asks the backend; the actions stay disabled', async () => {
    fake.answer('TdrListArchiveView', { code: -1, msg: '请选择归档文件' })
    await click('读取内容')
    expect(fake.calls('TdrListArchiveView')).toEqual([['', '', '']])
    expect(w.find('.err-box').text()).toBe('请选择归档文件')
    for (const t of ['解压', '解压选中项', '测试完整性', '计算校验值']) expect(button(t).element.disabled).toBe(true)
  })

  it('a reading answered after a later one changes nothing', async () => {
    const pending = []
    fake.answer('TdrListArchiveView', (path) => new Promise((r) => pending.push([path, r])))
    await choose('/a/first.7z')
    await choose('/a/second.7z')
    pending[1][1](compactListing([['second.txt', 1]], { type: 'zip' }))
    await flushPromises()
    pending[0][1](compactListing([['first.txt', 1]], { type: '7z' }))
    await flushPromises()
    expect(names()).toEqual(['second.txt'])
    expect(w.find('.tag').text()).toBe('类型: zip')
  })

  it('names read in another encoding: the choice reads the archive again and goes with the extraction; a new archive detects afresh', async () => {
    fake.answer('TdrListArchiveView', (a, p, enc) =>
      compactListing([[enc === 'Big5' ? '中文.txt' : '����.txt', 3, 0, '']], {
        ...SUMMARY,
        name_encoding: enc || 'GBK',
        name_encoding_auto: !enc,
      }),
    )
    await choose(['/a/x.zip'])
    expect(w.find('.name-encoding .used').text()).toBe('文件名编码：GBK（自动识别）')
    await w.find('.name-encoding select').setValue('Big5')
    await flushPromises()
    expect(fake.calls('TdrListArchiveView').at(-1)).toEqual(['/a/x.zip', '', 'Big5'])
    expect(w.find('.name-encoding .used').text()).toBe('文件名编码：Big5')
    expect(names()).toEqual(['中文.txt'])
    await destInput().setValue('/out')
    await click('解压')
    expect(fake.calls('TdrExtract').at(-1)[0]).toMatchObject({ archive: '/a/x.zip', name_encoding: 'Big5' })
    await choose(['/a/y.zip'])
    expect(fake.calls('TdrListArchiveView').at(-1)).toEqual(['/a/y.zip', '', ''])
  })

  it('a slow reading can be abandoned: the offer comes after half a second and goes with the answer', async () => {
    vi.useFakeTimers()
    try {
      let answer
      fake.answer('TdrListArchiveView', () => new Promise((resolve) => (answer = resolve)))
      fake.answer('TdrAbandonListing', () => {
        answer({ code: -1, msg: '已取消' })
        return { code: 0, msg: '已取消读取', count: 1 }
      })
      fake.dialogs.openFiles = ['/a/big.tar.gz']
      await w.findAll('button').filter((b) => b.text() === '浏览')[0].trigger('click')
      await vi.advanceTimersByTimeAsync(400)
      expect(w.find('.reading').exists()).toBe(false)
      await vi.advanceTimersByTimeAsync(200)
      expect(w.find('.reading').text()).toContain('正在读取归档…')
      await button('取消读取').trigger('click')
      await vi.runAllTimersAsync()
      expect(fake.calls('TdrAbandonListing')).toEqual([[]])
      expect(w.find('.reading').exists()).toBe(false)
      expect(w.find('.err-box').text()).toBe('已取消')
    } finally {
      vi.useRealTimers()
    }
  })

  it('an archive handed over at mount is read at once', async () => {
    w.unmount()
    w = mount(Extract, { props: { open: { archive: '/a/handed.7z' } }, attachTo: document.body })
    await flushPromises()
    expect(fake.calls('TdrListArchiveView')).toEqual([['/a/handed.7z', '', '']])
    expect(names()).toEqual(['docs', 'src', 'big.iso', 'empty.bin', 'Zeta.txt'])
    expect(w.emitted('archive')).toEqual([['/a/handed.7z']])
  })

  it('a cancelled dialog changes nothing', async () => {
    await choose(null)
    expect(fake.calls('TdrListArchiveView')).toEqual([])
    expect(archiveInput().element.value).toBe('')
  })
})

describe('Extract: browsing folders', () => {
  beforeEach(async () => {
    await choose('/a/x.7z')
  })

  it('opens folders by double-click and Enter, climbs by 上一级, Backspace and the trail', async () => {
    await row('docs').trigger('dblclick')
    expect(trail()).toEqual(['根目录', 'docs'])
    expect(names()).toEqual(['img', 'a.txt'])
    expect(row('a.txt').find('.mt').text()).toBe('2024-05-02 10:00:00')
    await row('img').trigger('click')
    await key('Enter')
    expect(trail()).toEqual(['根目录', 'docs', 'img'])
    expect(names()).toEqual(['p.png'])
    await click('上一级')
    expect(names()).toEqual(['img', 'a.txt'])
    await key('Backspace')
    expect(trail()).toEqual(['根目录'])
    expect(button('上一级').element.disabled).toBe(true)
    // A folder known only from the paths beneath it opens like any other.
    await row('src').trigger('dblclick')
    await row('lib').trigger('dblclick')
    expect(names()).toEqual(['x.c'])
    await w.findAll('.trail-part')[1].trigger('click')
    expect(trail()).toEqual(['根目录', 'src'])
    expect(names()).toEqual(['lib'])
    await w.findAll('.trail-part')[0].trigger('click')
    expect(names()[0]).toBe('docs')
  })

  it('sorts by a clicked heading, reversed by a second click, folders always first', async () => {
    const col = (t) => w.findAll('.browser-head .col').find((c) => c.text().startsWith(t))
    await col('大小').trigger('click')
    expect(names()).toEqual(['docs', 'src', 'empty.bin', 'Zeta.txt', 'big.iso'])
    expect(col('大小').text()).toBe('大小▲')
    await col('大小').trigger('click')
    // Folders have no size of their own: they keep their order by name.
    expect(names()).toEqual(['docs', 'src', 'big.iso', 'Zeta.txt', 'empty.bin'])
    expect(col('大小').text()).toBe('大小▼')
    await col('修改时间').trigger('click')
    expect(names()).toEqual(['docs', 'src', 'big.iso', 'Zeta.txt', 'empty.bin'])
    await col('修改时间').trigger('click')
    expect(names()).toEqual(['docs', 'src', 'Zeta.txt', 'big.iso', 'empty.bin'])
    await col('名称').trigger('click')
    expect(names()).toEqual(['docs', 'src', 'big.iso', 'empty.bin', 'Zeta.txt'])
    await col('名称').trigger('click')
    expect(names()).toEqual(['src', 'docs', 'Zeta.txt', 'empty.bin', 'big.iso'])
  })

  it('filters the current folder by part of the name, ignoring case; a new folder clears it', async () => {
    const box = w.find('input[placeholder="筛选当前文件夹"]')
    await box.setValue('S')
    expect(names()).toEqual(['docs', 'src', 'big.iso'])
    await box.setValue('zzz')
    expect(names()).toEqual([])
    expect(w.find('.browser-empty').text()).toBe('没有匹配的项')
    await box.setValue('DOC')
    await row('docs').trigger('dblclick')
    expect(box.element.value).toBe('')
    expect(names()).toEqual(['img', 'a.txt'])
  })

  it('chooses rows by click, Ctrl-click, Shift-click and keys', async () => {
    await row('src').trigger('click')
    expect(chosen()).toEqual(['src'])
    await row('empty.bin').trigger('click', { shiftKey: true })
    expect(chosen()).toEqual(['src', 'big.iso', 'empty.bin'])
    await row('big.iso').trigger('click', { ctrlKey: true })
    expect(chosen()).toEqual(['src', 'empty.bin'])
    await row('docs').trigger('click', { ctrlKey: true })
    expect(chosen()).toEqual(['docs', 'src', 'empty.bin'])
    await row('big.iso').trigger('click')
    expect(chosen()).toEqual(['big.iso'])
    await key('ArrowDown', { shiftKey: true })
    await key('ArrowDown', { shiftKey: true })
    expect(chosen()).toEqual(['big.iso', 'empty.bin', 'Zeta.txt'])
    await key('ArrowUp')
    expect(chosen()).toEqual(['empty.bin'])
    await key('ArrowUp', { shiftKey: true })
    await key('ArrowUp', { shiftKey: true })
    expect(chosen()).toEqual(['src', 'big.iso', 'empty.bin'])
    await key('a', { ctrlKey: true })
    expect(chosen()).toEqual(names())
    await key('a')
    expect(chosen()).toEqual(names())
  })

  it('解压选中项 is off without a choice and sends the chosen entries’ exact paths', async () => {
    expect(button('解压选中项').element.disabled).toBe(true)
    await row('docs').trigger('click')
    await row('src').trigger('click', { ctrlKey: true })
    await row('Zeta.txt').trigger('click', { ctrlKey: true })
    expect(button('解压选中项').element.disabled).toBe(false)
    // docs holds 1536 + 2048 bytes, src 10, Zeta.txt 5
    expect(w.find('.browser-status .count').text()).toBe('已选 3 项，共 3.5 KB')
    await destInput().setValue('/out')
    await click('解压选中项')
    const [req] = fake.calls('TdrExtract')[0]
    expect(req).toEqual({
      archive: '/a/x.7z',
      dest: '/out',
      password: '',
      overwrite: false,
      conflict: 'skip',
      entries: ['docs', 'src/lib/x.c', 'Zeta.txt'],
    })
    // the files those entries write were looked for first
    const [where, looked] = fake.calls('TdrFindExisting')[0]
    expect(where).toBe('/out')
    expect([...looked].sort()).toEqual(['Zeta.txt', 'docs/a.txt', 'docs/img/p.png', 'src/lib/x.c'])
    expect(w.text()).toContain('等待开始...')
    // The whole archive still goes without entries.
    await click('解压')
    expect(fake.calls('TdrExtract')[1][0]).not.toHaveProperty('entries')
  })

  it('a double-clicked file opens with the password and shows the answer; a failure shows its msg', async () => {
    await field(w, '密码（已加密归档）').find('input').setValue('pw')
    await row('docs').trigger('dblclick')
    await row('a.txt').trigger('dblclick')
    await flushPromises()
    expect(fake.calls('TdrOpenEntry')).toEqual([['/a/x.7z', 'pw', 'docs/a.txt']])
    expect(w.find('.ok-box').text()).toBe('已打开: docs/a.txt（修改不会写回归档）')
    fake.answer('TdrOpenEntry', { code: -1, msg: '打开失败: 没有可用的程序' })
    await row('a.txt').trigger('click')
    await key('Enter')
    expect(fake.calls('TdrOpenEntry')).toHaveLength(2)
    expect(w.find('.err-box').text()).toBe('打开失败: 没有可用的程序')
    expect(w.find('.ok-box').exists()).toBe(false)
  })

  it('renders only the rows in view of a large folder, and follows the scroll and the cursor', async () => {
    const rows = Array.from({ length: 100000 }, (_, i) => [`f/${String(i).padStart(6, '0')}.txt`, i + 1])
    fake.answer('TdrListArchiveView', () => compactListing(rows, { type: '7z' }))
    await choose('/a/big.7z')
    await row('f').trigger('dblclick')
    expect(rowEls().length).toBeGreaterThan(5)
    expect(rowEls().length).toBeLessThan(40)
    expect(names()[0]).toBe('000000.txt')
    expect(w.find('.entry-space').attributes('style')).toContain(`height: ${100000 * 30}px`)
    const list = w.find('.entry-list')
    list.element.scrollTop = 30 * 50000
    await list.trigger('scroll')
    expect(names()).toContain('050000.txt')
    expect(names()).not.toContain('000000.txt')
    await key('End')
    expect(names().at(-1)).toBe('099999.txt')
    expect(chosen()).toEqual(['099999.txt'])
    expect(rowEls().at(-1).classes()).toContain('end')
  })
})

describe('Extract: the list as the main area', () => {
  beforeEach(async () => {
    await choose('/a/x.7z')
  })
  const menuItems = () => w.findAll('.row-menu-item').map((b) => b.text())
  async function menuPick(label) {
    await w.findAll('.row-menu-item').find((b) => b.text() === label).trigger('click')
    await flushPromises()
  }

  it('a selection inside a folder lands by its paths below that folder; the question then has no rename', async () => {
    await row('docs').trigger('dblclick')
    await row('img').trigger('click')
    await row('a.txt').trigger('click', { ctrlKey: true })
    await destInput().setValue('/out')
    fake.answer('TdrFindExisting', { code: 0, count: 1, examples: ['a.txt'] })
    await click('解压选中项')
    const [where, looked] = fake.calls('TdrFindExisting')[0]
    expect(where).toBe('/out')
    expect([...looked].sort()).toEqual(['a.txt', 'img/p.png'])
    const buttons = w.find('.conflict-ask').findAll('button').map((b) => b.text())
    expect(buttons).toEqual(['覆盖', '跳过', '取消'])
    await click('覆盖')
    expect(fake.calls('TdrExtract')[0][0]).toEqual({
      archive: '/a/x.7z',
      dest: '/out',
      password: '',
      overwrite: true,
      conflict: 'overwrite',
      entries: ['docs/img/p.png', 'docs/a.txt'],
      base: 'docs',
    })
    // At the root the paths are whole, and the whole archive never carries a base.
    fake.answer('TdrFindExisting', { code: 0, count: 0, examples: [] })
    await w.find('.trail-part').trigger('click')
    await row('Zeta.txt').trigger('click')
    await click('解压选中项')
    expect(fake.calls('TdrExtract')[1][0]).not.toHaveProperty('base')
    await click('解压')
    expect(fake.calls('TdrExtract')[2][0]).not.toHaveProperty('base')
    expect(fake.calls('TdrExtract')[2][0]).not.toHaveProperty('entries')
  })

  it('the right-click menu: a row outside the choice becomes it; 打开, 解压选中项到… and 复制路径', async () => {
    await row('docs').trigger('click')
    await row('Zeta.txt').trigger('click', { ctrlKey: true })
    // a chosen row keeps the choice
    await row('Zeta.txt').trigger('contextmenu')
    expect(chosen()).toEqual(['docs', 'Zeta.txt'])
    // the archive can be changed: renaming takes one row, deleting any
    expect(menuItems()).toEqual(['打开', '解压选中项到…', '复制路径', '重命名', '删除'])
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await menuPick('复制路径')
    expect(writeText).toHaveBeenCalledWith('docs\nZeta.txt')
    expect(w.find('.ok-box').text()).toBe('已复制路径')
    expect(w.find('.row-menu').exists()).toBe(false)

    // another row alone; 解压选中项到… asks for the folder, a cancelled dialog starts nothing
    await row('docs').trigger('dblclick')
    await row('a.txt').trigger('contextmenu')
    expect(chosen()).toEqual(['a.txt'])
    fake.dialogs.chooseFolder = null
    await menuPick('解压选中项到…')
    expect(fake.calls('TdrExtract')).toEqual([])
    await row('a.txt').trigger('contextmenu')
    fake.dialogs.chooseFolder = '/picked'
    await menuPick('解压选中项到…')
    expect(fake.tdr.chooseFolder).toHaveBeenLastCalledWith({ title: '选择解压目录', folder: '/a' })
    expect(fake.calls('TdrExtract')[0][0]).toMatchObject({ dest: '/picked', entries: ['docs/a.txt'], base: 'docs' })
    expect(destInput().element.value).toBe('/picked')

    // 打开 opens the file; Escape closes the menu untouched
    await row('a.txt').trigger('contextmenu')
    await key('Escape')
    expect(w.find('.row-menu').exists()).toBe(false)
    await row('a.txt').trigger('contextmenu')
    await menuPick('打开')
    expect(fake.calls('TdrOpenEntry')).toEqual([['/a/x.7z', '', 'docs/a.txt']])

    // a clipboard that refuses is said
    writeText.mockRejectedValueOnce(new Error('denied'))
    await row('a.txt').trigger('contextmenu')
    await menuPick('复制路径')
    expect(w.find('.err-box').text()).toBe('无法写入剪贴板')
  })

  it('the list shows as many rows as its measured height holds', async () => {
    let observed = null
    const Real = globalThis.ResizeObserver
    globalThis.ResizeObserver = class {
      constructor(cb) {
        this.cb = cb
      }
      observe(el) {
        observed = { el, cb: this.cb }
      }
      disconnect() {}
    }
    try {
      const rows = Array.from({ length: 1000 }, (_, i) => [`${String(i).padStart(4, '0')}.txt`, 1])
      fake.answer('TdrListArchiveView', () => compactListing(rows, { type: '7z' }))
      await choose('/a/tall.7z')
      const before = rowEls().length
      Object.defineProperty(observed.el, 'clientHeight', { value: 30 * 60, configurable: true })
      observed.cb()
      await flushPromises()
      expect(rowEls().length).toBeGreaterThan(before + 40)
      expect(names()).toContain('0059.txt')
      expect(names()).not.toContain('0080.txt')
      // PageDown moves by what the list shows
      await row('0000.txt').trigger('click')
      await key('PageDown')
      expect(chosen()).toEqual(['0060.txt'])
    } finally {
      globalThis.ResizeObserver = Real
    }
  })

  it('the settings are folded under the list and say where the files go', async () => {
    const panel = w.find('details.settings-panel')
    expect(panel.element.open).toBe(false)
    expect(panel.find('summary').text()).toBe('解压设置解压到 /a')
    panel.element.open = true
    await panel.trigger('toggle')
    expect(panel.find('summary').text()).toBe('解压设置')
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
    expect(fake.tdr.chooseFolder).toHaveBeenLastCalledWith({ title: '选择解压目录', folder: '/a' })
    await field(w, '密码（已加密归档）').find('input').setValue('pw')
    await field(w, '同名文件').find('select').setValue('rename')
    await click('解压')
    expect(fake.calls('TdrExtract')).toEqual([
      [{ archive: '/a/x.7z', dest: '/out', password: 'pw', overwrite: false, conflict: 'rename' }],
    ])
    // a chosen answer asks nothing
    expect(fake.calls('TdrFindExisting')).toEqual([])
    expect(w.text()).toContain('等待开始...')
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'done', progress: 100, result: '解压完成: /out' }))
    expect(w.text()).not.toContain('任务进度')
    expect(w.find('.ok-box').text()).toBe('解压完成: /out')
    // the destination opens from the result; a refusal is said there
    fake.answer('TdrOpenFolder', { code: -1, msg: '文件夹不存在: /out' })
    await click('打开文件夹')
    expect(fake.calls('TdrOpenFolder')).toEqual([['/out']])
    expect(w.find('.job-done .err-box').text()).toBe('文件夹不存在: /out')
    // a passed test has nothing to open
    await click('测试完整性')
    await fake.emit(snapshot({ id: 'task-2', kind: 'test', status: 'done', result: '测试通过：1 个文件，0 个文件夹' }))
    expect(w.find('.ok-box').text()).toBe('测试通过：1 个文件，0 个文件夹')
    expect(w.text()).not.toContain('打开文件夹')
  })

  // An extraction that stopped for want of the password: nothing written (or only what needs
  // none, in the folder it wrote to), and the prompt starts it again with the password.
  it.each([
    {
      label: 'nothing written',
      error: '此归档已加密，需要输入密码',
      output: '/a',
      said: '此归档已加密，请输入密码后继续解压',
      again: { dest: '/a', conflict: 'overwrite', overwrite: true },
    },
    {
      label: 'the open files written',
      error: '已解压 12 个文件；3 个加密文件需要密码: a.txt、b.txt、c.txt',
      output: '/a/x',
      said: '已解压 12 个文件；3 个加密文件需要密码: a.txt、b.txt、c.txt',
      again: { dest: '/a/x', conflict: 'overwrite', overwrite: true },
    },
  ])('an extraction that wants the password asks for it in place: $label', async ({ error, output, said, again }) => {
    await field(w, '同名文件').find('select').setValue('overwrite')
    await click('解压')
    const first = fake.calls('TdrExtract')[0][0]
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'failed', error, output }))
    expect(w.find('.err-box').exists()).toBe(false)
    expect(w.find('.password-error').text()).toBe(said)
    expect(document.activeElement).toBe(w.find('.password-ask input').element)
    expect(w.findAll('input[type=password]')).toHaveLength(1)
    // no password typed: nothing starts
    await click('确定')
    expect(fake.calls('TdrExtract')).toHaveLength(1)
    await w.find('.password-ask input').setValue('secret')
    fake.answer('TdrExtract', { code: 0, task_id: 'task-3' })
    await click('确定')
    expect(fake.calls('TdrExtract')).toHaveLength(2)
    expect(fake.calls('TdrExtract')[1][0]).toEqual({ ...first, ...again, password: 'secret' })
    expect(w.find('.password-ask').exists()).toBe(false)
    expect(w.text()).toContain('等待开始...')
    await fake.emit(snapshot({ id: 'task-3', kind: 'extract', status: 'done', result: '解压完成: ' + output }))
    expect(w.find('.ok-box').text()).toBe('解压完成: ' + output)
  })

  it('a partly written extraction with “自动重命名” goes again keeping what it wrote', async () => {
    await field(w, '同名文件').find('select').setValue('rename')
    await click('解压')
    await fake.emit(
      snapshot({ id: 'task-1', kind: 'extract', status: 'failed', error: '已解压 1 个文件；1 个加密文件需要密码: s.txt', output: '/a/x' }),
    )
    await w.find('.password-ask input').setValue('pw')
    await click('确定')
    expect(fake.calls('TdrExtract')[1][0]).toMatchObject({ dest: '/a/x', conflict: 'skip', password: 'pw' })
    expect(fake.calls('TdrExtract')[1][0]).not.toHaveProperty('place')
  })

  it('another failure of an extraction is said in the error box, without a prompt', async () => {
    await click('解压')
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'failed', error: '密码错误: a.txt' }))
    expect(w.find('.err-box').text()).toBe('密码错误: a.txt')
    expect(w.find('.password-ask').exists()).toBe(false)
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

  it('a failed job brings its message into view, above the buttons that started it', async () => {
    const shown = []
    const scroll = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function () {
      shown.push(this.className)
    })
    try {
      await click('测试完整性')
      expect(shown).toEqual([])
      await fake.emit(snapshot({ id: 'task-2', kind: 'test', status: 'failed', error: '密码错误' }))
      await flushPromises()
      expect(shown).toEqual(['err-box'])
    } finally {
      scroll.mockRestore()
    }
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
    expect(w.find('.cancel-box').text()).toBe('已取消')
    expect(w.find('.err-box').exists()).toBe(false)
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
    expect(button('计算校验值').element.disabled).toBe(true)
    reject(new Error('error parsing arguments: x'))
    await flushPromises()
    expect(button('解压').element.disabled).toBe(false)
    expect(w.find('.err-box').text()).toBe('Error: error parsing arguments: x')
  })

  it.each([
    ['overwrite', '覆盖', true],
    ['skip', '跳过', false],
    ['rename', '自动重命名', false],
  ])('files already there: one question, nothing starts until it is answered (%s)', async (choice, label, overwrite) => {
    fake.answer('TdrFindExisting', { code: 0, count: 3, examples: ['docs/a.txt', 'big.iso'] })
    await destInput().setValue('/out')
    await click('解压')
    expect(w.find('.conflict-title').text()).toBe('3 个文件已存在')
    expect(fake.calls('TdrExtract')).toEqual([])
    expect(button('解压').element.disabled).toBe(true)
    await click(label)
    expect(fake.calls('TdrExtract')).toEqual([
      [{ archive: '/a/x.7z', dest: '/out', password: '', overwrite, conflict: choice }],
    ])
    expect(w.find('.conflict-ask').exists()).toBe(false)
  })

  it('取消 at the question starts nothing; a failed look starts nothing either', async () => {
    fake.answer('TdrFindExisting', { code: 0, count: 1, examples: ['Zeta.txt'] })
    await click('解压')
    await w.find('.conflict-ask').findAll('button').find((b) => b.text() === '取消').trigger('click')
    await flushPromises()
    expect(w.find('.conflict-ask').exists()).toBe(false)
    fake.answer('TdrFindExisting', { code: -1, msg: '请选择解压目录' })
    await destInput().setValue('')
    await click('解压')
    expect(w.find('.err-box').text()).toBe('请选择解压目录')
    expect(fake.calls('TdrExtract')).toEqual([])
  })

  it('a double click on 解压 starts one extraction', async () => {
    button('解压').element.click()
    button('解压').element.click()
    await flushPromises()
    expect(fake.calls('TdrFindExisting')).toHaveLength(1)
    expect(fake.calls('TdrExtract')).toHaveLength(1)
  })

  it('hashes the archive with SHA-256 first; a later failure keeps the table', async () => {
    await click('计算校验值')
    expect(fake.calls('TdrHashWith')).toEqual([[['/a/x.7z'], ['SHA256']]])
    const cells = () => w.findAll('.hash-table td .mono').map((c) => c.text())
    expect(w.findAll('.hash-table th').map((c) => c.text())).toEqual(['文件', 'SHA-256'])
    expect(cells()).toEqual(['ab'.repeat(32)])
    fake.answer('TdrHashWith', { code: -1, msg: '哈希失败: 无法读取' })
    await click('计算校验值')
    expect(w.find('.err-box').text()).toBe('哈希失败: 无法读取')
    expect(cells()).toEqual(['ab'.repeat(32)])
  })

  it('a running hash can be stopped: it answers 已取消 and the table stays', async () => {
    await click('计算校验值')
    let answer
    fake.answer('TdrHashWith', () => new Promise((resolve) => (answer = resolve)))
    fake.answer('TdrAbandonListing', () => {
      answer({ code: -1, msg: '已取消' })
      return { code: 0, msg: '已取消读取', count: 1 }
    })
    await button('计算校验值').trigger('click')
    await flushPromises()
    expect(w.find('.hashing').text()).toContain('正在计算校验值…')
    await click('取消计算')
    expect(fake.calls('TdrAbandonListing')).toHaveLength(1)
    expect(w.find('.hashing').exists()).toBe(false)
    expect(w.find('.err-box').text()).toBe('已取消')
    expect(w.findAll('.hash-table td .mono').map((c) => c.text())).toEqual(['ab'.repeat(32)])
  })

  it('other digests are computed at once when chosen; the last one stays', async () => {
    await click('计算校验值')
    const box = (label) => w.findAll('.hash-choice label').find((l) => l.text() === label).find('input')
    expect(box('SHA-256').element.disabled).toBe(true)
    await box('MD5').setValue(true)
    await flushPromises()
    await box('CRC32').setValue(true)
    await flushPromises()
    expect(fake.calls('TdrHashWith').map((c) => c[1])).toEqual([['SHA256'], ['SHA256', 'MD5'], ['CRC32', 'SHA256', 'MD5']])
    expect(w.findAll('.hash-table th').map((c) => c.text())).toEqual(['文件', 'CRC32', 'SHA-256', 'MD5'])
    await box('SHA-256').setValue(false)
    await flushPromises()
    expect(fake.calls('TdrHashWith').at(-1)[1]).toEqual(['CRC32', 'MD5'])
    expect(w.findAll('.hash-table td .mono').map((c) => c.text())).toEqual(['c0ffee01', 'dd'.repeat(16)])
  })

  it('a value is copied with its button, and a pasted value is compared with every digest', async () => {
    await click('计算校验值')
    const box = (label) => w.findAll('.hash-choice label').find((l) => l.text() === label).find('input')
    await box('MD5').setValue(true)
    await flushPromises()
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await w.findAll('.hash-table .copy')[1].trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('dd'.repeat(16))
    expect(w.findAll('.hash-table .copy').map((b) => b.text())).toEqual(['复制', '已复制'])
    const paste = w.find('.hash-compare input')
    const table = [
      // upper case, grouped, with a prefix: the same digest
      ['MD5: ' + 'DDDD '.repeat(8), 'ok', '一致：与 /a/x.7z 的 MD5 相同', 1],
      ['ab'.repeat(32), 'ok', '一致：与 /a/x.7z 的 SHA-256 相同', 0],
      ['ab'.repeat(31) + 'ac', 'err', '不一致：没有与之相同的校验值', -1],
    ]
    for (const [text, kind, verdict, cell] of table) {
      await paste.setValue(text)
      const shown = w.find('.hash-verdict')
      expect(shown.text()).toBe(verdict)
      expect(shown.classes()).toContain(kind === 'ok' ? 'ok-box' : 'err-box')
      expect(w.findAll('.hash-table td.digest').map((c) => c.classes('same'))).toEqual([cell === 0, cell === 1])
    }
    await paste.setValue('  ')
    expect(w.find('.hash-verdict').exists()).toBe(false)
  })

  it('removes its listener when destroyed', () => {
    expect(fake.listeners.size).toBe(1)
    w.unmount()
    expect(fake.listeners.size).toBe(0)
  })
})

// The web shell's flowing answer: the first `k` entries as a piece, the rest in the answer.
function splitListing(whole, k) {
  const nd = Math.max(-1, ...whole.dir.slice(0, k)) + 1
  const cols = ['dir', 'name', 'size', 'packed', 'mtime', 'is_dir']
  const piece = { dirs: whole.dirs.slice(0, nd) }
  const rest = { ...whole, dirs: whole.dirs.slice(nd) }
  for (const c of cols) {
    piece[c] = whole[c].slice(0, k)
    rest[c] = whole[c].slice(k)
  }
  return [piece, rest]
}

// The listing as pieces of one entry each, "dirs" holding only the folder texts new in each.
const COLUMNS = ['dirs', 'dir', 'name', 'size', 'packed', 'mtime', 'is_dir']
function singles(whole) {
  const out = []
  let dirsFrom = 0
  for (let i = 0; i < whole.name.length; i++) {
    const nd = Math.max(dirsFrom, whole.dir[i] + 1)
    const piece = { dirs: whole.dirs.slice(dirsFrom, nd) }
    for (const c of COLUMNS.slice(1)) piece[c] = whole[c].slice(i, i + 1)
    out.push(piece)
    dirsFrom = nd
  }
  return out
}

describe('Extract: a listing that flows in', () => {
  it('shows the root from the first piece with the count read, then the whole tree', async () => {
    const [piece, rest] = splitListing(LISTING, 3)
    let finish
    fake.tdr.stream = vi.fn((name, args, onPart) => {
      onPart(piece)
      return new Promise((r) => (finish = () => r(structuredClone(rest))))
    })
    await choose(['/a/x.7z'])
    expect(fake.tdr.stream).toHaveBeenCalledWith('TdrListArchiveView', ['/a/x.7z', '', ''], expect.any(Function))
    expect(w.text()).toContain('已读取 3 项…')
    expect(names()).toEqual(['docs'])
    // Usable while the rest flows in: the folder opened stays open when the rest arrives.
    await row('docs').trigger('dblclick')
    await flushPromises()
    expect(names()).toEqual(['img', 'a.txt'])
    finish()
    await flushPromises()
    expect(w.text()).not.toContain('已读取')
    expect(names()).toEqual(['img', 'a.txt'])
    await w.find('.entry-list').trigger('keydown', { key: 'Backspace' })
    await flushPromises()
    expect(names()).toEqual(['docs', 'src', 'big.iso', 'empty.bin', 'Zeta.txt'])
  })

  it('the count follows pieces that come fast at most every tenth of a second, the last count included', async () => {
    vi.useFakeTimers()
    try {
      const pieces = singles(LISTING)
      let give
      let finish
      fake.tdr.stream = vi.fn((name, args, onPart) => {
        give = onPart
        return new Promise((r) => (finish = () => r({ ...structuredClone(LISTING), ...Object.fromEntries(COLUMNS.map((c) => [c, []])) })))
      })
      fake.dialogs.openFiles = ['/a/x.7z']
      await w.findAll('button').filter((b) => b.text() === '浏览')[0].trigger('click')
      await vi.advanceTimersByTimeAsync(0)
      give(pieces[0])
      await vi.advanceTimersByTimeAsync(0)
      expect(w.find('.reading').text()).toContain('已读取 1 项…')
      give(pieces[1])
      give(pieces[2])
      await vi.advanceTimersByTimeAsync(50)
      expect(w.find('.reading').text()).toContain('已读取 1 项…')
      await vi.advanceTimersByTimeAsync(60)
      expect(w.find('.reading').text()).toContain('已读取 3 项…')
      for (const p of pieces.slice(3)) give(p)
      await vi.advanceTimersByTimeAsync(200)
      expect(w.find('.reading').text()).toContain(`已读取 ${LISTING.name.length} 项…`)
      finish()
      await vi.runAllTimersAsync()
      expect(w.find('.reading').exists()).toBe(false)
      expect(names()).toEqual(['docs', 'src', 'big.iso', 'empty.bin', 'Zeta.txt'])
    } finally {
      vi.useRealTimers()
    }
  })

  it('read again after a change, the folder shown stays shown while the reading flows, never the root', async () => {
    await choose(['/a/x.7z'])
    await row('docs').trigger('dblclick')
    await flushPromises()
    expect(names()).toEqual(['img', 'a.txt'])
    // The first piece of the reading after the change holds nothing of docs.
    const after = compactListing(
      [['Zeta.txt', 5, 0, ''], ['docs', null, 1, ''], ['docs/a.txt', 1, 0, ''], ['docs/new.txt', 1, 0, '']],
      SUMMARY,
    )
    const [piece, rest] = splitListing(after, 1)
    let finish
    fake.tdr.stream = vi.fn((name, args, onPart) => {
      onPart(piece)
      return new Promise((r) => (finish = () => r(structuredClone(rest))))
    })
    await fake.emit(snapshot({ id: 'task-7', kind: 'edit', status: 'done', result: '已添加 1 项到 docs', output: '/a/x.7z' }))
    await flushPromises()
    expect(fake.tdr.stream).toHaveBeenCalledTimes(1)
    expect(names()).toEqual(['img', 'a.txt'])
    finish()
    await flushPromises()
    expect(names()).toEqual(['a.txt', 'new.txt'])
    expect(w.findAll('.trail-part').map((b) => b.text())).toEqual(['根目录', 'docs'])
  })

  it('pieces dropped by a new reading (null) do not stay in the tree', async () => {
    const [piece] = splitListing(compactListing([['old/gone.txt', 1, 0, '']]), 1)
    fake.tdr.stream = vi.fn(async (name, args, onPart) => {
      onPart(piece)
      onPart(null)
      return structuredClone(LISTING)
    })
    await choose(['/a/x.7z'])
    expect(names()).toEqual(['docs', 'src', 'big.iso', 'empty.bin', 'Zeta.txt'])
  })

  it('a listing that fails after some pieces shows the failure, not half a tree', async () => {
    const [piece] = splitListing(LISTING, 3)
    fake.tdr.stream = vi.fn(async (name, args, onPart) => {
      onPart(piece)
      return { code: -1, msg: '读取归档失败: 数据错误' }
    })
    await choose(['/a/x.7z'])
    expect(w.find('.err-box').text()).toBe('读取归档失败: 数据错误')
    expect(rowEls()).toHaveLength(0)
    expect(w.findAll('.tag')).toHaveLength(0)
  })

  it('an answer cut short is a failure on the page', async () => {
    const [piece] = splitListing(LISTING, 3)
    fake.tdr.stream = vi.fn(async (name, args, onPart) => {
      onPart(piece)
      throw new Error('读取中断：回答没有完整到达')
    })
    await choose(['/a/x.7z'])
    expect(w.find('.err-box').text()).toBe('读取归档失败: 读取中断：回答没有完整到达')
    expect(rowEls()).toHaveLength(0)
    expect(w.text()).not.toContain('已读取')
  })
})

describe('Extract: where the archive goes', () => {
  const placeLabels = () => w.findAll('.place-option').map((o) => [o.text(), o.classes('chosen')])
  async function mountWith(config) {
    w.unmount()
    if (config) fake.answer('TdrGetConfig', { code: 0, config })
    else fake.answer('TdrGetConfig', { code: -1, msg: 'x' })
    w = mount(Extract, { attachTo: document.body })
    await flushPromises()
  }
  const placeOption = (t) => w.findAll('.place-option').find((o) => o.text() === t)

  it('by default a folder named after the archive: no question, the backend places it, and it opens from the result', async () => {
    await mountWith(null)
    await choose(['D:\\a\\b\\报告.tar.gz'])
    expect(placeLabels()).toEqual([
      ['解压到“报告/”', true],
      ['解压到当前文件夹', false],
      ['选择位置…', false],
    ])
    expect(w.find('.settings-brief').text()).toBe('解压到 D:\\a\\b\\报告\\')
    await click('解压')
    expect(fake.calls('TdrFindExisting')).toEqual([])
    expect(fake.calls('TdrExtract')).toEqual([
      [{ archive: 'D:\\a\\b\\报告.tar.gz', dest: 'D:\\a\\b', password: '', overwrite: false, conflict: 'skip', place: 'folder' }],
    ])
    // The backend says where it went (beside the archive when it held one item).
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'done', result: '解压完成: D:\\a\\b', output: 'D:\\a\\b' }))
    fake.answer('TdrOpenFolder', { code: 0 })
    await click('打开文件夹')
    expect(fake.calls('TdrOpenFolder')).toEqual([['D:\\a\\b']])
  })

  it.each([
    ['解压到当前文件夹', 'here', null, '/a', undefined],
    ['选择位置…', 'choose', '/picked', '/picked', undefined],
    ['解压到“x/”', 'folder', null, '/a', 'folder'],
  ])('%s is remembered and decides the request', async (label, value, picked, dest, place) => {
    await mountWith({ extract_place: value === 'folder' ? 'here' : 'folder' })
    await choose(['/a/x.7z'])
    if (picked) fake.dialogs.chooseFolder = picked
    await placeOption(label).find('input').trigger('change')
    await flushPromises()
    expect(fake.calls('TdrSetConfig')).toEqual([[{ extract_place: value }]])
    expect(placeOption(label).classes('chosen')).toBe(true)
    await click('解压')
    const req = fake.calls('TdrExtract')[0][0]
    expect(req.dest).toBe(dest)
    expect(req.place).toBe(place)
    // Straight into a folder that may hold files: the question comes first.
    expect(fake.calls('TdrFindExisting')).toHaveLength(place ? 0 : 1)
  })

  it('an archive of one item says it needs no folder of its own', async () => {
    await mountWith(null)
    fake.answer('TdrListArchiveView', compactListing([['album', null, 1], ['album/p.jpg', 10]], { type: 'zip' }))
    await choose(['/a/album.zip'])
    expect(w.find('.settings-brief').text()).toBe('解压到 /a（归档只有一项，不另建文件夹）')
  })

  it('a picked place stays for the next archive; the archive’s own folder comes back with the other places', async () => {
    await mountWith({ extract_place: 'choose' })
    await choose(['/a/x.7z'])
    expect(placeLabels().find(([, on]) => on)[0]).toBe('选择位置…')
    fake.dialogs.chooseFolder = '/picked'
    await w.findAll('button').filter((b) => b.text() === '浏览')[1].trigger('click')
    await flushPromises()
    await choose(['/b/y.zip'])
    expect(destInput().element.value).toBe('/picked')
    await placeOption('解压到“y/”').find('input').trigger('change')
    await flushPromises()
    expect(destInput().element.value).toBe('/b')
    expect(w.find('.settings-brief').text()).toBe('解压到 /b/y/')
  })
})
