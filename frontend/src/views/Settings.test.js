import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Settings from './Settings.vue'
import { installFakeTdr, byText, field } from '../../test/fake-tdr.js'

const INFO = {
  code: 0,
  engine_dir: '/usr/bin',
  api_soft: 'http://127.0.0.1:3100',
  api_sso: 'https://sso.tandro.example',
  theme: 'dark',
  max_threads: 4,
  engine_file: '7zz',
}
const ENGINE = { code: 0, exe: '/usr/bin/7zz', version: '7-Zip (z) 26.02', methods: ['LZMA2', 'PPMD'], encryption: ['7zAES'] }

let fake
let w
let engineAnswer

beforeEach(() => {
  fake = installFakeTdr()
  engineAnswer = ENGINE
  fake.answer('TdrSetConfig', { code: 0, msg: 'ok', config: {} })
  fake.answer('TdrCheckEngine', () => engineAnswer)
  fake.answer('TdrOpenRunDir', { code: 0, msg: 'ok', dir: '/h/.tandro-zip' })
  fake.answer('TdrBookList', { code: 0, enabled: true, count: 0, entries: [] })
})

const input = (label) => field(w, label).find('input, select')
async function click(t) {
  await byText(w, 'button', t).trigger('click')
  await flushPromises()
}

describe('Settings', () => {
  it('fills the fields from the application info, with the platform’s archiver name', () => {
    w = mount(Settings, { props: { info: INFO } })
    expect(field(w, '7z 引擎目录（需 7-Zip 版 7zz）').find('input').element.value).toBe('/usr/bin')
    expect(input('统一会员后端（/soft/v1）').element.value).toBe('http://127.0.0.1:3100')
    expect(input('SSO 统一登录域').element.value).toBe('https://sso.tandro.example')
    expect(input('界面主题').element.value).toBe('dark')
    expect(field(w, '默认线程数').find('select').element.selectedOptions[0].textContent).toBe('4')
  })

  it('created before the info arrived: empty addresses, 浅色 and 引擎自动, example placeholders', () => {
    w = mount(Settings, { props: { info: {} } })
    expect(input('统一会员后端（/soft/v1）').element.value).toBe('')
    expect(input('统一会员后端（/soft/v1）').attributes('placeholder')).toBe('https://api.tandro.example 或本地 http://127.0.0.1:3100')
    expect(input('SSO 统一登录域').attributes('placeholder')).toBe('https://sso.tandro.example')
    expect(field(w, '界面主题').find('select').element.selectedOptions[0].textContent).toBe('浅色')
    expect(field(w, '默认线程数').find('select').element.selectedOptions[0].textContent).toBe('引擎自动')
    expect(w.text()).toContain('开发联调默认 http://127.0.0.1:3100（本地 tandro-member-dev 实例）')
  })

  it('the engine check stores the folder, empties the root’s status, then hands it the result', async () => {
    w = mount(Settings, { props: { info: INFO } })
    await click('检测引擎')
    expect(fake.calls('TdrSetConfig')).toEqual([[{ engine_dir: '/usr/bin' }]])
    expect(w.emitted('engine')).toEqual([[null], [ENGINE]])
    expect(w.find('.ok-box').findAll('div').map((d) => d.text())).toEqual([
      '✔ 引擎正常：7-Zip (z) 26.02',
      '位置：/usr/bin/7zz',
      '编解码器：LZMA2 / PPMD',
      '加密：7zAES',
    ])
  })

  it('a failed check shows msg, hides the ok box and leaves the root without status', async () => {
    w = mount(Settings, { props: { info: INFO } })
    await click('检测引擎')
    engineAnswer = { code: -1, msg: '引擎目录缺少 7zz: /nowhere' }
    await field(w, '7z 引擎目录（需 7-Zip 版 7zz）').find('input').setValue('/nowhere')
    await click('检测引擎')
    expect(fake.calls('TdrSetConfig').at(-1)).toEqual([{ engine_dir: '/nowhere' }])
    expect(w.find('.err-box').text()).toBe('引擎目录缺少 7zz: /nowhere')
    expect(w.find('.ok-box').exists()).toBe(false)
    expect(w.emitted('engine').at(-1)).toEqual([null])
  })

  it('an empty folder is sent as empty text', async () => {
    w = mount(Settings, { props: { info: {} } })
    await click('检测引擎')
    expect(fake.calls('TdrSetConfig')).toEqual([[{ engine_dir: '' }]])
  })

  it('choosing a folder checks it at once; a cancelled dialog changes nothing', async () => {
    w = mount(Settings, { props: { info: INFO } })
    fake.dialogs.chooseFolder = null
    await click('浏览')
    expect(fake.calls('TdrSetConfig')).toEqual([])
    fake.dialogs.chooseFolder = ['/opt/7z']
    await click('浏览')
    expect(fake.tdr.chooseFolder).toHaveBeenLastCalledWith({ title: '选择引擎目录' })
    expect(fake.calls('TdrSetConfig')).toEqual([[{ engine_dir: '/opt/7z' }]])
    expect(w.find('.ok-box').exists()).toBe(true)
  })

  it('each change is stored as it is made and the root told; nothing waits for a save button', async () => {
    w = mount(Settings, { props: { info: INFO } })
    expect(w.findAll('button').map((b) => b.text())).not.toContain('保存设置')
    await input('统一会员后端（/soft/v1）').setValue('')
    await field(w, '默认线程数').find('select').setValue('8')
    await input('SSO 统一登录域').setValue('https://sso.example')
    await flushPromises()
    expect(fake.calls('TdrSetConfig')).toEqual([[{ api_soft_base: '' }], [{ max_threads: 8 }], [{ api_sso_base: 'https://sso.example' }]])
    expect(w.emitted('saved')).toHaveLength(3)
    expect(w.find('.saved').text()).toBe('已保存')
    // a changed engine folder is checked at once
    await field(w, '7z 引擎目录（需 7-Zip 版 7zz）').find('input').setValue('/opt/7z')
    await flushPromises()
    expect(fake.calls('TdrSetConfig').at(-1)).toEqual([{ engine_dir: '/opt/7z' }])
    expect(fake.calls('TdrCheckEngine')).toHaveLength(1)
  })

  it('a failed save shows msg and tells the root nothing', async () => {
    fake.answer('TdrSetConfig', { code: -1, msg: '保存失败' })
    w = mount(Settings, { props: { info: INFO } })
    await field(w, '默认线程数').find('select').setValue('2')
    await flushPromises()
    expect(w.find('.err-box').text()).toBe('保存失败')
    expect(w.emitted('saved')).toBeUndefined()
    expect(w.find('.saved').exists()).toBe(false)
  })

  it('the theme applies at once: light, dark, and the system’s setting while it is followed', async () => {
    let listener = null
    const query = { matches: true, addEventListener: (_, f) => (listener = f), removeEventListener: () => (listener = null) }
    window.matchMedia = vi.fn(() => query)
    w = mount(Settings, { props: { info: { ...INFO, theme: 'light' } } })
    expect(field(w, '界面主题').findAll('option').map((o) => o.text())).toEqual(['浅色', '深色', '跟随系统'])
    const theme = () => document.documentElement.dataset.theme
    for (const [value, want] of [['dark', 'dark'], ['light', 'light'], ['system', 'dark']]) {
      await field(w, '界面主题').find('select').setValue(value)
      await flushPromises()
      expect(theme(), value).toBe(want)
      expect(fake.calls('TdrSetConfig').at(-1)).toEqual([{ theme: value }])
    }
    listener({ matches: false })
    expect(theme()).toBe('light')
    // another choice stops following the system
    await field(w, '界面主题').find('select').setValue('dark')
    expect(listener).toBe(null)
    expect(theme()).toBe('dark')
  })

  it('Windows offers to keep the mark of the web, on unless the info says off; a change is stored', async () => {
    const label = '解压的文件保留归档的“来自网络”标记（Zone.Identifier）'
    w = mount(Settings, { props: { info: INFO } })
    expect(w.text()).not.toContain(label)
    w = mount(Settings, { props: { info: { ...INFO, engine_file: '7z.exe' } } })
    const box = w.find('input[type="checkbox"]')
    expect(w.text()).toContain(label)
    expect(box.element.checked).toBe(true)
    await box.setValue(false)
    await flushPromises()
    expect(fake.calls('TdrSetConfig')).toEqual([[{ mark_of_the_web: false }]])
    w = mount(Settings, { props: { info: { ...INFO, engine_file: '7z.exe', mark_of_the_web: false } } })
    expect(w.find('input[type="checkbox"]').element.checked).toBe(false)
  })

  it('the engine the root found is described; developer settings sit folded under 高级', () => {
    w = mount(Settings, { props: { info: INFO, engine: ENGINE } })
    expect(w.find('.engine-facts').findAll('div').map((d) => d.text())).toEqual([
      '✔ 引擎正常：7-Zip (z) 26.02',
      '位置：/usr/bin/7zz',
      '编解码器：LZMA2 / PPMD',
      '加密：7zAES',
    ])
    const advanced = w.find('details.advanced')
    expect(advanced.element.open).toBe(false)
    expect(advanced.find('summary').text()).toBe('高级')
    for (const inside of ['统一会员后端（/soft/v1）', 'SSO 统一登录域']) expect(advanced.text()).toContain(inside)
    expect(advanced.text()).toContain('刷新应用信息')
    expect(advanced.text()).toContain('开发联调默认')
  })

  it('opening the run directory shows a failure without clearing earlier errors', async () => {
    w = mount(Settings, { props: { info: INFO } })
    await click('打开运行数据目录')
    expect(fake.calls('TdrOpenRunDir').length).toBe(1)
    expect(w.find('.err-box').exists()).toBe(false)
    fake.answer('TdrOpenRunDir', { code: -1, msg: 'exec: xdg-open: not found' })
    await click('打开运行数据目录')
    expect(w.find('.err-box').text()).toBe('exec: xdg-open: not found')
  })

  it('refresh shows a working engine; a failing one leaves the view as it was', async () => {
    w = mount(Settings, { props: { info: INFO } })
    await click('刷新应用信息')
    expect(w.find('.ok-box').text()).toContain('✔ 引擎正常：7-Zip (z) 26.02')
    engineAnswer = { code: -1, msg: 'gone' }
    await click('刷新应用信息')
    expect(w.find('.ok-box').text()).toContain('✔ 引擎正常：7-Zip (z) 26.02')
    expect(w.find('.err-box').exists()).toBe(false)
    expect(w.emitted('engine')).toBeUndefined()
  })
})

describe('Settings: completion notices', () => {
  beforeEach(() => {
    localStorage.clear()
    fake = installFakeTdr()
  })

  it('the browser offers 开启完成通知, which asks permission from the click', async () => {
    fake.tdr.shell = 'web'
    const requestPermission = vi.fn(async () => {
      window.Notification.permission = 'granted'
      return 'granted'
    })
    window.Notification = Object.assign(function () {}, { permission: 'default', requestPermission })
    w = mount(Settings, { props: { info: INFO } })
    expect(requestPermission).not.toHaveBeenCalled()
    await byText(w, 'button', '开启完成通知').trigger('click')
    await flushPromises()
    expect(requestPermission).toHaveBeenCalledTimes(1)
    expect(w.findAll('button').some((b) => b.text() === '开启完成通知')).toBe(false)
    expect(w.text()).toContain('完成通知已开启')
  })

  it('the window never offers it', () => {
    fake.tdr.shell = 'window'
    window.Notification = Object.assign(function () {}, { permission: 'default', requestPermission: vi.fn() })
    w = mount(Settings, { props: { info: INFO } })
    expect(w.findAll('button').some((b) => b.text() === '开启完成通知')).toBe(false)
  })

  it('a failed save is said beside the setting it concerns, never 已保存, and goes once one succeeds', async () => {
    fake.answer('TdrSetConfig', { code: -1, msg: '无法保存设置: rename /h/.tandro-zip/settings.json: Is a directory', config: {} })
    w = mount(Settings, { props: { info: INFO } })
    const cases = [
      ['界面主题', 'system'],
      ['默认线程数', '8'],
    ]
    for (const [label, value] of cases) {
      await input(label).setValue(value)
      await flushPromises()
      expect(field(w, label).find('.save-err').text()).toBe('无法保存设置: rename /h/.tandro-zip/settings.json: Is a directory')
    }
    expect(w.text()).not.toContain('已保存')
    expect(w.emitted('saved')).toBeUndefined()
    fake.answer('TdrSetConfig', { code: 0, msg: 'ok', config: {} })
    await input('界面主题').setValue('dark')
    await flushPromises()
    expect(field(w, '界面主题').find('.save-err').exists()).toBe(false)
    // the other setting's change is still not stored: its word stays
    expect(field(w, '默认线程数').find('.save-err').exists()).toBe(true)
    expect(w.find('.saved').text()).toBe('已保存')
  })
})
