import { describe, it, expect } from 'vitest'
import {
  syncExtension,
  sizeText,
  folderOf,
  extensionFor,
  baseName,
  uniqueSources,
  defaultTarget,
  foreignExtension,
  withExtension,
} from './paths.js'

describe('extension sync', () => {
  it.each([
    ['D:\\out\\a.7z', 'zst', 'D:\\out\\a.zst'],
    ['/out/a.zst', 'zip', '/out/a.zip'],
    ['/out/a.7Z', 'zip', '/out/a.zip'],
    ['/out/A.ZIP', '7z', '/out/A.7z'],
    ['/out/noext', 'zip', '/out/noext'],
    ['C:\\data.old\\out', '7z', 'C:\\data.old\\out.7z'],
    ['x.tar.gz', '7z', 'x.7z'],
    ['/o/x.TAR.XZ', 'zip', '/o/x.zip'],
    ['x.tgz', 'bzip2', 'x.bz2'],
    ['x.tar.tar', '7z', 'x.tar.7z'],
    ['x.tar.docx', 'zip', 'x.tar.docx.zip'],
    ['a.7z', 'gzip', 'a.gz'],
    ['a.gz', 'bzip2', 'a.bz2'],
    ['a.bz2', 'xz', 'a.xz'],
    ['a.docx', '7z', 'a.docx.7z'],
    ['a.7z.bak', 'zip', 'a.7z.bak.zip'],
    ['a.', 'tar', 'a..tar'],
    ['', 'zip', ''],
    ['a.liz', 'lz4', 'a.lz4'],
  ])('%s with format %s gives %s', (target, format, want) => {
    expect(syncExtension(target, format)).toBe(want)
  })

  it('names gzip and bzip2 by their usual extensions', () => {
    expect(extensionFor('gzip')).toBe('gz')
    expect(extensionFor('bzip2')).toBe('bz2')
    expect(extensionFor('7z')).toBe('7z')
  })

  it.each([
    ['x.gz', 'gzip', 'x.tar.gz'],
    ['x.tar.gz', 'xz', 'x.tar.xz'],
    ['x.7z', 'bzip2', 'x.tar.bz2'],
    ['x.tar.bz2', 'zst', 'x.tar.zst'],
    // A format that holds several files needs no tar around them.
    ['x.tar.gz', '7z', 'x.7z'],
    ['x.tgz', 'zip', 'x.zip'],
  ])('through a tar, %s with format %s gives %s', (target, format, want) => {
    expect(syncExtension(target, format, true)).toBe(want)
  })
})

describe('size text', () => {
  it.each([
    [0, '-'],
    ['0', '-'],
    ['', '-'],
    ['abc', '-'],
    [1, '1 B'],
    ['1023', '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    ['5368709120', '5.00 GB'],
    [1126, '1.1 KB'],
    [1178, '1.2 KB'],
  ])('%s bytes -> %s', (n, want) => {
    expect(sizeText(n)).toBe(want)
  })
})

describe('folder of a path', () => {
  it.each([
    ['D:\\a\\b\\x.7z', 'D:\\a\\b'],
    ['/home/u/x.7z', '/home/u'],
    ['D:\\a/b\\c/x.7z', 'D:\\a/b\\c'],
    ['x.7z', ''],
    ['/x.7z', '/'],
  ])('%s -> %s', (p, want) => {
    expect(folderOf(p)).toBe(want)
  })
})

describe('name of a path', () => {
  it.each([
    ['/home/u/资料 2026.7z', '资料 2026.7z'],
    ['D:\\a\\b\\x.zip', 'x.zip'],
    ['D:\\a/b\\c.tar', 'c.tar'],
    ['plain.7z', 'plain.7z'],
  ])('%s -> %s', (p, want) => {
    expect(baseName(p)).toBe(want)
  })
})

describe('sources each once', () => {
  it.each([
    ['the same path twice in one choice', [], ['/d/a', '/d/a'], ['/d/a']],
    ['a path already there', ['/d/a'], ['/d/a', '/d/b'], ['/d/b']],
    ['a file inside a folder already there', ['/d/p'], ['/d/p/x', '/d/px', '/d/p/'], ['/d/px', '/d/p/']],
    ['Windows paths', ['C:\\d'], ['C:\\d\\x', 'C:\\e'], ['C:\\e']],
    ['nothing that isn’t a path', [], ['', null, 3, '/ok'], ['/ok']],
  ])('%s', (_, have, adding, want) => {
    expect(uniqueSources(have, adding)).toEqual(want)
  })

  it('10,000 sources with repeats come down to the distinct ones', () => {
    const adding = Array.from({ length: 10000 }, (_, i) => '/d/f' + (i % 2500))
    expect(uniqueSources([], adding)).toHaveLength(2500)
  })
})

describe('the archive proposed for a first source', () => {
  it.each([
    ['/home/u/项目资料', '7z', false, '/home/u/项目资料.7z'],
    ['/home/u/项目资料/', 'zip', false, '/home/u/项目资料.zip'],
    ['/home/u/报告.docx', '7z', false, '/home/u/报告.7z'],
    ['/home/u/dir', 'gzip', true, '/home/u/dir.tar.gz'],
    ['D:\\work\\photos', '7z', false, 'D:\\work\\photos.7z'],
    ['name', '7z', false, 'name.7z'],
    ['/', '7z', false, ''],
  ])('%s as %s', (source, format, tar, want) => {
    expect(defaultTarget(source, format, tar)).toBe(want)
  })
})

describe('the target’s extension follows the format', () => {
  it.each([
    // target, format, through a tar, the written target, the foreign extension
    ['/o/x', '7z', false, '/o/x.7z', ''],
    ['/o/x.v2', 'zip', false, '/o/x.v2.zip', ''],
    ['/o.d/x', 'gzip', true, '/o.d/x.tar.gz', ''],
    ['/o/x.7z', '7z', false, '/o/x.7z', ''],
    ['/o/x.ZIP', 'zip', false, '/o/x.ZIP', ''],
    ['/o/x.zip', '7z', false, '/o/x.zip', '.zip'],
    ['/o/x.tgz', 'gzip', true, '/o/x.tgz', ''],
    ['/o/x.tar.gz', 'gzip', false, '/o/x.tar.gz', '.tar.gz'],
    ['/o/x.gz', 'gzip', true, '/o/x.gz', '.gz'],
    ['/o/x.7z', 'tar', false, '/o/x.7z', '.7z'],
    ['C:\\o\\x', 'zip', false, 'C:\\o\\x.zip', ''],
    ['', '7z', false, '', ''],
  ])('%s as %s (tar %s) → %s, foreign "%s"', (target, format, tar, written, foreign) => {
    expect(withExtension(target, format, tar)).toBe(written)
    expect(foreignExtension(target, format, tar)).toBe(foreign)
  })
})
