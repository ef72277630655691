import { describe, it, expect, beforeEach, vi } from 'vitest'
import { call, callStreamed, openFiles, chooseFolder, saveFile, onTaskUpdate, normaliseAnswer, ARCHIVE_FILTERS } from './bridge.js'
import { installFakeTdr } from '../test/fake-tdr.js'

describe('call helper', () => {
  let fake
  beforeEach(() => {
    fake = installFakeTdr()
  })

  it('passes the arguments in order and answers the result object', async () => {
    fake.answer('TdrListArchive', { code: 0, entries: [], summary: { type: '7z' } })
    const res = await call('TdrListArchive', '/a/x.7z', 'pw')
    expect(res).toEqual({ code: 0, entries: [], summary: { type: '7z' } })
    expect(fake.calls('TdrListArchive')).toEqual([['/a/x.7z', 'pw']])
  })

  it.each([[null], [undefined], [''], [0], [false]])('turns an empty answer (%s) into an empty object', async (empty) => {
    fake.answer('TdrMemberLogout', () => empty)
    await expect(call('TdrMemberLogout')).resolves.toEqual({})
  })

  it('refuses an operation the binding lacks, naming it, without calling anything', async () => {
    fake.answer('TdrAppInfo', { code: 0 })
    await expect(call('TdrNoSuchThing', 1)).rejects.toThrow(/^绑定缺失: TdrNoSuchThing（请重新构建前端绑定）$/)
    expect(fake.calls('TdrAppInfo')).toEqual([])
  })

  it('refuses every call when there is no bound object at all', async () => {
    delete window.tdr
    await expect(call('TdrAppInfo')).rejects.toThrow('绑定缺失: TdrAppInfo（请重新构建前端绑定）')
    window.tdr = { on: () => () => {} }
    await expect(call('TdrAppInfo')).rejects.toThrow('绑定缺失: TdrAppInfo')
  })

  it('passes a rejected call on as the thrown error', async () => {
    fake.answer('TdrCompress', () => Promise.reject(new Error('error parsing arguments: level')))
    await expect(call('TdrCompress', { level: 5.5 })).rejects.toThrow('error parsing arguments: level')
  })
})

describe('dialog helpers', () => {
  let fake
  beforeEach(() => {
    fake = installFakeTdr()
  })

  // shell answer -> [open-files, choose-folder, save-file]
  const table = [
    ['a path', '/a/x.7z', [['/a/x.7z'], ['/a/x.7z'], '/a/x.7z']],
    ['a list', ['/a/1', '/a/2'], [['/a/1', '/a/2'], ['/a/1'], '/a/1']],
    ['a list with empty entries', ['', '/a/1', null, '', '/a/2'], [['/a/1', '/a/2'], ['/a/1'], '/a/1']],
    ['a list of only empty entries', ['', ''], [[], [], null]],
    ['an empty list', [], [[], [], null]],
    ['an object with a path', { path: '/a/x.7z' }, [['/a/x.7z'], ['/a/x.7z'], '/a/x.7z']],
    ['an object with a list of paths', { path: ['/a/1', '/a/2'] }, [['/a/1', '/a/2'], ['/a/1'], '/a/1']],
    ['an object with an empty path', { path: '' }, [[], [], null]],
    ['an object without a path', { canceled: true }, [[], [], null]],
    ['null (cancelled)', null, [[], [], null]],
    ['nothing', undefined, [[], [], null]],
    ['empty text', '', [[], [], null]],
    ['a number', 42, [[], [], null]],
    ['a boolean', true, [[], [], null]],
  ]

  it.each(table)('normalises %s', async (_, answer, [files, folder, save]) => {
    fake.dialogs.openFiles = answer
    fake.dialogs.chooseFolder = answer
    fake.dialogs.saveFile = answer
    expect(await openFiles()).toEqual(files)
    expect(await chooseFolder()).toEqual(folder)
    expect(await saveFile()).toEqual(save)
  })

  it('asks with the default titles and the save defaults, or the caller’s own', async () => {
    await openFiles()
    await chooseFolder()
    await saveFile()
    expect(fake.tdr.openFiles).toHaveBeenLastCalledWith({ title: '选择文件' })
    expect(fake.tdr.chooseFolder).toHaveBeenLastCalledWith({ title: '选择文件夹' })
    expect(fake.tdr.saveFile).toHaveBeenLastCalledWith({ title: '保存为', defaultName: '新建归档.7z', filters: [] })
    await openFiles('选择归档文件')
    await chooseFolder('选择解压目录')
    await saveFile('新建归档.zip', '另存')
    expect(fake.tdr.openFiles).toHaveBeenLastCalledWith({ title: '选择归档文件' })
    expect(fake.tdr.chooseFolder).toHaveBeenLastCalledWith({ title: '选择解压目录' })
    expect(fake.tdr.saveFile).toHaveBeenLastCalledWith({ title: '另存', defaultName: '新建归档.zip', filters: [] })
  })

  it('a dialog starts in the folder given and offers the filters given; empty ones are left out', async () => {
    await openFiles('选择归档文件', { filters: ARCHIVE_FILTERS, folder: '/home/u/下载' })
    expect(fake.tdr.openFiles).toHaveBeenLastCalledWith({ title: '选择归档文件', filters: ARCHIVE_FILTERS, folder: '/home/u/下载' })
    await openFiles('选择归档文件', { filters: [], folder: '' })
    expect(fake.tdr.openFiles).toHaveBeenLastCalledWith({ title: '选择归档文件' })
    await chooseFolder('选择解压目录', { folder: '/out' })
    expect(fake.tdr.chooseFolder).toHaveBeenLastCalledWith({ title: '选择解压目录', folder: '/out' })
    await saveFile('a.7z', '保存为', '/w')
    expect(fake.tdr.saveFile).toHaveBeenLastCalledWith({ title: '保存为', defaultName: 'a.7z', filters: [], folder: '/w' })
    // archives first, and everything one choice away
    expect(ARCHIVE_FILTERS.map((f) => f.name)).toEqual(['归档文件', '所有文件'])
    expect(ARCHIVE_FILTERS[0].patterns).toEqual(expect.arrayContaining(['*.7z', '*.zip', '*.rar', '*.tar', '*.gz', '*.001']))
  })

  it('answers as for a cancelled dialog when the shell has no dialogs', async () => {
    window.tdr = { app: {} }
    expect(await openFiles()).toEqual([])
    expect(await chooseFolder()).toEqual([])
    expect(await saveFile()).toBeNull()
    delete window.tdr
    expect(await openFiles()).toEqual([])
  })

  it('normalises answers to one form', () => {
    expect(normaliseAnswer('/x')).toBe('/x')
    expect(normaliseAnswer(['/x', ''])).toEqual(['/x'])
    expect(normaliseAnswer({ path: '' })).toBeNull()
  })
})

describe('task-update subscription', () => {
  it('registers for task:update and answers the remover', () => {
    const fake = installFakeTdr()
    const cb = vi.fn()
    const off = onTaskUpdate(cb)
    expect(fake.tdr.on).toHaveBeenCalledWith('task:update', cb)
    expect(fake.listeners.size).toBe(1)
    off()
    expect(fake.listeners.size).toBe(0)
  })

  it('registers nothing without an event facility', () => {
    window.tdr = { app: {} }
    const off = onTaskUpdate(() => {})
    expect(typeof off).toBe('function')
    expect(() => off()).not.toThrow()
  })
})

describe('a call whose answer flows', () => {
  let fake
  beforeEach(() => {
    fake = installFakeTdr()
  })

  it('hands the pieces over as they come and answers the result', async () => {
    fake.answer('TdrListArchiveView', { code: 0 })
    const seen = []
    fake.tdr.stream = vi.fn(async (name, args, onPart) => {
      onPart({ name: ['a'] })
      onPart(null)
      return { code: 0, name: ['b'] }
    })
    const res = await callStreamed('TdrListArchiveView', ['/x.7z', '', ''], (p) => seen.push(p))
    expect(res).toEqual({ code: 0, name: ['b'] })
    expect(seen).toEqual([{ name: ['a'] }, null])
    expect(fake.tdr.stream).toHaveBeenCalledWith('TdrListArchiveView', ['/x.7z', '', ''], expect.any(Function))
    expect(fake.calls('TdrListArchiveView')).toEqual([])
  })

  it('without a streaming shell the whole answer comes at once, with no piece', async () => {
    fake.answer('TdrListArchiveView', { code: 0, name: ['a'] })
    const onPart = vi.fn()
    await expect(callStreamed('TdrListArchiveView', ['/x.7z', '', ''], onPart)).resolves.toEqual({ code: 0, name: ['a'] })
    expect(fake.calls('TdrListArchiveView')).toEqual([['/x.7z', '', '']])
    expect(onPart).not.toHaveBeenCalled()
  })

  it('refuses an operation the binding lacks, even where answers flow', async () => {
    fake.tdr.stream = vi.fn()
    await expect(callStreamed('TdrNoSuchThing', [], () => {})).rejects.toThrow(/^绑定缺失: TdrNoSuchThing/)
    expect(fake.tdr.stream).not.toHaveBeenCalled()
  })
})
