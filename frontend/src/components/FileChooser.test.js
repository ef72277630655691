// The page's own file chooser and the one way every choice goes: the shell's dialog first, the
// page's chooser where there is none or it fails.
import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import FileChooser from './FileChooser.vue'
import {
  openFiles,
  chooseFolder,
  saveFile,
  chooserQuestion,
  rememberFolder,
  matchesFilter,
  joinName,
  isWholePath,
  separatorOf,
  ARCHIVE_FILTERS,
} from '../composables/useFileDialog.js'
import { installFakeTdr, byText } from '../../test/fake-tdr.js'

// A small disk as TdrListFolder answers it: folder path -> entries [name, kind, extra].
const DISK = {
  '/home/u': [
    ['docs', 'folder'],
    ['.config', 'folder', { hidden: true }],
    ['a.7z', 'file', { size: 2048 }],
    ['notes.txt', 'file', { size: 10 }],
    ['B.ZIP', 'file', { size: 5 }],
    ['to-docs', 'link', { target: 'folder' }],
    ['gone', 'link', { target: 'missing' }],
  ],
  '/home/u/docs': [['deep.tar.gz', 'file']],
  '/home': [['u', 'folder']],
  '/': [['home', 'folder']],
  '/a/b/c/d/e/f': [],
  '/a/b': [['c', 'folder']],
}
const LOCKED = '/home/u/secret'

function parts(path) {
  const out = [{ name: '/', path: '/' }]
  let at = ''
  for (const p of path.split('/').filter(Boolean)) {
    at += '/' + p
    out.push({ name: p, path: at })
  }
  return out
}

function listFolder(folder, name) {
  let path = folder === '' || folder === '~' ? '/home/u' : folder
  if (name) path = path.replace(/\/$/, '') + '/' + name
  if (path === '/home/u/to-docs') path = '/home/u/docs'
  if (path === LOCKED) return { code: -1, msg: '没有权限：' + LOCKED }
  if (path === '/home/u/a.7z') return { code: -1, msg: '不是文件夹：' + path, file: true, path, parent: '/home/u' }
  const entries = DISK[path]
  if (!entries) return { code: -1, msg: '不存在：' + path }
  return {
    code: 0,
    path,
    parent: path === '/' ? '' : path.slice(0, path.lastIndexOf('/')) || '/',
    home: '/home/u',
    parts: parts(path),
    roots: ['/'],
    truncated: false,
    entries: entries.map(([n, kind, extra = {}]) => ({
      name: n,
      path: (path === '/' ? '' : path) + '/' + n,
      kind,
      size: 0,
      time: 1767225600,
      hidden: n.startsWith('.'),
      ...extra,
    })),
  }
}

let fake
let w
beforeEach(() => {
  fake = installFakeTdr()
  fake.answer('TdrListFolder', listFolder)
  w = mount(FileChooser, { attachTo: document.body })
})
afterEach(() => {
  chooserQuestion.value?.done(null)
  rememberFolder('')
  w.unmount()
  delete window.tdr
})

// No dialog of the shell's own: as the web shell on Linux.
function withoutShellDialogs() {
  delete fake.tdr.openFiles
  delete fake.tdr.chooseFolder
  delete fake.tdr.saveFile
}
const names = () => w.findAll('.chooser-row[data-row] .c-name .one-line').map((n) => n.text())
const row = (name) => w.findAll('.chooser-row[data-row]').find((r) => r.find('.one-line').text() === name)
const key = async (k, opts = {}) => {
  await w.find('.chooser-list').trigger('keydown', { key: k, ...opts })
  await flushPromises()
}
const lastListed = () => fake.calls('TdrListFolder').at(-1)

describe('which chooser asks', () => {
  it("the shell's dialog when it has one; nothing of the page's shows", async () => {
    fake.dialogs.openFiles = ['/x/a.7z']
    expect(await openFiles('选择归档文件', { filters: ARCHIVE_FILTERS })).toEqual(['/x/a.7z'])
    expect(fake.tdr.openFiles).toHaveBeenCalledTimes(1)
    expect(chooserQuestion.value).toBe(null)
    expect(fake.calls('TdrListFolder')).toHaveLength(0)
  })

  it("the page's chooser when the shell has no dialog, or its dialog fails", async () => {
    for (const setUp of [() => fake.tdr.chooseFolder.mockRejectedValue(new Error('没有文件对话框')), withoutShellDialogs]) {
      setUp()
      const answer = chooseFolder('选择解压目录', { folder: '/home/u/docs' })
      await flushPromises()
      expect(w.find('.chooser h3').text()).toBe('选择解压目录')
      expect(lastListed()).toEqual(['/home/u/docs', ''])
      await byText(w, 'button', '选择文件夹').trigger('click')
      expect(await answer).toEqual(['/home/u/docs'])
      await flushPromises()
      expect(w.find('.chooser').exists()).toBe(false)
    }
  })

  it('a cancel answers as a cancelled dialog does', async () => {
    withoutShellDialogs()
    const files = openFiles()
    await flushPromises()
    await byText(w, 'button', '取消').trigger('click')
    expect(await files).toEqual([])
    const save = saveFile('x.7z')
    await flushPromises()
    await w.find('.chooser-backdrop').trigger('keydown', { key: 'Escape' })
    expect(await save).toBe(null)
  })
})

describe('the page chooser', () => {
  beforeEach(withoutShellDialogs)

  it('starts at home, folders first, hidden files and other types only when asked', async () => {
    openFiles('选择归档文件', { filters: ARCHIVE_FILTERS })
    await flushPromises()
    expect(lastListed()).toEqual(['', ''])
    expect(names()).toEqual(['docs', 'to-docs', 'a.7z', 'B.ZIP'])
    expect(row('to-docs').find('.tag').text()).toBe('链接')
    expect(row('a.7z').find('.c-size').text()).toBe('2.0 KB')
    await w.find('.chooser-hidden input').setValue(true)
    expect(names()).toContain('.config')
    await w.find('.chooser-filter').setValue(1) // 所有文件
    expect(names()).toEqual(['.config', 'docs', 'to-docs', 'a.7z', 'B.ZIP', 'gone', 'notes.txt'])
    expect(row('gone').find('.tag').text()).toBe('链接（目标不存在）')
  })

  it('opens several files with Ctrl, the count on the button', async () => {
    const answer = openFiles('选择要添加的文件', { filters: ARCHIVE_FILTERS })
    await flushPromises()
    await row('a.7z').trigger('click')
    await row('B.ZIP').trigger('click', { ctrlKey: true })
    // a folder is entered, never chosen as a file
    await row('docs').trigger('click', { ctrlKey: true })
    expect(byText(w, 'button', '打开（2 项）').exists()).toBe(true)
    await byText(w, 'button', '打开（2 项）').trigger('click')
    expect(await answer).toEqual(['/home/u/a.7z', '/home/u/B.ZIP'])
  })

  it('goes by keyboard: arrows, Enter into a folder and on a file, Backspace up', async () => {
    const answer = openFiles('选择归档文件', { filters: ARCHIVE_FILTERS })
    await flushPromises()
    await key('ArrowDown')
    expect(w.find('.chooser-row.cursor .one-line').text()).toBe('docs')
    await key('Enter')
    expect(lastListed()).toEqual(['/home/u/docs', ''])
    expect(names()).toEqual(['deep.tar.gz'])
    await key('Backspace')
    expect(lastListed()).toEqual(['/home/u', ''])
    // back where it came from, the folder it left under the cursor
    expect(w.find('.chooser-row.cursor .one-line').text()).toBe('docs')
    await key('ArrowDown')
    await key('ArrowDown')
    await key('ArrowUp')
    expect(w.find('.chooser-row.cursor .one-line').text()).toBe('to-docs')
    await key('End')
    await key('Enter')
    expect(await answer).toEqual(['/home/u/B.ZIP'])
  })

  it('breadcrumbs and a typed path lead anywhere; a typed file is opened', async () => {
    const answer = openFiles('选择归档文件', { filters: ARCHIVE_FILTERS, folder: '/home/u/docs' })
    await flushPromises()
    expect(w.findAll('.chooser-crumb').map((c) => c.text())).toEqual(['/', 'home', 'u', 'docs'])
    await w.findAll('.chooser-crumb')[1].trigger('click')
    await flushPromises()
    expect(lastListed()).toEqual(['/home', ''])
    await key('/')
    const path = w.find('.chooser-path')
    expect(path.element.value).toBe('/')
    await path.setValue('/nowhere')
    await path.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(w.find('.chooser-error').text()).toBe('不存在：/nowhere')
    // a name is looked up below the shown folder
    await path.setValue('u/a.7z')
    await path.trigger('keydown', { key: 'Enter' })
    expect(lastListed()).toEqual(['/home', 'u/a.7z'])
    expect(await answer).toEqual(['/home/u/a.7z'])
  })

  it('a deep folder keeps its breadcrumbs on one line: the root, a way up, the last four', async () => {
    openFiles('选择文件', { folder: '/a/b/c/d/e/f' })
    await flushPromises()
    expect(w.findAll('.chooser-crumb').map((c) => c.text())).toEqual(['/', '…', 'c', 'd', 'e', 'f'])
    expect(w.find('.chooser-empty').text()).toBe('此文件夹是空的')
    await w.findAll('.chooser-crumb')[1].trigger('click')
    await flushPromises()
    expect(lastListed()).toEqual(['/a/b', ''])
  })

  it('Tab goes round its own controls, never to the page behind', async () => {
    openFiles('选择文件')
    await flushPromises()
    const last = byText(w, 'button', '打开')
    await row('notes.txt').trigger('click')
    last.element.focus()
    await last.trigger('keydown', { key: 'Tab' })
    expect(document.activeElement).toBe(w.find('.chooser-bar button').element)
    await w.find('.chooser-bar button').trigger('keydown', { key: 'Tab', shiftKey: true })
    expect(document.activeElement).toBe(last.element)
  })

  it('on a system of drives, a drive is one choice away', async () => {
    const drive = (path) => ({
      code: 0, path, parent: '', home: 'C:\\Users\\u', parts: [{ name: path, path }], roots: ['C:\\', 'D:\\'],
      truncated: false, entries: [{ name: path[0] + '.7z', path: path + path[0] + '.7z', kind: 'file', size: 1, time: 0, hidden: false }],
    })
    fake.answer('TdrListFolder', (folder) => drive(folder || 'C:\\'))
    openFiles('选择文件')
    await flushPromises()
    const select = w.find('.chooser-drive')
    expect(select.findAll('option').map((o) => o.text())).toEqual(['C:\\', 'D:\\'])
    await select.setValue('D:\\')
    await flushPromises()
    expect(lastListed()).toEqual(['D:\\', ''])
    expect(names()).toEqual(['D.7z'])
  })

  it('says in words why a folder cannot be shown, and stays where it was', async () => {
    chooseFolder('选择解压目录')
    await flushPromises()
    await w.find('.btn.icon[title="输入路径"]').trigger('click')
    await w.find('.chooser-path').setValue(LOCKED)
    await w.find('.chooser-path').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(w.find('.chooser-error').text()).toBe('没有权限：' + LOCKED)
    // the typed path stays to be put right, the folder shown stays
    expect(w.find('.chooser-path').element.value).toBe(LOCKED)
    expect(names()).toEqual(['docs', 'to-docs', 'a.7z', 'B.ZIP', 'gone', 'notes.txt'])
  })

  it('a folder it cannot start in: home instead, and why', async () => {
    chooseFolder('选择解压目录', { folder: '/mnt/gone' })
    await flushPromises()
    expect(w.find('.chooser-crumb.last').text()).toBe('u')
    expect(w.find('.chooser-error').text()).toBe('不存在：/mnt/gone')
  })

  it('a folder chosen: the one under the cursor, else the one shown; files are only shown', async () => {
    const answer = chooseFolder('选择文件夹')
    await flushPromises()
    expect(row('a.7z').classes()).toContain('dim')
    await row('docs').trigger('click')
    await byText(w, 'button', '选择文件夹').trigger('click')
    expect(await answer).toEqual(['/home/u/docs'])
  })

  it('saves as a name in the folder shown, asks before replacing, refuses a path as a name', async () => {
    const answer = saveFile('新建归档.7z', '保存为', '/home/u')
    await flushPromises()
    const name = w.find('#chooser-name')
    expect(name.element.value).toBe('新建归档.7z')
    await name.setValue('../x.7z')
    await byText(w, 'button', '保存').trigger('click')
    expect(w.find('.chooser-error').text()).toBe('文件名里不能有路径分隔符：请在上方的路径框中输入文件夹')
    await row('a.7z').trigger('click')
    expect(name.element.value).toBe('a.7z')
    await byText(w, 'button', '保存').trigger('click')
    expect(w.find('.chooser-replace').text()).toContain('“a.7z”已存在。要替换它吗？')
    await byText(w, 'button', '不替换').trigger('click')
    await name.setValue('新.7z')
    await name.trigger('keydown', { key: 'Enter' })
    expect(await answer).toBe('/home/u/新.7z')
  })
})

describe('names, paths and filters', () => {
  it.each([
    ['a.7z', 0, true],
    ['A.7Z', 0, true],
    ['x.tar.gz', 0, true],
    ['x.txt', 0, false],
    ['x.txt', 1, true],
  ])('%s under filter %i: %s', (name, i, want) => {
    expect(matchesFilter(name, ARCHIVE_FILTERS[i])).toBe(want)
  })

  it.each([
    ['/home/u', 'a.7z', '/home/u/a.7z'],
    ['/', 'a.7z', '/a.7z'],
    ['C:\\Users\\u', 'a.7z', 'C:\\Users\\u\\a.7z'],
    ['C:\\', 'a.7z', 'C:\\a.7z'],
    ['/home/u', '  ', null],
    ['/home/u', '..', null],
    ['/home/u', 'a/b', null],
    ['/home/u', 'a\\b', null],
  ])('%s + %s = %s', (folder, name, want) => {
    expect(joinName(folder, name)).toBe(want)
  })

  it('tells whole paths from names, and each path its separator', () => {
    expect(['/x', '~', '~/x', 'C:\\x', 'c:/x', '\\\\srv\\s'].every(isWholePath)).toBe(true)
    expect(['x', 'x/y', '.', '..'].some(isWholePath)).toBe(false)
    expect(separatorOf('D:\\a')).toBe('\\')
    expect(separatorOf('/a\\b')).toBe('/')
  })
})
