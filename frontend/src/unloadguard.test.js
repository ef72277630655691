import { afterEach, describe, expect, it } from 'vitest'
import { guardUnload } from './unloadguard.js'

function unload(target) {
  const event = new Event('beforeunload', { cancelable: true })
  target.dispatchEvent(event)
  return event.defaultPrevented
}

describe('closing the page while tasks run', () => {
  afterEach(() => {
    delete window.tdr
  })

  it.each([
    ['web', 2, true],
    ['web', 0, false],
    ['window', 2, false],
    ['', 2, false],
  ])('in the %s shell with %i running, asks: %s', (shell, running, asks) => {
    window.tdr = { shell }
    const target = new EventTarget()
    const off = guardUnload(() => running, target)
    expect(unload(target)).toBe(asks)
    off()
    expect(unload(target)).toBe(false)
  })

  it('reads the count when the page is closed, not when it was set up', () => {
    window.tdr = { shell: 'web' }
    const target = new EventTarget()
    let running = 0
    guardUnload(() => running, target)
    expect(unload(target)).toBe(false)
    running = 1
    expect(unload(target)).toBe(true)
  })
})
