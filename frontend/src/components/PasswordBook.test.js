import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import PasswordBook from './PasswordBook.vue'
import { installFakeTdr } from '../../test/fake-tdr.js'

let fake
let w
let book

const list = () => ({
  code: 0,
  enabled: book.enabled,
  count: book.entries.length,
  entries: book.entries.map(({ id, note }) => ({ id, note, masked: '••••••', used: 0 })),
})

beforeEach(async () => {
  fake = installFakeTdr()
  book = {
    enabled: true,
    entries: [
      { id: 'a', note: '站点A', password: 'pa' },
      { id: 'b', note: '', password: 'pb' },
      { id: 'c', note: '论坛', password: 'pc' },
    ],
  }
  fake.answer('TdrBookList', list)
  fake.answer('TdrBookReveal', (id) => ({ code: 0, password: book.entries.find((e) => e.id === id).password }))
  fake.answer('TdrBookAdd', (pw, note) => {
    book.entries.push({ id: 'n' + book.entries.length, note, password: pw })
    return { code: 0, msg: '已保存到密码本' }
  })
  fake.answer('TdrBookRemove', (id) => {
    book.entries = book.entries.filter((e) => e.id !== id)
    return { code: 0, msg: '已从密码本删除' }
  })
  fake.answer('TdrBookReorder', (ids) => {
    book.entries = ids.map((id) => book.entries.find((e) => e.id === id))
    return { code: 0 }
  })
  fake.answer('TdrBookExport', { code: 0, msg: '已导出到 /h/密码本.txt' })
  fake.answer('TdrBookImport', { code: 0, added: 2, msg: '已导入 2 个密码' })
  fake.answer('TdrBookClear', () => {
    book.entries = []
    return { code: 0, msg: '密码本已清空' }
  })
  fake.answer('TdrBookSetEnabled', { code: 0 })
  w = mount(PasswordBook)
  await flushPromises()
})

const values = () => w.findAll('.book-value').map((v) => v.text())
const notes = () => w.findAll('.book-note').map((v) => v.text())
async function click(el) {
  await el.trigger('click')
  await flushPromises()
}

describe('PasswordBook', () => {
  it('lists notes and masked values; 显示 reveals one value only, and hides it again', async () => {
    expect(notes()).toEqual(['站点A', '（无备注）', '论坛'])
    expect(values()).toEqual(['••••••', '••••••', '••••••'])
    expect(w.text()).not.toContain('pa')
    await click(w.findAll('.book-show')[1])
    expect(fake.calls('TdrBookReveal')).toEqual([['b']])
    expect(values()).toEqual(['••••••', 'pb', '••••••'])
    await click(w.findAll('.book-show')[1])
    expect(values()).toEqual(['••••••', '••••••', '••••••'])
  })

  it('adds with a note, removes, and moves an entry up', async () => {
    await w.find('.book-new-password').setValue('新密码 1')
    await w.find('.book-new-note').setValue('备注')
    await click(w.find('.book-add'))
    expect(fake.calls('TdrBookAdd')).toEqual([['新密码 1', '备注']])
    expect(notes()).toEqual(['站点A', '（无备注）', '论坛', '备注'])
    expect(w.find('.book-new-password').element.value).toBe('')
    await click(w.findAll('.book-remove')[0])
    expect(fake.calls('TdrBookRemove')).toEqual([['a']])
    await click(w.findAll('button[title=上移]')[1])
    expect(fake.calls('TdrBookReorder')).toEqual([[['c', 'b', 'n3']]])
    expect(notes()).toEqual(['论坛', '（无备注）', '备注'])
  })

  it('export and clear each ask first; import takes a chosen file', async () => {
    fake.dialogs.saveFile = '/h/密码本.txt'
    await click(w.find('.book-export'))
    expect(fake.calls('TdrBookExport')).toEqual([])
    expect(w.find('.book-export').text()).toContain('导出的文件不加密')
    await click(w.find('.book-export'))
    expect(fake.calls('TdrBookExport')).toEqual([['/h/密码本.txt']])
    await click(w.find('.book-clear'))
    expect(fake.calls('TdrBookClear')).toEqual([])
    await click(w.find('.book-clear'))
    expect(fake.calls('TdrBookClear')).toHaveLength(1)
    expect(w.find('.book-empty').exists()).toBe(true)
    fake.dialogs.openFiles = ['/h/list.txt']
    await click(w.find('.book-import'))
    expect(fake.calls('TdrBookImport')).toEqual([['/h/list.txt']])
    expect(w.find('.book-msg').text()).toBe('已导入 2 个密码')
  })

  it('turns the book off, and says once that a damaged book was set aside', async () => {
    await w.find('.book-enabled').setValue(false)
    await flushPromises()
    expect(fake.calls('TdrBookSetEnabled')).toEqual([['0']])
    fake.answer('TdrBookList', { ...list(), notice: '密码本已损坏……已另存为 x' })
    const again = mount(PasswordBook)
    await flushPromises()
    expect(again.find('.book-notice').text()).toContain('已另存为')
  })
})
