// The page's side of the desktop: files from the command line, files dropped on the window or
// the browser page, the window title, the password request of an encrypted archive, and
// Home's recent archives.
import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import App from './App.vue'
import Extract from './views/Extract.vue'
import Compress from './views/Compress.vue'
import Home from './views/Home.vue'
import { installFakeTdr, byText, field } from '../test/fake-tdr.js'
import { compactListing } from '../test/compact-listing.js'
import { DROP_HINTS } from './browserdrop.js'

const ENGINE = { code: 0, exe: '/usr/bin/7zz', version: '26.02', methods: ['LZMA2'], encryption: ['7zAES'] }
const LISTING = compactListing([['docs/a.txt', 10]], { type: '7z' })
const NOTHING = { code: 0, view: '', archive: '', sources: [], missing: [], unreadable: [] }
let fake
let w

function answerRoot(launch = NOTHING) {
  fake.answer('TdrAppInfo', { code: 0, engine_file: '7zz' })
  fake.answer('TdrCheckEngine', ENGINE)
  fake.answer('TdrMemberStatus', { code: 0, state: 'logged_out' })
  fake.answer('TdrTakeLaunchFiles', launch)
  fake.answer('TdrListArchiveView', LISTING)
  fake.answer('TdrRecentArchives', { code: 0, archives: [] })
}

async function start(launch) {
  answerRoot(launch)
  w = mount(App, { attachTo: document.body })
  await flushPromises()
  return w
}

const crumb = () => w.find('.crumb').text()
const nav = (label) => w.findAll('.nav-item').find((n) => n.text().endsWith(label))
const sources = () => w.findAll('.file-list .file-item .nm').map((n) => n.text())
const archiveInput = () => w.find('input[placeholder^="归档路径"]')
const notice = () => (w.find('.launch-notice').exists() ? w.find('.launch-notice span').text() : '')

beforeEach(() => {
  fake = installFakeTdr()
  document.title = 'Tandro解压缩'
})
afterEach(() => w?.unmount())

describe('files from the command line', () => {
  it('an action shows only its tasks, without the views around them', async () => {
    fake.answer('TdrListTasks', { code: 0, tasks: [] })
    await start({ code: 0, view: 'action', action: 'compress-to', format: 'zip', tasks: [{ id: 'task-1', title: '压缩: photos.7z' }], failures: [] })
    expect(w.find('.sidebar').exists()).toBe(false)
    expect(w.find('.launch-heading').text()).toBe('压缩为 zip')
    expect(w.find('.launch-title').text()).toBe('压缩: photos.7z')
    expect(w.find('.progress-card').exists()).toBe(true)
  })

  it('one archive opens Extract with it read, and the title names it until the view changes', async () => {
    await start({ ...NOTHING, view: 'extract', archive: '/home/u/下载/资料.7z' })
    expect(fake.calls('TdrTakeLaunchFiles')).toEqual([[]])
    expect(crumb()).toBe('解压')
    expect(archiveInput().element.value).toBe('/home/u/下载/资料.7z')
    expect(fake.calls('TdrListArchiveView')).toEqual([['/home/u/下载/资料.7z', '', '']])
    expect(w.findAll('.entry-list .file-item .nm').map((n) => n.text())).toEqual(['docs'])
    expect(field(w, '解压到目录').find('input').element.value).toBe('/home/u/下载')
    expect(document.title).toBe('资料.7z - Tandro解压缩')
    await nav('压缩').trigger('click')
    expect(document.title).toBe('Tandro解压缩')
    // Coming back by hand finds the view as it was left, without reading the archive again.
    await nav('解压').trigger('click')
    await flushPromises()
    expect(archiveInput().element.value).toBe('/home/u/下载/资料.7z')
    expect(fake.calls('TdrListArchiveView').length).toBe(1)
  })

  it('other files go to Compress as sources; missing and unreadable ones are named', async () => {
    await start({
      ...NOTHING,
      view: 'compress',
      sources: ['/d/folder', '/d/a.txt'],
      missing: ['/d/gone.txt'],
      unreadable: ['/root/secret'],
    })
    expect(crumb()).toBe('压缩')
    expect(sources()).toEqual(['/d/folder', '/d/a.txt'])
    expect(notice()).toBe('找不到文件: /d/gone.txt；无法读取: /root/secret')
    expect(document.title).toBe('Tandro解压缩')
  })

  it('only missing files: Home stays, with the message; many are summed up', async () => {
    const missing = ['/a', '/b', '/c', '/d', '/e']
    await start({ ...NOTHING, missing })
    expect(crumb()).toBe('首页')
    expect(notice()).toBe('找不到文件: /a、/b、/c 等 5 项')
    await w.find('.launch-notice .close').trigger('click')
    expect(w.find('.launch-notice').exists()).toBe(false)
  })

  it('a shell without the operation, or nothing handed over, leaves Home as it is', async () => {
    answerRoot()
    fake = installFakeTdr()
    fake.answer('TdrAppInfo', { code: 0 })
    fake.answer('TdrCheckEngine', ENGINE)
    fake.answer('TdrMemberStatus', { code: 0, state: 'logged_out' })
    w = mount(App)
    await flushPromises()
    expect(crumb()).toBe('首页')
    expect(notice()).toBe('')
    w.unmount()
    w = await start(NOTHING)
    expect(crumb()).toBe('首页')
    expect(notice()).toBe('')
  })
})

describe('files dropped on the window', () => {
  const drop = (paths, rejected = []) => fake.emitEvent('files:dropped', { paths, rejected })

  it('on Compress they are added to the sources, without duplicates and without asking', async () => {
    await start()
    fake.answer('TdrClassifyFiles', () => {
      throw new Error('not asked on Compress')
    })
    await nav('压缩').trigger('click')
    await drop(['/x/a.7z', '/x/b'])
    await drop(['/x/b', '/x/c'])
    expect(sources()).toEqual(['/x/a.7z', '/x/b', '/x/c'])
    expect(crumb()).toBe('压缩')
    expect(fake.calls('TdrClassifyFiles')).toEqual([])
  })

  it.each([['首页'], ['解压'], ['任务'], ['设置']])('on %s one archive opens in Extract', async (label) => {
    await start()
    fake.answer('TdrListTasks', { code: 0, tasks: [] })
    fake.answer('TdrClassifyFiles', (paths) => ({ ...NOTHING, view: 'extract', archive: paths[0] }))
    if (label !== '首页') await nav(label).trigger('click')
    await flushPromises()
    await drop(['/x/a.7z'])
    expect(fake.calls('TdrClassifyFiles')).toEqual([[['/x/a.7z']]])
    expect(crumb()).toBe('解压')
    expect(archiveInput().element.value).toBe('/x/a.7z')
    expect(fake.calls('TdrListArchiveView').at(-1)).toEqual(['/x/a.7z', '', ''])
    expect(document.title).toBe('a.7z - Tandro解压缩')
    // A second archive dropped on Extract replaces the first there.
    await drop(['/y/b.zip'])
    expect(archiveInput().element.value).toBe('/y/b.zip')
    expect(document.title).toBe('b.zip - Tandro解压缩')
  })

  it('files that are no archive, dropped on an archive shown in 解压, are offered to it', async () => {
    await start()
    fake.answer('TdrListTasks', { code: 0, tasks: [] })
    fake.answer('TdrClassifyFiles', (paths) =>
      paths.length === 1 && paths[0].endsWith('.7z')
        ? { ...NOTHING, view: 'extract', archive: paths[0] }
        : { ...NOTHING, view: 'compress', sources: paths },
    )
    fake.answer('TdrArchiveAdd', { code: 0, task_id: 'task-7' })
    await drop(['/x/a.7z'])
    await drop(['/x/notes.txt', '/x/pics'])
    expect(crumb()).toBe('解压')
    expect(archiveInput().element.value).toBe('/x/a.7z')
    expect(w.find('.edit-ask').text()).toContain('把拖入的 2 项添加到归档的根目录？')
    await w.findAll('.edit-ask button').find((b) => b.text() === '添加').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrArchiveAdd')).toEqual([['/x/a.7z', '', '', ['/x/notes.txt', '/x/pics']]])
  })

  it('elsewhere anything else goes to Compress; URIs that are no local files are named', async () => {
    await start()
    fake.answer('TdrClassifyFiles', (paths) => ({ ...NOTHING, view: 'compress', sources: paths }))
    const many = Array.from({ length: 300 }, (_, i) => `/many/${i}.txt`)
    await drop(many, ['https://example.com/a.zip', 'sftp://host/b'])
    expect(crumb()).toBe('压缩')
    expect(sources().length).toBe(300)
    expect(notice()).toBe('只能拖入本机文件，已忽略: https://example.com/a.zip、sftp://host/b')
  })

  it('only non-local URIs: the message, nothing else', async () => {
    await start()
    fake.answer('TdrClassifyFiles', NOTHING)
    await drop([], ['http://x/y.7z'])
    expect(crumb()).toBe('首页')
    expect(fake.calls('TdrClassifyFiles')).toEqual([])
    expect(notice()).toBe('只能拖入本机文件，已忽略: http://x/y.7z')
  })

  it('a classification that fails shows its message', async () => {
    await start()
    fake.answer('TdrClassifyFiles', { code: -1, msg: '请选择文件' })
    await drop(['/gone'])
    expect(notice()).toBe('请选择文件')
    expect(crumb()).toBe('首页')
  })

  it('stops listening when the page goes', async () => {
    await start()
    expect(fake.listenerCount('files:dropped')).toBe(1)
    w.unmount()
    expect(fake.listenerCount('files:dropped')).toBe(0)
    w = null
  })
})

describe('a drop in the browser', () => {
  function domDrop(types) {
    const e = new Event('drop', { bubbles: true, cancelable: true })
    e.dataTransfer = { types }
    window.dispatchEvent(e)
    return e
  }

  it('says what to use instead, in the view it landed on, and keeps the browser from opening the file', async () => {
    await start()
    const over = new Event('dragover', { cancelable: true })
    over.dataTransfer = { types: ['Files'] }
    window.dispatchEvent(over)
    expect(over.defaultPrevented).toBe(true)
    const e = domDrop(['Files'])
    await flushPromises()
    expect(e.defaultPrevented).toBe(true)
    expect(notice()).toBe(DROP_HINTS.other)
    for (const [view, hint] of [
      ['压缩', DROP_HINTS.compress],
      ['解压', DROP_HINTS.extract],
    ]) {
      await nav(view).trigger('click')
      await flushPromises()
      domDrop(['Files'])
      await flushPromises()
      expect(notice()).toBe(hint)
    }
  })

  it('takes the paths a drop gives as text, and leaves text dropped into a field to the field', async () => {
    await start()
    await nav('压缩').trigger('click')
    await flushPromises()
    const drop = (target, data) => {
      const e = new Event('drop', { bubbles: true, cancelable: true })
      e.dataTransfer = { types: Object.keys(data), getData: (t) => data[t] ?? '' }
      target.dispatchEvent(e)
      return e
    }
    const e = drop(window, { 'text/uri-list': 'file:///home/u/%E6%96%87%E4%BB%B6.txt\r\n# note\r\nfile:///home/u/b' })
    await flushPromises()
    expect(e.defaultPrevented).toBe(true)
    expect(sources()).toEqual(['/home/u/文件.txt', '/home/u/b'])
    const input = w.find('input[type=text]').element
    const intoField = drop(input, { 'text/plain': '/home/u/c' })
    await flushPromises()
    expect(intoField.defaultPrevented).toBe(false)
    expect(sources()).toHaveLength(2)
  })

  it('a drag of text, not files, is left to the page', async () => {
    await start()
    const e = domDrop(['text/plain'])
    await flushPromises()
    expect(e.defaultPrevented).toBe(false)
    expect(notice()).toBe('')
  })
})

describe('Extract asks for the password of an encrypted archive', () => {
  beforeEach(async () => {
    fake.answer('TdrListArchiveView', (path, pw) =>
      pw === 'right'
        ? LISTING
        : { code: -1, msg: pw ? '读取归档失败: 密码错误' : '读取归档失败: 需要密码', need_password: true },
    )
    w = mount(Extract, { props: { open: { archive: '/a/secret.7z' } }, attachTo: document.body })
    await flushPromises()
  })
  const ask = () => w.find('.password-ask')

  it('asks in the view, reads again with the password, and the password stays for extracting', async () => {
    expect(w.emitted('archive')).toEqual([['/a/secret.7z']])
    // the prompt is the message: no red box beside it
    expect(w.find('.err-box').exists()).toBe(false)
    expect(ask().text()).toContain('归档已加密，请输入密码')
    await ask().find('input').setValue('wrong')
    await byText(ask(), 'button', '确定').trigger('click')
    await flushPromises()
    expect(fake.calls('TdrListArchiveView').at(-1)).toEqual(['/a/secret.7z', 'wrong', ''])
    expect(ask().find('.password-error').text()).toBe('密码错误，请重试')
    expect(ask().exists()).toBe(true)
    await ask().find('input').setValue('right')
    await ask().find('input').trigger('keyup.enter')
    await flushPromises()
    expect(fake.calls('TdrListArchiveView').at(-1)).toEqual(['/a/secret.7z', 'right', ''])
    expect(ask().exists()).toBe(false)
    expect(w.find('.err-box').exists()).toBe(false)
    expect(w.findAll('.entry-list .file-item').length).toBe(1)
    expect(field(w, '密码（已加密归档）').find('input').element.value).toBe('right')
    expect(w.findAll('input[type=password]')).toHaveLength(1)
  })

  it('a failure without need_password asks nothing', async () => {
    fake.answer('TdrListArchiveView', { code: -1, msg: '读取归档失败: 不是归档' })
    await byText(w, 'button', '读取内容').trigger('click')
    await flushPromises()
    expect(ask().exists()).toBe(false)
  })
})

describe('Compress takes handed-over paths', () => {
  it('adds them to what the user chose, each once', async () => {
    fake.dialogs.openFiles = ['/mine.txt']
    w = mount(Compress, { props: { add: { paths: ['/a', '/b', '/a'] } } })
    await flushPromises()
    await byText(w, 'button', '＋ 添加文件').trigger('click')
    await flushPromises()
    await w.setProps({ add: { paths: ['/b', '/c', ''] } })
    expect(sources()).toEqual(['/a', '/b', '/mine.txt', '/c'])
    expect(w.text()).toContain('已选 4 项')
  })
})

describe('Home: recent archives', () => {
  const RECENT = [
    { path: '/home/u/a.7z', name: 'a.7z', folder: '/home/u', time: '2026-01-31 08:05:09' },
    { path: '/srv/b.zip', name: 'b.zip', folder: '/srv', time: '2026-01-30 10:00:00' },
  ]
  const rows = () =>
    w.findAll('.recent-item').map((r) => [r.find('.name').text(), r.find('.folder').text(), r.find('.when').text()])

  it('lists name, folder and time; a click opens the archive, ✕ removes the entry', async () => {
    fake.answer('TdrRecentArchives', { code: 0, archives: RECENT })
    fake.answer('TdrRemoveRecent', { code: 0, archives: RECENT.slice(1) })
    w = mount(Home, { props: { engine: ENGINE } })
    await flushPromises()
    expect(w.find('.recent h3').text()).toBe('最近使用')
    expect(rows()).toEqual([
      ['a.7z', '/home/u', '2026-01-31 08:05:09'],
      ['b.zip', '/srv', '2026-01-30 10:00:00'],
    ])
    await w.findAll('.recent-item .open')[1].trigger('click')
    expect(w.emitted('open')).toEqual([['/srv/b.zip']])
    await w.findAll('.recent-item .del')[0].trigger('click')
    await flushPromises()
    expect(fake.calls('TdrRemoveRecent')).toEqual([['/home/u/a.7z']])
    expect(rows().map((r) => r[0])).toEqual(['b.zip'])
  })

  it.each([
    ['an empty list', { code: 0, archives: [] }],
    ['a failed call', () => Promise.reject(new Error('x'))],
  ])('%s shows 暂无最近使用的归档', async (_, answer) => {
    fake.answer('TdrRecentArchives', answer)
    w = mount(Home, { props: { engine: ENGINE } })
    await flushPromises()
    expect(w.find('.recent').text()).toContain('暂无最近使用的归档')
    expect(w.findAll('.recent-item').length).toBe(0)
  })

  it('a recent archive clicked on Home opens in Extract through the root', async () => {
    await start()
    fake.answer('TdrRecentArchives', { code: 0, archives: RECENT })
    await nav('设置').trigger('click')
    await nav('首页').trigger('click')
    await flushPromises()
    await w.findAll('.recent-item .open')[0].trigger('click')
    await flushPromises()
    expect(crumb()).toBe('解压')
    expect(fake.calls('TdrListArchiveView').at(-1)).toEqual(['/home/u/a.7z', '', ''])
    expect(document.title).toBe('a.7z - Tandro解压缩')
  })
})
