// The Extract view reading an archive: choosing it, its tags, the password prompt, the names'
// encoding, a slow reading abandoned, and a listing that flows in piece by piece.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { snapshot, byText, field } from '../../test/fake-tdr.js'
import { ARCHIVE_FILTERS } from '../bridge.js'
import { fake, w, SUMMARY, LISTING, setupExtract, mountExtract, archiveInput, destInput, button, click, choose, rowEls, names, trail, row, key } from '../../test/extract-view.js'
import { compactListing } from '../../test/compact-listing.js'

beforeEach(setupExtract)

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
        name_encodings: ['UTF-8', 'GBK', 'Big5'],
      }),
    )
    await choose(['/a/x.zip'])
    // The tag stands beside the archive's type.
    const tags = w.findAll('.tag').map((t) => t.text())
    expect(tags.indexOf('名称编码: GBK（自动识别）')).toBeGreaterThan(tags.indexOf('类型: zip'))
    await w.find('.name-encoding .used').trigger('click')
    await w.find('.name-encoding select').setValue('Big5')
    await flushPromises()
    expect(fake.calls('TdrListArchiveView').at(-1)).toEqual(['/a/x.zip', '', 'Big5'])
    expect(w.find('.name-encoding .used').text()).toBe('名称编码: Big5')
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
    mountExtract({ props: { open: { archive: '/a/handed.7z' } } })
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

  it.each([
    ['a damaged archive', '读取归档失败: Unexpected end of archive', '读取归档失败: 归档不完整或已损坏'],
    ['a folder', '读取归档失败: 不是普通文件（文件夹）: /a/照片', '这是一个文件夹，不是归档: /a/照片'],
  ])('%s that can’t be read: the list says so, and 解压 says why instead of asking for it', async (_, msg, text) => {
    fake.tdr.stream = vi.fn(async () => ({ code: -1, msg }))
    await choose(['/a/x.zip'])
    expect(w.find('.err-box').text()).toBe(text)
    expect(w.find('.password-ask').exists()).toBe(false)
    expect(w.find('.archive-empty').text()).toBe('此归档未能读取，没有可显示的内容')
    await click('解压')
    expect(fake.calls('TdrExtract')).toEqual([])
    expect(w.find('.err-box').text()).toBe('无法解压，此归档未能读取: ' + text)
  })

  it('an archive typed and not read yet is extracted beside itself', async () => {
    await archiveInput().setValue('/a/typed.7z')
    await click('解压')
    expect(fake.calls('TdrExtract')[0][0]).toMatchObject({ archive: '/a/typed.7z', dest: '/a' })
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
