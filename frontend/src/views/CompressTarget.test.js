// The Compress view's sources and target: adding files and folders, the proposed name, and a
// target that already exists.
import { describe, it, expect, beforeEach } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { byText, field } from '../../test/fake-tdr.js'
import { fake, w, setup, setFormat, target, addSourcesAndTarget, submit, lastRequest } from '../../test/compress-view.js'

describe('Compress: sources and target', () => {
  beforeEach(setup)

  it('adds files and folders in order, each path once, and removes with ✕', async () => {
    fake.dialogs.openFiles = ['/d/a', '/d/b']
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    fake.dialogs.chooseFolder = '/d/dir'
    await byText(w, 'button', '＋ 添加文件夹').trigger('click')
    await flushPromises()
    fake.dialogs.openFiles = '/d/a'
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    const names = () => w.findAll('.file-item .nm').map((n) => n.text())
    expect(names()).toEqual(['/d/a', '/d/b', '/d/dir'])
    expect(w.text()).toContain('已选 3 项')
    await w.findAll('.file-item .del')[1].trigger('click')
    expect(names()).toEqual(['/d/a', '/d/dir'])
  })

  it('a file inside a chosen folder goes once: chosen before, the folder takes its place; after, it is dropped', async () => {
    const names = () => w.findAll('.file-item .nm').map((n) => n.text())
    fake.dialogs.openFiles = ['/d/p/x.txt', '/d/q.txt']
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    fake.dialogs.chooseFolder = '/d/p'
    await byText(w, 'button', '＋ 添加文件夹').trigger('click')
    await flushPromises()
    expect(names()).toEqual(['/d/q.txt', '/d/p'])
    fake.dialogs.openFiles = ['/d/p/sub/y.txt', '/d/pp.txt']
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    expect(names()).toEqual(['/d/q.txt', '/d/p', '/d/pp.txt'])
  })

  it('the first source names the archive beside it, and Enter in the field starts the job', async () => {
    fake.dialogs.chooseFolder = '/home/u/项目资料'
    await byText(w, 'button', '＋ 添加文件夹').trigger('click')
    await flushPromises()
    expect(target().element.value).toBe('/home/u/项目资料.7z')
    await target().trigger('keyup.enter')
    await flushPromises()
    expect(fake.calls('TdrCompress')).toHaveLength(1)
    expect(lastRequest().archive).toBe('/home/u/项目资料.7z')
  })

  it('a cancelled dialog adds nothing and leaves the target', async () => {
    await target().setValue('/keep.7z')
    fake.dialogs.openFiles = null
    fake.dialogs.saveFile = null
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await byText(w, 'button', '浏览').trigger('click')
    await flushPromises()
    expect(w.find('.file-list').exists()).toBe(false)
    expect(w.text()).toContain('已选 0 项')
    expect(target().element.value).toBe('/keep.7z')
  })

  it('browse offers 新建归档 with the format’s extension and takes the chosen path', async () => {
    await setFormat('gzip')
    fake.dialogs.saveFile = { path: '/o/new.gz' }
    await byText(w, 'button', '浏览').trigger('click')
    await flushPromises()
    expect(fake.tdr.saveFile).toHaveBeenLastCalledWith({ title: '保存为', defaultName: '新建归档.gz', filters: [] })
    expect(target().element.value).toBe('/o/new.gz')
  })
})

describe('Compress: an existing target', () => {
  beforeEach(setup)

  const choice = () => w.findAll('.field').find((f) => f.find('label.lbl').text() === '目标已存在')
  const radio = (text) => byText(w, '.choices label', text).find('input')
  const pathInfo = (exists, volumeSet = false) => ({
    code: 0,
    exists,
    is_dir: false,
    size: exists ? 10 : 0,
    volume_set: volumeSet,
  })

  it('asks nothing for a new target and sends replace', async () => {
    fake.answer('TdrPathInfo', pathInfo(false))
    await addSourcesAndTarget()
    await flushPromises()
    expect(fake.calls('TdrPathInfo').at(-1)).toEqual(['/out/a.7z'])
    expect(choice()).toBeUndefined()
    await submit()
    expect(lastRequest().update).toBe('replace')
  })

  it('offers replace (chosen) or add for an existing archive or volume set', async () => {
    for (const info of [pathInfo(true), pathInfo(false, true)]) {
      fake.answer('TdrPathInfo', info)
      await target().setValue('')
      await addSourcesAndTarget()
      await flushPromises()
      expect(choice()).toBeDefined()
      expect(choice().text()).toContain('替换原归档')
      expect(choice().text()).toContain('添加到原归档')
      expect(radio('替换原归档').element.checked).toBe(true)
    }
    await radio('添加到原归档').setValue(true)
    await submit()
    expect(lastRequest().update).toBe('add')
  })

  it('warns that old entries stay unencrypted only for add with a password', async () => {
    fake.answer('TdrPathInfo', pathInfo(true))
    await addSourcesAndTarget()
    await flushPromises()
    const warned = () => w.text().includes('原有文件不会被加密')
    await field(w, '密码').find('input').setValue('secret')
    expect(warned()).toBe(false)
    await radio('添加到原归档').setValue(true)
    expect(warned()).toBe(true)
    await field(w, '密码').find('input').setValue('')
    expect(warned()).toBe(false)
    await field(w, '密码').find('input').setValue('x')
    await radio('替换原归档').setValue(true)
    expect(warned()).toBe(false)
  })

  it('a new target path goes back to replace, and a late answer for an old path is ignored', async () => {
    const pending = {}
    fake.answer('TdrPathInfo', (p) => new Promise((resolve) => (pending[p] = resolve)))
    await addSourcesAndTarget()
    await target().setValue('/out/b.7z')
    pending['/out/b.7z'](pathInfo(false))
    await flushPromises()
    pending['/out/a.7z'](pathInfo(true))
    await flushPromises()
    expect(choice()).toBeUndefined()

    fake.answer('TdrPathInfo', pathInfo(true))
    await target().setValue('/out/c.7z')
    await flushPromises()
    await radio('添加到原归档').setValue(true)
    await target().setValue('/out/d.7z')
    await flushPromises()
    expect(radio('替换原归档').element.checked).toBe(true)
  })

  it('a failed or missing path lookup shows no choice', async () => {
    fake.answer('TdrPathInfo', { code: -1, msg: '无法读取路径信息' })
    await addSourcesAndTarget()
    await flushPromises()
    expect(choice()).toBeUndefined()
    await submit()
    expect(lastRequest().update).toBe('replace')
  })
})
