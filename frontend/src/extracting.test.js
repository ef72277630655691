import { describe, it, expect } from 'vitest'
import { readingFailure, passwordWanted, filesUnder, belowBase, archiveStem, topItemCount, topItemName, placeWords } from './extracting.js'
import { buildTree } from './archivetree.js'
import { compactListing } from '../test/compact-listing.js'

describe('a failed reading in the user’s words', () => {
  it.each([
    ['the archive asks for a password', { code: -1, need_password: true, msg: '读取归档失败: 需要密码' }, '', true, ''],
    ['a wrong password', { code: -1, msg: '读取归档失败: 密码错误' }, 'x', true, '密码错误，请重试'],
    ['a cut-off zip', { code: -1, msg: '读取归档失败: 引擎运行失败 (exit status 2)' }, '', false, '读取归档失败: 归档不完整或已损坏'],
    ['an archive that ends early', { code: -1, msg: '读取归档失败: Unexpected end of archive' }, '', false, '读取归档失败: 归档不完整或已损坏'],
    ['a folder given as the archive', { code: -1, msg: '读取归档失败: 不是普通文件（文件夹）: /home/u/照片' }, '', false, '这是一个文件夹，不是归档: /home/u/照片'],
    ['anything else as the backend says it', { code: -1, msg: '读取归档失败: 文件不存在' }, '', false, '读取归档失败: 文件不存在'],
    ['no message at all', { code: -1 }, '', false, '读取归档失败'],
  ])('%s', (_, res, given, password, text) => {
    expect(readingFailure(res, given)).toEqual({ password, text })
  })
})

describe('an extraction that wants the password', () => {
  it.each([
    ['nothing written', '此归档已加密，需要输入密码', { partly: false }],
    ['the open files written', '已解压 12 个文件；3 个加密文件需要密码: a.txt、b.txt、c.txt', { partly: true }],
    ['a wrong password is another ending', '密码错误: a.txt', null],
    ['a name that only mentions it', '无法写入: 已解压 1 个文件；1 个加密文件需要密码.txt', null],
    ['no text', undefined, null],
  ])('%s', (_, error, wanted) => {
    expect(passwordWanted(error)).toEqual(wanted)
  })
})

describe('the files a selection writes', () => {
  const files = ['a.txt', 'docs/a.txt', 'docs/img/p.png', 'docsx/b.txt', 'src/lib/x.c']
  it.each([
    [['docs'], ['docs/a.txt', 'docs/img/p.png']],
    [['a.txt'], ['a.txt']],
    [['docs/img', 'src'], ['docs/img/p.png', 'src/lib/x.c']],
    [[], []],
  ])('%j', (entries, want) => {
    expect(filesUnder(files, entries)).toEqual(want)
  })
})

describe('where a selection lands below the folder viewed', () => {
  const paths = ['项目资料2024/技术研发/合同扫描件/一.pdf', '项目资料2024/技术研发/说明.txt', '项目资料2024x/a.txt']
  it.each([
    ['', paths],
    ['项目资料2024/技术研发', ['合同扫描件/一.pdf', '说明.txt']],
    ['项目资料2024/技术研发/合同扫描件', ['一.pdf']],
    // a name that only begins like the folder is not in it
    ['项目资料2024', ['技术研发/合同扫描件/一.pdf', '技术研发/说明.txt']],
  ])('%j', (base, want) => {
    expect(belowBase(paths, base)).toEqual(want)
  })
})

describe('the folder named after an archive', () => {
  // The same table as the backend's, which makes the folder.
  it.each([
    ['x.zip', 'x'], ['x.tar.gz', 'x'], ['X.TAR.GZ', 'X'], ['x.tgz', 'x'], ['x.tar.zst', 'x'],
    ['x.part1.rar', 'x'], ['x.part01.rar', 'x'], ['x.7z.001', 'x'], ['x.zip.002', 'x'],
    ['x.r00', 'x'], ['x.gz', 'x'], ['报告 2024.7z', '报告 2024'], ['a.b.zip', 'a.b'],
    ['photo.2024', 'photo.2024'], ['noext', 'noext'], ['.7z', '.7z'],
    ['x.part1.txt', 'x.part1.txt'], ['v1.0.tar.xz', 'v1.0'],
  ])('%s -> %s', (name, stem) => {
    expect(archiveStem(name)).toBe(stem)
  })
})

describe('the items at the top of an archive', () => {
  const tree = (rows) => buildTree(compactListing(rows))
  it.each([
    ['one file', [['a.txt', 1]], 1, 'a.txt'],
    ['one folder listed with its contents', [['x', null, 1], ['x/a.txt', 1], ['x/y/b.txt', 2]], 1, 'x'],
    ['a folder known only by its contents', [['x/x/a.txt', 1]], 1, 'x'],
    ['loose files', [['a.txt', 1], ['b.txt', 1]], 2, ''],
    ['a folder and a file', [['x/a.txt', 1], ['b.txt', 1]], 2, ''],
    ['nothing', [], 0, ''],
  ])('%s', (_, rows, n, name) => {
    expect(topItemCount(tree(rows))).toBe(n)
    expect(topItemName(tree(rows))).toBe(name)
  })
})

describe('where the extraction goes, in words', () => {
  const at = (over) => placeWords({ dest: '/d', place: 'folder', stem: 'x', single: '', taken: false, ...over })
  it.each([
    ['several items: a folder named after the archive', {}, '解压到 /d/x/'],
    ['one item the destination lacks: no folder around it', { single: 'a.txt' }, '解压到 /d（归档只有一项，不另建文件夹）'],
    ['one item whose name is taken: a folder all the same', { single: 'a.txt', taken: true }, '解压到 /d/x/（目标中已有“a.txt”，另建文件夹）'],
    ['a Windows destination', { dest: 'C:\\d\\' }, '解压到 C:\\d\\x\\'],
    ['the destination itself', { place: 'here', single: 'a.txt', taken: true }, '解压到 /d'],
    ['no folder chosen yet', { dest: '', place: 'choose' }, '尚未选择位置'],
    ['nothing read yet', { dest: '' }, ''],
  ])('%s', (_, over, text) => {
    expect(at(over)).toBe(text)
  })
})
