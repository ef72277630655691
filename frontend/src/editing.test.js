import { describe, it, expect } from 'vitest'
import { editRefusal, nameProblem, deleteQuestion, dropQuestion, editedPrompt, folderAtPath } from './editing.js'
import { buildTree } from './archivetree.js'
import { compactListing } from '../test/compact-listing.js'

describe('editing: what can be changed', () => {
  it('only 7z, zip and tar archives that are not volume sets', () => {
    const cases = [
      [{ type: '7z' }, 'a.7z', ''],
      [{ type: 'zip' }, 'a.zip', ''],
      [{ type: 'tar' }, 'a.tar', ''],
      [{ type: 'Rar5' }, 'a.rar', '此格式（Rar5）的归档不能修改，只能读取和解压'],
      [{ type: 'tar.gz' }, 'a.tar.gz', '此格式（tar.gz）的归档不能修改，只能读取和解压'],
      [{}, 'a.bin', '此格式（未知）的归档不能修改，只能读取和解压'],
      [{ type: '7z' }, 'a.7z.001', '分卷归档不能修改（7-Zip 不能更新分卷归档）'],
      [null, 'a.7z', ''],
    ]
    for (const [summary, archive, want] of cases) expect(editRefusal(summary, archive), archive).toBe(want)
  })

  it('names that cannot be used, against the names beside them', () => {
    const siblings = ['docs', 'a.txt']
    const cases = [
      ['', null, '请输入名称'],
      ['b/c', null, '名称不能包含“/”或“\\”'],
      ['b\\c', null, '名称不能包含“/”或“\\”'],
      ['..', null, '名称不能是“.”或“..”'],
      [' x', null, '名称的开头和结尾不能是空格'],
      ['x\ty', null, '名称不能包含控制字符'],
      ['docs', null, '已存在同名的项: docs'],
      ['a.txt', 'a.txt', '名称没有改变'],
      ['A.txt', 'a.txt', ''],
      ['新建文件夹', null, ''],
    ]
    for (const [name, own, want] of cases) expect(nameProblem(name, siblings, own), name).toBe(want)
  })

  it('the questions say how many and where', () => {
    expect(deleteQuestion(3)).toBe('删除选中的 3 项？归档会被直接修改，删除后无法恢复')
    expect(dropQuestion(2, '')).toBe('把拖入的 2 项添加到归档的根目录？')
    expect(dropQuestion(1, 'docs/img')).toBe('把拖入的 1 项添加到归档的“docs/img”？')
    expect(editedPrompt({ name: '报告.docx', path: '/t/报告.docx' })).toBe('“报告.docx”已修改，更新到归档？')
    expect(editedPrompt({ name: 'a.txt', removed: true })).toBe('“a.txt”已被删除，修改无法更新到归档')
  })

  it('finds a folder by its path, the root when it is gone', () => {
    const t = buildTree(compactListing([['docs', null, 1], ['docs/img/p.png', 5], ['src/x.c', 1]]))
    const name = (f) => t.fName[f]
    expect(name(folderAtPath(t, 'docs/img'))).toBe('img')
    expect(name(folderAtPath(t, 'src'))).toBe('src')
    expect(folderAtPath(t, 'docs/nope')).toBe(0)
    expect(folderAtPath(t, '')).toBe(0)
  })
})
