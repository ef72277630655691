import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Extract from './Extract.vue'
import { installFakeTdr, byText, field } from '../../test/fake-tdr.js'
import { compactListing } from '../../test/compact-listing.js'
import { trialText } from '../passwordbook.js'

let fake
let w

const SUMMARY = { type: '7z', encrypted: true, method: 'LZMA2:24 7zAES' }
const listing = (extra = {}) => ({ ...compactListing([['a.txt', 3, 0, '2024-05-01 10:00:00']], SUMMARY), ...extra })

beforeEach(async () => {
  fake = installFakeTdr()
  fake.answer('TdrBookList', { code: 0, enabled: true, count: 0, entries: [] })
  fake.answer('TdrBookAdd', { code: 0 })
  fake.answer('TdrExtract', { code: 0, task_id: 'task-1' })
  fake.answer('TdrFindExisting', { code: 0, count: 0, examples: [] })
  fake.answer('TdrGetConfig', { code: 0, config: { extract_place: 'here' } })
  fake.answer('TdrSetConfig', { code: 0 })
  w = mount(Extract, { attachTo: document.body })
  await flushPromises()
})

async function open(path) {
  fake.dialogs.openFiles = path
  await w.findAll('button').filter((b) => b.text() === '浏览')[0].trigger('click')
  await flushPromises()
}

describe('Extract with the password book', () => {
  it('says which password was used for the user, and the trial’s progress while it runs', async () => {
    fake.answer('TdrListArchiveView', listing({ password_found: '已使用密码本中的密码（站点A）' }))
    await fake.emitEvent('password:trial', { archive: '/a/x.7z', done: 12, total: 80 })
    expect(w.find('.book-trying').text()).toBe('正在尝试密码本 12/80')
    await open('/a/x.7z')
    expect(w.find('.book-trying').exists()).toBe(false)
    expect(w.find('.password-found').text()).toBe('🔑 已使用密码本中的密码（站点A）')
    expect(fake.calls('TdrBookAdd')).toEqual([])
    // Another archive read without one: the words go.
    fake.answer('TdrListArchiveView', listing())
    await open('/a/y.7z')
    expect(w.find('.password-found').exists()).toBe(false)
  })

  it('记住此密码 keeps a typed password that opened the archive, ticked by default', async () => {
    fake.answer('TdrListArchiveView', { code: -1, msg: '读取归档失败: 需要密码', need_password: true })
    await open('/a/x.7z')
    const box = w.find('.remember-password input')
    expect(box.element.checked).toBe(true)
    fake.answer('TdrListArchiveView', listing())
    await w.find('.password-ask input[type=password]').setValue('typed pw')
    await byText(w, 'button', '确定').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrBookAdd')).toEqual([['typed pw', 'x.7z']])
  })

  it('an unticked 记住此密码 keeps nothing', async () => {
    fake.answer('TdrListArchiveView', { code: -1, msg: '读取归档失败: 需要密码', need_password: true })
    await open('/a/x.7z')
    await w.find('.remember-password input').setValue(false)
    fake.answer('TdrListArchiveView', listing())
    await w.find('.password-ask input[type=password]').setValue('typed pw')
    await byText(w, 'button', '确定').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrBookAdd')).toEqual([])
  })
})

describe('trialText', () => {
  it.each([
    [{ done: 12, total: 80 }, '正在尝试密码本 12/80'],
    [{ done: 0, total: 0 }, ''],
    [null, ''],
  ])('%j', (p, want) => expect(trialText(p)).toBe(want))
})

describe('a typed password for an archive without encryption', () => {
  it('is not kept', async () => {
    fake.answer('TdrListArchiveView', { ...listing(), summary: { type: 'zip', encrypted: false } })
    await open('/a/plain.zip')
    await field(w, '密码（已加密归档）').find('input').setValue('not needed')
    await byText(w, 'button', '读取内容').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrListArchiveView').at(-1)[1]).toBe('not needed')
    expect(fake.calls('TdrBookAdd')).toEqual([])
  })
})
