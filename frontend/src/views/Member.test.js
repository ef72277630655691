import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Member from './Member.vue'
import { installFakeTdr, byText, field } from '../../test/fake-tdr.js'

let fake
let w
let loggedIn

beforeEach(async () => {
  fake = installFakeTdr()
  loggedIn = false
  fake.answer('TdrMemberStatus', () =>
    loggedIn
      ? { code: 0, state: 'logged_in', account: 'alice', userId: '7', backendReady: true }
      : { code: 0, state: 'logged_out', msg: '未登录' },
  )
  fake.answer('TdrMemberLogin', () => {
    loggedIn = true
    return { code: 0, msg: '登录成功', session: {}, me: {} }
  })
  fake.answer('TdrMemberRegister', { code: 0, msg: '注册成功', data: {} })
  fake.answer('TdrMemberLogout', () => {
    loggedIn = false
    return { code: 0, msg: '已退出' }
  })
  fake.answer('TdrSsoOpenLogin', { code: 0, msg: 'ok', url: 'https://sso.tandro.example/login', backendReady: true })
  w = mount(Member, { props: { info: { token_store: '本机用户密钥加密' } } })
  await flushPromises()
})

const accountInput = () => field(w, '账号').find('input')
const passwordInput = () => field(w, '密码').find('input')
async function click(t) {
  await byText(w, 'button', t).trigger('click')
  await flushPromises()
}
async function fill(a, p) {
  await accountInput().setValue(a)
  await passwordInput().setValue(p)
}

describe('Member', () => {
  it('loads the status when created and tells the root', () => {
    expect(fake.calls('TdrMemberStatus').length).toBe(1)
    expect(w.emitted('changed')).toHaveLength(1)
    expect(w.find('h3').text()).toBe('Tandro统一会员登录')
    expect(w.find('.muted').text()).toBe('注册/登录即代表同意Tandro会员服务协议；登录状态使用 本机用户密钥加密 加密保存在本机。')
  })

  it.each([
    ['', 'pw'],
    ['bob', ''],
  ])('refuses an empty account or password (%j, %j) without calling', async (a, p) => {
    await fill(a, p)
    await click('登录')
    await click('注册新账号')
    expect(w.find('.err-box').text()).toBe('请输入账号与密码')
    expect(fake.calls('TdrMemberLogin')).toEqual([])
    expect(fake.calls('TdrMemberRegister')).toEqual([])
  })

  it('logs in: ok text, empty password, account card, changed; logs out again', async () => {
    await fill('alice', 'secret')
    await click('登录')
    expect(fake.calls('TdrMemberLogin')).toEqual([['alice', 'secret']])
    expect(w.find('h3').text()).toBe('alice')
    expect(w.find('.ok-box').text()).toBe('登录成功')
    expect(w.emitted('changed')).toHaveLength(2)
    await click('退出登录')
    expect(fake.calls('TdrMemberLogout').length).toBe(1)
    expect(w.find('h3').text()).toBe('Tandro统一会员登录')
    expect(w.find('.ok-box').text()).toBe('已退出登录')
    expect(accountInput().element.value).toBe('alice')
    expect(passwordInput().element.value).toBe('')
    expect(w.emitted('changed')).toHaveLength(3)
  })

  it('Enter released in the password field logs in; in the account field it does nothing', async () => {
    await fill('alice', 'secret')
    await accountInput().trigger('keyup', { key: 'Enter' })
    await flushPromises()
    expect(fake.calls('TdrMemberLogin')).toEqual([])
    await passwordInput().trigger('keyup', { key: 'Enter' })
    await flushPromises()
    expect(fake.calls('TdrMemberLogin')).toEqual([['alice', 'secret']])
  })

  it('registers and stays logged out; a failed login afterwards shows both boxes', async () => {
    await fill('bob', 'pw')
    await click('注册新账号')
    expect(fake.calls('TdrMemberRegister')).toEqual([['bob', 'pw']])
    expect(w.find('.ok-box').text()).toBe('注册成功，请直接登录')
    expect(accountInput().element.value).toBe('bob')
    expect(passwordInput().element.value).toBe('pw')
    fake.answer('TdrMemberLogin', { code: -1, msg: '登录失败: 账号或密码错误' })
    await click('登录')
    expect(w.find('.err-box').text()).toBe('登录失败: 账号或密码错误')
    expect(w.find('.ok-box').text()).toBe('注册成功，请直接登录')
  })

  it('shows the service’s message for a duplicate registration', async () => {
    fake.answer('TdrMemberRegister', { code: 409, msg: '账号已存在' })
    await fill('bob', 'pw')
    await click('注册新账号')
    expect(w.find('.err-box').text()).toBe('账号已存在')
    expect(w.find('.ok-box').exists()).toBe(false)
  })

  it.each([
    ['Couldn\'t connect to server', '登录失败：无法连接会员服务，请检查网络后重试（Couldn\'t connect to server）'],
    ['', '登录失败：无法连接会员服务，请检查网络后重试'],
    ['登录失败: 账号或密码错误', '登录失败: 账号或密码错误'],
  ])('a failure is said in Chinese first: %j', async (msg, text) => {
    fake.answer('TdrMemberLogin', { code: -1, msg })
    await fill('a', 'b')
    await click('登录')
    expect(w.find('.err-box').text()).toBe(text)
  })

  it('a rejected call is said too, and the buttons work again', async () => {
    fake.answer('TdrMemberRegister', () => Promise.reject(new Error('socket hang up')))
    await fill('a', 'b')
    await click('注册新账号')
    expect(w.find('.err-box').text()).toBe('注册失败：无法连接会员服务，请检查网络后重试（socket hang up）')
    expect(byText(w, 'button', '注册新账号').element.disabled).toBe(false)
  })

  it('disables the three buttons while a login waits', async () => {
    let release
    fake.answer('TdrMemberLogin', () => new Promise((r) => (release = r)))
    await fill('a', 'b')
    await click('登录')
    for (const t of ['登录', '注册新账号', '使用统一登录']) {
      expect(byText(w, 'button', t).element.disabled).toBe(true)
    }
    release({ code: -1, msg: 'no' })
    await flushPromises()
    expect(byText(w, 'button', '登录').element.disabled).toBe(false)
  })

  it.each([
    [{ code: 0, backendReady: true }, 'ok-box', '已在系统浏览器打开统一登录页，登录后回到本窗口'],
    [{ code: 0, backendReady: false }, 'ok-box', '统一登录暂未开通，请使用账号密码登录'],
    [{ code: 0 }, 'ok-box', '统一登录暂未开通，请使用账号密码登录'],
    [{ code: -1, msg: '唤起浏览器失败: no opener', url: 'u' }, 'err-box', '唤起浏览器失败: no opener'],
    [{ code: -1, msg: 'exec: xdg-open: not found' }, 'err-box', '打开统一登录页失败：无法连接会员服务，请检查网络后重试（exec: xdg-open: not found）'],
  ])('single sign-on answer %j', async (answer, box, text) => {
    fake.answer('TdrSsoOpenLogin', answer)
    await click('使用统一登录')
    expect(w.find('.' + box).text()).toBe(text)
  })
})
