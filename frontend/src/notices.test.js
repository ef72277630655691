import { describe, it, expect, beforeEach, vi } from 'vitest'
import { installFakeTdr, snapshot } from '../test/fake-tdr.js'

// A stand-in for the browser's Notification API.
function installNotification(permission, answer = permission) {
  const shown = []
  function FakeNotification(title, options) {
    shown.push({ title, ...options })
  }
  FakeNotification.permission = permission
  FakeNotification.requestPermission = vi.fn(async () => {
    FakeNotification.permission = answer
    return answer
  })
  window.Notification = FakeNotification
  return { shown, api: FakeNotification }
}

const longRun = (over) =>
  snapshot({ status: 'done', result: '压缩完成: /o/a.7z', started_at: '2026-01-31 08:00:00', finished_at: '2026-01-31 08:00:10', ...over })

let notices
beforeEach(async () => {
  vi.resetModules()
  localStorage.clear()
  const fake = installFakeTdr()
  fake.tdr.shell = 'web'
  notices = await import('./notices.js')
})

describe('completion notices in the browser', () => {
  it('are off until turned on, and asking follows the browser’s answer', async () => {
    const denied = installNotification('default', 'denied')
    expect(notices.noticesOn()).toBe(false)
    expect(await notices.enableNotices()).toBe('浏览器未允许通知')
    expect(denied.api.requestPermission).toHaveBeenCalledTimes(1)
    expect(notices.noticesOn()).toBe(false)

    installNotification('default', 'granted')
    expect(await notices.enableNotices()).toBe('')
    expect(notices.noticesOn()).toBe(true)
  })

  it('tell of a job of 10 s or more that ended while the page was not in front, once', async () => {
    const n = installNotification('granted')
    await notices.enableNotices()
    const away = () => false
    expect(notices.noticeFor(longRun({ id: 'task-1' }), () => true)).toBe(false) // in front
    expect(notices.noticeFor(longRun({ id: 'task-2', finished_at: '2026-01-31 08:00:09' }), away)).toBe(false)
    expect(notices.noticeFor(longRun({ id: 'task-3', status: 'running' }), away)).toBe(false)
    expect(notices.noticeFor(longRun({ id: 'task-4' }), away)).toBe(true)
    expect(notices.noticeFor(longRun({ id: 'task-4' }), away)).toBe(false) // once per task
    expect(notices.noticeFor(longRun({ id: 'task-5', status: 'failed', result: '', error: '密码错误' }), away)).toBe(true)
    expect(n.shown).toEqual([
      { title: '压缩: a.7z', body: '压缩完成: /o/a.7z', tag: 'task-4' },
      { title: '压缩: a.7z', body: '密码错误', tag: 'task-5' },
    ])
  })

  it('are never offered in the desktop window', async () => {
    window.tdr.shell = 'window'
    const n = installNotification('granted')
    expect(notices.noticesAvailable()).toBe(false)
    expect(await notices.enableNotices()).toBe('当前环境不支持浏览器通知')
    expect(notices.noticeFor(longRun(), () => false)).toBe(false)
    expect(n.shown).toEqual([])
  })
})
