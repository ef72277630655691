import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import EditedFiles from './EditedFiles.vue'
import { installFakeTdr, byText } from '../../test/fake-tdr.js'

let fake
let w
let changed

beforeEach(async () => {
  fake = installFakeTdr()
  changed = [
    { path: '/run/o/1/报告.txt', archive: '/a/x.zip', entry: 'docs/报告.txt', name: '报告.txt', removed: false },
    { path: '/run/o/2/b.txt', archive: '/a/y.7z', entry: 'b.txt', name: 'b.txt', removed: true },
  ]
  fake.answer('TdrEditedFiles', () => ({ code: 0, files: changed }))
  fake.answer('TdrAnswerEdit', (path) => {
    changed = changed.filter((f) => f.path !== path)
    return { code: 0, task_id: 'task-5' }
  })
  // a period no test waits for: each test asks through poll()
  w = mount(EditedFiles, { props: { every: 3600000 } })
  await flushPromises()
})

const prompts = () => w.findAll('.edited-file .edited-text').map((e) => e.text())

describe('EditedFiles: files opened from archives that changed', () => {
  it('asks about each, and a removed one can only be acknowledged', async () => {
    expect(prompts()).toEqual(['“报告.txt”已修改，更新到归档？', '“b.txt”已被删除，修改无法更新到归档'])
    const [first, second] = w.findAll('.edited-file')
    expect(first.findAll('button').map((b) => b.text())).toEqual(['更新', '忽略'])
    expect(second.findAll('button').map((b) => b.text())).toEqual(['知道了'])
  })

  it('更新 and 忽略 answer the backend for that file, and the question goes', async () => {
    await byText(w, '.edited-file button', '更新').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrAnswerEdit')).toEqual([['/run/o/1/报告.txt', 'update']])
    await w.vm.poll()
    await flushPromises()
    expect(prompts()).toEqual(['“b.txt”已被删除，修改无法更新到归档'])
    await byText(w, '.edited-file button', '知道了').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrAnswerEdit')[1]).toEqual(['/run/o/2/b.txt', 'ignore'])
    await w.vm.poll()
    await flushPromises()
    expect(w.find('.edited-files').exists()).toBe(false)
  })

  it('an update the backend refuses is said', async () => {
    fake.answer('TdrAnswerEdit', { code: -1, msg: '此归档正在修改，请等这次修改完成后再试' })
    await byText(w, '.edited-file button', '更新').trigger('click')
    await flushPromises()
    expect(w.find('.err-box').text()).toContain('此归档正在修改，请等这次修改完成后再试')
  })
})
