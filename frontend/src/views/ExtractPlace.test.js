// Where the Extract view puts the archive's files: a folder named after it, the folder it is in,
// or a folder picked.
import { describe, it, expect, beforeEach } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { snapshot } from '../../test/fake-tdr.js'
import { fake, w, setupExtract, mountExtract, destInput, click, choose } from '../../test/extract-view.js'
import { compactListing } from '../../test/compact-listing.js'

beforeEach(setupExtract)

describe('Extract: where the archive goes', () => {
  const placeLabels = () => w.findAll('.place-option').map((o) => [o.text(), o.classes('chosen')])
  async function mountWith(config) {
    w.unmount()
    if (config) fake.answer('TdrGetConfig', { code: 0, config })
    else fake.answer('TdrGetConfig', { code: -1, msg: 'x' })
    mountExtract()
    await flushPromises()
  }
  const placeOption = (t) => w.findAll('.place-option').find((o) => o.text() === t)

  it('by default a folder named after the archive: no question, the backend places it, and it opens from the result', async () => {
    await mountWith(null)
    await choose(['D:\\a\\b\\报告.tar.gz'])
    expect(placeLabels()).toEqual([
      ['解压到“报告/”', true],
      ['解压到当前文件夹', false],
      ['选择位置…', false],
    ])
    expect(w.find('.settings-brief').text()).toBe('解压到 D:\\a\\b\\报告\\')
    await click('解压')
    expect(fake.calls('TdrFindExisting')).toEqual([])
    expect(fake.calls('TdrExtract')).toEqual([
      [{ archive: 'D:\\a\\b\\报告.tar.gz', dest: 'D:\\a\\b', password: '', overwrite: false, conflict: 'skip', place: 'folder' }],
    ])
    // The backend says where it went (beside the archive when it held one item).
    await fake.emit(snapshot({ id: 'task-1', kind: 'extract', status: 'done', result: '解压完成: D:\\a\\b', output: 'D:\\a\\b' }))
    fake.answer('TdrOpenFolder', { code: 0 })
    await click('打开文件夹')
    expect(fake.calls('TdrOpenFolder')).toEqual([['D:\\a\\b']])
  })

  it('an archive of one item: no folder of its own, unless the destination holds that name already', async () => {
    await mountWith(null)
    fake.answer('TdrPathInfo', (p) => ({ code: 0, exists: p === '/b/a.txt', is_dir: false, size: 0 }))
    fake.answer('TdrListArchiveView', { code: 0, summary: {}, ...compactListing([['a.txt', 1]]) })
    await choose(['/a/x.7z'])
    expect(w.find('.settings-brief').text()).toBe('解压到 /a（归档只有一项，不另建文件夹）')
    expect(fake.calls('TdrPathInfo')).toContainEqual(['/a/a.txt'])
    await destInput().setValue('/b')
    await flushPromises()
    expect(w.find('.settings-brief').text()).toBe('解压到 /b/x/（目标中已有“a.txt”，另建文件夹）')
  })

  it.each([
    ['解压到当前文件夹', 'here', null, '/a', undefined],
    ['选择位置…', 'choose', '/picked', '/picked', undefined],
    ['解压到“x/”', 'folder', null, '/a', 'folder'],
  ])('%s is remembered and decides the request', async (label, value, picked, dest, place) => {
    await mountWith({ extract_place: value === 'folder' ? 'here' : 'folder' })
    await choose(['/a/x.7z'])
    if (picked) fake.dialogs.chooseFolder = picked
    await placeOption(label).find('input').trigger('change')
    await flushPromises()
    expect(fake.calls('TdrSetConfig')).toEqual([[{ extract_place: value }]])
    expect(placeOption(label).classes('chosen')).toBe(true)
    await click('解压')
    const req = fake.calls('TdrExtract')[0][0]
    expect(req.dest).toBe(dest)
    expect(req.place).toBe(place)
    // Straight into a folder that may hold files: the question comes first.
    expect(fake.calls('TdrFindExisting')).toHaveLength(place ? 0 : 1)
  })

  it('an archive of one item says it needs no folder of its own', async () => {
    await mountWith(null)
    fake.answer('TdrListArchiveView', compactListing([['album', null, 1], ['album/p.jpg', 10]], { type: 'zip' }))
    await choose(['/a/album.zip'])
    expect(w.find('.settings-brief').text()).toBe('解压到 /a（归档只有一项，不另建文件夹）')
  })

  it('a picked place stays for the next archive; the archive’s own folder comes back with the other places', async () => {
    await mountWith({ extract_place: 'choose' })
    await choose(['/a/x.7z'])
    expect(placeLabels().find(([, on]) => on)[0]).toBe('选择位置…')
    fake.dialogs.chooseFolder = '/picked'
    await w.findAll('button').filter((b) => b.text() === '浏览')[1].trigger('click')
    await flushPromises()
    await choose(['/b/y.zip'])
    expect(destInput().element.value).toBe('/picked')
    await placeOption('解压到“y/”').find('input').trigger('change')
    await flushPromises()
    expect(destInput().element.value).toBe('/b')
    expect(w.find('.settings-brief').text()).toBe('解压到 /b/y/')
  })
})
