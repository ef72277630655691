import { describe, it, expect, beforeEach } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setupExtract, fake, w, LISTING, choose, click, button } from '../../test/extract-view.js'
import { field } from '../../test/fake-tdr.js'
import { trialText } from '../passwordbook.js'

const NEEDS = { code: -1, msg: '读取归档失败: 需要密码', need_password: true }

beforeEach(async () => {
  await setupExtract()
  fake.answer('TdrBookAdd', { code: 0 })
})

async function typeAtPrompt(pw) {
  await w.find('.password-ask input[type=password]').setValue(pw)
  await button('确定').trigger('click')
  await flushPromises()
}

describe('Extract with the password book', () => {
  it('says which password was used for the user, and the trial’s progress while it runs', async () => {
    fake.answer('TdrListArchiveView', { ...LISTING, password_found: '已使用密码本中的密码（站点A）' })
    await fake.emitEvent('password:trial', { archive: '/a/x.7z', done: 12, total: 80 })
    expect(w.find('.book-trying').text()).toBe('正在尝试密码本 12/80')
    await choose('/a/x.7z')
    expect(w.find('.book-trying').exists()).toBe(false)
    expect(w.find('.password-found').text()).toBe('🔑 已使用密码本中的密码（站点A）')
    expect(fake.calls('TdrBookAdd')).toEqual([])
    // Another archive read without one: the words go.
    fake.answer('TdrListArchiveView', LISTING)
    await choose('/a/y.7z')
    expect(w.find('.password-found').exists()).toBe(false)
  })

  it('记住此密码 keeps a typed password that opened the archive, ticked by default', async () => {
    fake.answer('TdrListArchiveView', NEEDS)
    await choose('/a/x.7z')
    expect(w.find('.remember-password input').element.checked).toBe(true)
    fake.answer('TdrListArchiveView', LISTING)
    await typeAtPrompt('typed pw')
    expect(fake.calls('TdrBookAdd')).toEqual([['typed pw', 'x.7z']])
  })

  it('an unticked 记住此密码 keeps nothing', async () => {
    fake.answer('TdrListArchiveView', NEEDS)
    await choose('/a/x.7z')
    await w.find('.remember-password input').setValue(false)
    fake.answer('TdrListArchiveView', LISTING)
    await typeAtPrompt('typed pw')
    expect(fake.calls('TdrBookAdd')).toEqual([])
  })

  it('a typed password for an archive without encryption is not kept', async () => {
    fake.answer('TdrListArchiveView', { ...LISTING, summary: { type: 'zip', encrypted: false } })
    await choose('/a/plain.zip')
    await field(w, '密码（已加密归档）').find('input').setValue('not needed')
    await click('读取内容')
    expect(fake.calls('TdrListArchiveView').at(-1)[1]).toBe('not needed')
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
