import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Extract from './Extract.vue'
import { installFakeTdr, snapshot, byText } from '../../test/fake-tdr.js'
import { compactListing } from '../../test/compact-listing.js'

let fake
let w

const ROWS = [
  ['docs', null, 1, '2024-05-01 10:00:00'],
  ['docs/a.txt', 1536, 0, '2024-05-02 10:00:00'],
  ['docs/img/p.png', 2048, 0, '2024-05-03 10:00:00'],
  ['Zeta.txt', 5, 0, '2025-01-01 00:00:00'],
]

async function mountWith(type, archive = '/a/x.' + type) {
  fake.answer('TdrListArchiveView', compactListing(ROWS, { type }))
  w = mount(Extract, { attachTo: document.body, props: { open: { archive } } })
  await flushPromises()
}

beforeEach(() => {
  fake = installFakeTdr()
  for (const op of ['TdrArchiveAdd', 'TdrArchiveDelete', 'TdrArchiveRename', 'TdrArchiveNewFolder'])
    fake.answer(op, { code: 0, task_id: 'task-9' })
})

const tool = (t) => w.findAll('.browser-tools button').find((b) => b.text() === t)
const rowEls = () => w.findAll('.entry-list .file-item')
const row = (name) => rowEls().find((r) => r.find('.nm').text() === name)
const trail = () => w.findAll('.trail-part').map((b) => b.text())
async function key(k, mods = {}) {
  await w.find('.entry-list').trigger('keydown', { key: k, ...mods })
  await flushPromises()
}
async function click(el) {
  await el.trigger('click')
  await flushPromises()
}

describe('Extract: changing the archive in place', () => {
  it('the tools work for 7z, zip and tar, and say why not for other formats', async () => {
    for (const [type, enabled, note] of [
      ['7z', true, ''],
      ['zip', true, ''],
      ['tar', true, ''],
      ['Rar5', false, '此格式（Rar5）的归档不能修改，只能读取和解压'],
    ]) {
      fake = installFakeTdr()
      await mountWith(type)
      expect(tool('添加文件').attributes('disabled') === undefined, type).toBe(enabled)
      expect(tool('新建文件夹').attributes('disabled') === undefined, type).toBe(enabled)
      expect(w.find('.edit-note').exists() ? w.find('.edit-note').text() : '', type).toBe(note)
      w.unmount()
    }
  })

  it('delete asks first with the count; only the answer 删除 changes the archive', async () => {
    await mountWith('7z')
    await click(row('docs'))
    await row('Zeta.txt').trigger('click', { ctrlKey: true })
    await click(tool('删除'))
    expect(w.find('.edit-ask').text()).toContain('删除选中的 2 项？')
    await click(byText(w, '.edit-ask button', '取消'))
    expect(fake.calls('TdrArchiveDelete')).toEqual([])
    await key('Delete')
    await click(byText(w, '.edit-ask button', '删除'))
    expect(fake.calls('TdrArchiveDelete')).toEqual([['/a/x.7z', '', ['docs', 'Zeta.txt']]])
    expect(w.find('.edit-ask').exists()).toBe(false)
  })

  it('F2 renames in place; a taken name or one with "/" is said and nothing is asked of the backend', async () => {
    await mountWith('zip')
    await click(row('Zeta.txt'))
    await key('F2')
    const input = w.find('.rename-input')
    expect(input.element.value).toBe('Zeta.txt')
    for (const [name, said] of [
      ['docs', '已存在同名的项: docs'],
      ['a/b.txt', '名称不能包含“/”或“\\”'],
    ]) {
      await input.setValue(name)
      await input.trigger('keydown', { key: 'Enter' })
      expect(w.find('.edit-error').text()).toBe(said)
    }
    expect(fake.calls('TdrArchiveRename')).toEqual([])
    await input.setValue('Omega.txt')
    await input.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.calls('TdrArchiveRename')).toEqual([['/a/x.zip', '', 'Zeta.txt', 'Omega.txt']])
    expect(w.find('.rename-input').exists()).toBe(false)
  })

  it('a new folder and added files go into the folder shown, which stays shown after the change', async () => {
    await mountWith('tar')
    await row('docs').trigger('dblclick')
    await flushPromises()
    expect(trail()).toEqual(['根目录', 'docs'])
    await click(tool('新建文件夹'))
    const name = w.find('.new-folder-name')
    await name.setValue('img')
    await name.trigger('keydown', { key: 'Enter' })
    expect(w.find('.edit-error').text()).toBe('已存在同名的项: img')
    await name.setValue('new')
    await name.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(fake.calls('TdrArchiveNewFolder')).toEqual([['/a/x.tar', '', 'docs', 'new']])

    // While a change runs the tools wait for it.
    expect(tool('添加文件').attributes('disabled')).toBeDefined()
    await fake.emit(snapshot({ id: 'task-9', kind: 'edit', status: 'done', result: '已新建文件夹: new', output: '/a/x.tar' }))
    expect(tool('添加文件').attributes('disabled')).toBeUndefined()
    fake.answer('TdrArchiveAdd', { code: 0, task_id: 'task-10' })
    fake.dialogs.openFiles = ['/home/u/b.txt', '/home/u/c.txt']
    await click(tool('添加文件'))
    expect(fake.calls('TdrArchiveAdd')).toEqual([['/a/x.tar', '', 'docs', ['/home/u/b.txt', '/home/u/c.txt']]])

    // The change ends: its result is said, the archive is read again, and docs stays shown.
    fake.answer('TdrListArchiveView', compactListing([...ROWS, ['docs/b.txt', 1, 0], ['docs/c.txt', 1, 0]], { type: 'tar' }))
    await fake.emit(snapshot({ id: 'task-10', kind: 'edit', status: 'done', result: '已添加 2 项到 docs', output: '/a/x.tar' }))
    await flushPromises()
    expect(w.find('.ok-box').text()).toBe('已添加 2 项到 docs')
    expect(fake.calls('TdrListArchiveView').length).toBe(3)
    expect(trail()).toEqual(['根目录', 'docs'])
    expect(rowEls().map((r) => r.find('.nm').text())).toContain('b.txt')
    // The same end reported again (the feed and the task list both tell it) reads nothing more.
    await fake.emit(snapshot({ id: 'task-10', kind: 'edit', status: 'done', result: '已添加 2 项到 docs', output: '/a/x.tar' }))
    await flushPromises()
    expect(fake.calls('TdrListArchiveView').length).toBe(3)
    expect(trail()).toEqual(['根目录', 'docs'])
  })

  it('a refused change says why; a failed one shows the task error', async () => {
    await mountWith('7z')
    fake.answer('TdrArchiveNewFolder', { code: -1, msg: '归档已被其他程序修改，请重新打开' })
    await click(tool('新建文件夹'))
    await w.find('.new-folder-name').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(w.find('.err-box').text()).toBe('归档已被其他程序修改，请重新打开')
    fake.answer('TdrArchiveNewFolder', { code: 0, task_id: 'task-9' })
    await click(tool('新建文件夹'))
    await w.find('.new-folder-name').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    await fake.emit(snapshot({ id: 'task-9', kind: 'edit', status: 'failed', error: '修改失败: 磁盘空间不足，归档未改动' }))
    expect(w.find('.err-box').text()).toBe('修改失败: 磁盘空间不足，归档未改动')
    expect(fake.calls('TdrListArchiveView').length).toBe(1)
  })

  it('files dropped while an archive is shown are added to the folder shown once asked', async () => {
    await mountWith('7z')
    await w.setProps({ dropped: { paths: ['/d/one.txt', '/d/two'] } })
    await flushPromises()
    expect(w.find('.edit-ask').text()).toContain('把拖入的 2 项添加到归档的根目录？')
    await click(byText(w, '.edit-ask button', '添加'))
    expect(fake.calls('TdrArchiveAdd')).toEqual([['/a/x.7z', '', '', ['/d/one.txt', '/d/two']]])
  })

  it('an edited file put back from elsewhere reads the shown archive again', async () => {
    await mountWith('zip')
    await fake.emit(snapshot({ id: 'task-3', kind: 'edit', status: 'done', output: '/a/other.zip' }))
    expect(fake.calls('TdrListArchiveView').length).toBe(1)
    await fake.emit(snapshot({ id: 'task-4', kind: 'edit', status: 'done', output: '/a/x.zip' }))
    expect(fake.calls('TdrListArchiveView').length).toBe(2)
  })
})
