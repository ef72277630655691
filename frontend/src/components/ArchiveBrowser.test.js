// The archive's list, as the Extract view shows it: folders, sorting, filtering, the chosen rows
// and the keys, the rows in view of a long folder, and the right-click menu.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { field } from '../../test/fake-tdr.js'
import { fake, w, setupExtract, destInput, button, click, choose, rowEls, names, chosen, trail, row, key } from '../../test/extract-view.js'
import { compactListing } from '../../test/compact-listing.js'

beforeEach(setupExtract)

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
    expect(buttons).toEqual(['跳过', '覆盖', '取消'])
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
