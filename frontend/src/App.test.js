import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import App from './App.vue'
import { installFakeTdr, byText, field, snapshot } from '../test/fake-tdr.js'

const ENGINE = { code: 0, exe: '/usr/bin/7zz', version: '26.02', methods: ['LZMA2'], encryption: ['7zAES'] }
let fake

beforeEach(() => {
  fake = installFakeTdr()
  fake.answer('TdrAppInfo', { code: 0, engine_dir: '/usr/bin', engine_file: '7zz', token_store: '本机用户密钥加密' })
  fake.answer('TdrCheckEngine', ENGINE)
  fake.answer('TdrMemberStatus', { code: 0, state: 'logged_out', msg: '未登录' })
  fake.answer('TdrListTasks', { code: 0, tasks: [] })
  fake.answer('TdrSetConfig', { code: 0, msg: 'ok', config: {} })
})

async function start() {
  const w = mount(App, { attachTo: document.body })
  await flushPromises()
  return w
}
const nav = (w, label) => w.findAll('.nav-item').find((n) => n.text().endsWith(label))
const chip = (w) => w.find('.member-chip')

describe('root', () => {
  it('says once that the settings file could not be read and where it was kept, until closed', async () => {
    const text = '设置文件无法读取，已保留为 /h/.tandro-zip/settings.json.bad-20270104-120000，已恢复默认'
    fake.answer('TdrAppInfo', { code: 0, engine_file: '7zz', settings_notice: text })
    const w = await start()
    expect(w.findAll('.settings-notice').map((n) => n.find('span').text())).toEqual([text])
    // the application tells it only once: later info has none, and the notice stays
    fake.answer('TdrAppInfo', { code: 0, engine_file: '7zz' })
    await nav(w, '设置').trigger('click')
    await flushPromises()
    expect(w.find('.settings-notice').exists()).toBe(true)
    await w.find('.settings-notice .close').trigger('click')
    expect(w.find('.settings-notice').exists()).toBe(false)
    w.unmount()
  })

  it('shows the sidebar, the crumb and the chip, and loads info, engine and member in turn', async () => {
    const w = await start()
    expect(w.find('.logo .mark').text()).toBe('T')
    expect(w.find('.logo .name').text()).toBe('Tandro解压缩')
    // the application info names no engine: a neutral name
    expect(w.find('.logo .sub').text()).toBe('7-Zip 引擎')
    expect(w.findAll('.nav-item').map((n) => [n.find('.ico').text(), n.text().slice(n.find('.ico').text().length)])).toEqual([
      ['🏠', '首页'],
      ['📦', '压缩'],
      ['📂', '解压'],
      ['⚙️', '任务'],
      ['👑', '会员中心'],
      ['🛠', '设置'],
    ])
    expect(w.find('.nav-item.active').text()).toContain('首页')
    expect(w.find('.crumb').text()).toBe('首页')
    expect(chip(w).text()).toBe('未登录 · 点击登录/注册')
    expect(w.text()).toContain('压缩引擎就绪')
    expect(fake.calls('TdrAppInfo').length).toBe(1)
    expect(fake.calls('TdrCheckEngine').length).toBe(1)
    expect(fake.calls('TdrMemberStatus').length).toBe(1)
  })

  it('while the start-up step still locates the engine, Home says so instead of warning', async () => {
    fake.answer('TdrAppInfo', { code: 0, engine_file: '7zz', engine_ready: false })
    fake.answer('TdrCheckEngine', { code: -1, msg: '未找到 7z 引擎' })
    const w = await start()
    expect(fake.calls('TdrCheckEngine')).toEqual([])
    expect(w.text()).toContain('正在检查引擎…')
    expect(w.text()).not.toContain('未找到 7z 引擎')
    // the step ends: the probe runs now and its answer shows
    fake.answer('TdrAppInfo', { code: 0, engine_file: '7zz', engine_ready: true })
    fake.answer('TdrCheckEngine', ENGINE)
    await fake.emitEvent('engine:ready', {})
    await flushPromises()
    expect(fake.calls('TdrCheckEngine').length).toBe(1)
    expect(w.text()).toContain('压缩引擎就绪')
    expect(w.text()).not.toContain('正在检查引擎…')
  })

  it.each([
    ['7zz', '⚠ 未找到 7z 引擎：请先到「设置」配置 engine 目录（含 7zz，需 7-Zip 版本）。'],
    ['7z.exe', '⚠ 未找到 7z 引擎：请先到「设置」配置 engine 目录（含 7z.exe，需 7-Zip 版本）。'],
  ])('with no engine found, the hint names the file looked for: %s', async (file, hint) => {
    fake.answer('TdrAppInfo', { code: 0, engine_file: file, engine_ready: true })
    fake.answer('TdrCheckEngine', { code: -1, msg: '未找到 7z 引擎' })
    const w = await start()
    expect(w.find('.err-box').text()).toBe(hint)
    expect(w.text()).not.toContain('正在检查引擎…')
  })

  it('stops at start when the application info call is missing', async () => {
    fake = installFakeTdr()
    fake.answer('TdrCheckEngine', ENGINE)
    fake.answer('TdrMemberStatus', { code: 0, state: 'logged_in', account: 'alice' })
    const errors = []
    const w = mount(App, { global: { config: { errorHandler: (e) => errors.push(e) } } })
    await flushPromises()
    expect(errors.map((e) => e.message)).toEqual(['绑定缺失: TdrAppInfo（请重新构建前端绑定）'])
    expect(fake.calls('TdrCheckEngine')).toEqual([])
    expect(chip(w).text()).toBe('未登录 · 点击登录/注册')
  })

  it.each([
    ['a probe that throws', () => Promise.reject(new Error('boom'))],
    ['a probe with a failure code', { code: -1, msg: '引擎目录缺少 7zz: /x' }],
  ])('%s gives Home’s warning and the member status still loads', async (_, answer) => {
    fake.answer('TdrCheckEngine', answer)
    fake.answer('TdrMemberStatus', { code: 0, state: 'logged_in', account: 'alice' })
    const w = await start()
    expect(w.find('.err-box').text()).toContain('⚠ 未找到 7z 引擎')
    expect(chip(w).text()).toBe('alice')
  })

  it.each([
    ['logged_out', { code: 0, state: 'logged_out' }, '未登录 · 点击登录/注册'],
    ['an unknown state', { code: 0, state: 'expired', account: 'bob' }, '未登录 · 点击登录/注册'],
    ['a failed load', () => Promise.reject(new Error('x')), '未登录 · 点击登录/注册'],
    ['logged_in', { code: 0, state: 'logged_in', account: 'bob' }, 'bob'],
  ])('the chip for %s', async (_, answer, text) => {
    fake.answer('TdrMemberStatus', answer)
    const w = await start()
    expect(chip(w).text()).toBe(text)
  })

  it('navigates, shows one view at a time and keeps the work views’ state when coming back', async () => {
    const w = await start()
    await nav(w, '压缩').trigger('click')
    expect(w.find('.crumb').text()).toBe('压缩')
    expect(w.find('.nav-item.active').text()).toContain('压缩')
    expect(w.text()).not.toContain('快速操作')
    await field(w, '目标归档').find('input').setValue('/x/a.7z')
    await nav(w, '任务').trigger('click')
    await flushPromises()
    expect(w.text()).toContain('暂无任务')
    await nav(w, '压缩').trigger('click')
    expect(field(w, '目标归档').find('input').element.value).toBe('/x/a.7z')
    await nav(w, '解压').trigger('click')
    await field(w, '解压到目录').find('input').setValue('/x/out')
    await nav(w, '设置').trigger('click')
    await flushPromises()
    await nav(w, '解压').trigger('click')
    expect(field(w, '解压到目录').find('input').element.value).toBe('/x/out')
  })

  it('Home’s quick actions and the chip switch sections', async () => {
    const w = await start()
    await w.findAll('.quick-action').find((b) => b.text().includes('解压')).trigger('click')
    expect(w.find('.crumb').text()).toBe('解压')
    await chip(w).trigger('click')
    await flushPromises()
    expect(w.find('.crumb').text()).toBe('会员中心')
    const calls = fake.calls('TdrMemberStatus').length
    await chip(w).trigger('click')
    await flushPromises()
    expect(fake.calls('TdrMemberStatus').length).toBe(calls)
  })

  it('the member view’s changes reload the chip', async () => {
    const w = await start()
    await nav(w, '会员中心').trigger('click')
    await flushPromises()
    expect(w.find('.card .muted').text()).toContain('本机用户密钥加密')
    fake.answer('TdrMemberLogin', { code: 0, msg: 'ok' })
    fake.answer('TdrMemberStatus', { code: 0, state: 'logged_in', account: 'carol' })
    await field(w, '账号').find('input').setValue('carol')
    await field(w, '密码').find('input').setValue('pw')
    await byText(w, 'button', '登录').trigger('click')
    await flushPromises()
    expect(chip(w).text()).toBe('carol')
  })

  it.each([
    ['7-Zip 26.02 引擎', '7-Zip 26.02 引擎'],
    ['7-Zip ZS 引擎', '7-Zip ZS 引擎'],
  ])('the sidebar names the engine found: %s', async (line, text) => {
    fake.answer('TdrAppInfo', { code: 0, engine_file: '7zz', engine_line: line })
    const w = await start()
    expect(w.find('.logo .sub').text()).toBe(text)
  })

  it('an engine found in Settings renames the sidebar, and Compress offers what it writes', async () => {
    fake.answer('TdrAppInfo', { code: 0, engine_file: '7zz', engine_line: '7-Zip 26.02 引擎' })
    const w = await start()
    await nav(w, '设置').trigger('click')
    fake.answer('TdrAppInfo', { code: 0, engine_file: '7zz', engine_line: '7-Zip ZS 引擎' })
    fake.answer('TdrCheckEngine', { ...ENGINE, writable_formats: ['7z', 'zip'] })
    await byText(w, 'button', '检测引擎').trigger('click')
    await flushPromises()
    expect(w.find('.logo .sub').text()).toBe('7-Zip ZS 引擎')
    await nav(w, '压缩').trigger('click')
    const tar = field(w, '归档格式').findAll('option').find((o) => o.element.value === 'tar')
    expect(tar.element.disabled).toBe(true)
    expect(tar.text()).toBe('tar（无压缩打包）（当前引擎不支持）')
  })

  it('Settings hands over the engine status and a stored change reloads the application info', async () => {
    const w = await start()
    await nav(w, '设置').trigger('click')
    fake.answer('TdrCheckEngine', { code: -1, msg: '引擎目录缺少 7zz: /usr/bin' })
    await field(w, '默认线程数').find('select').setValue('2')
    await flushPromises()
    expect(fake.calls('TdrAppInfo').length).toBe(2)
    await byText(w, 'button', '检测引擎').trigger('click')
    await flushPromises()
    await nav(w, '首页').trigger('click')
    expect(w.find('.err-box').text()).toContain('⚠ 未找到 7z 引擎')
    await nav(w, '设置').trigger('click')
    fake.answer('TdrCheckEngine', ENGINE)
    await byText(w, 'button', '检测引擎').trigger('click')
    await flushPromises()
    await nav(w, '首页').trigger('click')
    expect(w.text()).toContain('压缩引擎就绪')
  })

  it('the 任务 item counts the running tasks, from the list and then from the events', async () => {
    fake.answer('TdrListTasks', {
      code: 0,
      tasks: [snapshot({ id: 'task-1' }), snapshot({ id: 'task-2', status: 'done' })],
    })
    const w = await start()
    const count = () => w.findAll('.nav-item')[3].find('.nav-count')
    expect(count().text()).toBe('1')
    await fake.emit(snapshot({ id: 'task-3' }))
    await fake.emit(snapshot({ id: 'task-4', paused: true }))
    expect(count().text()).toBe('3')
    await fake.emit(snapshot({ id: 'task-1', status: 'done' }))
    await fake.emit(snapshot({ id: 'task-3', status: 'canceled' }))
    await fake.emit(snapshot({ id: 'task-4', status: 'failed' }))
    expect(count().exists()).toBe(false)
    expect(w.findAll('.nav-item')[3].text()).toContain('任务')
  })
})
