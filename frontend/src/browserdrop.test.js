// What a drop in the browser gives as paths.
import { describe, it, expect } from 'vitest'
import { pathsFromDrop, dragCarriesFiles } from './browserdrop.js'

const data = (types) => ({ types: Object.keys(types), getData: (t) => types[t] ?? '' })

describe('paths from a drop', () => {
  it.each([
    ['file addresses, comments left out', { 'text/uri-list': '# from a file manager\r\nfile:///home/u/a%20b.7z\r\nfile:///tmp/x' }, ['/home/u/a b.7z', '/tmp/x']],
    ['a Windows file address', { 'text/uri-list': 'file:///C:/Users/u/a.zip' }, ['C:/Users/u/a.zip']],
    ['another machine, another scheme', { 'text/uri-list': 'file://server/share/a\nhttps://example.com/a.zip' }, []],
    ['whole paths as text', { 'text/plain': '/home/u/a.7z\nC:\\x\\b.zip\n' }, ['/home/u/a.7z', 'C:\\x\\b.zip']],
    ['text that is not all paths', { 'text/plain': '/home/u/a.7z\nsome words' }, []],
    ['a file without its place', { Files: '' }, []],
  ])('%s', (_, types, want) => {
    expect(pathsFromDrop(data(types))).toEqual(want)
  })

  it('a drag of files or addresses is one the page takes; text alone is not', () => {
    expect(dragCarriesFiles({ types: ['Files'] })).toBe(true)
    expect(dragCarriesFiles({ types: ['text/uri-list'] })).toBe(true)
    expect(dragCarriesFiles({ types: ['text/plain'] })).toBe(false)
    expect(pathsFromDrop(null)).toEqual([])
  })
})
