import { vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'

// A stand-in for the shell's `window.tdr`: every operation is a mock answering what the test
// sets with `answer`, events are delivered with `emit`, dialogs answer from `dialogs`.
export function installFakeTdr() {
  const listeners = new Set() // task:update
  const events = {} // every other event, by name
  const answers = {}
  const app = new Proxy(
    {},
    {
      get(target, name) {
        if (typeof name !== 'string') return undefined
        if (!(name in answers)) return undefined
        if (!target[name]) {
          target[name] = vi.fn(async (...args) => {
            const a = answers[name]
            return typeof a === 'function' ? a(...args) : structuredClone(a)
          })
        }
        return target[name]
      },
    },
  )
  const dialogs = { openFiles: null, chooseFolder: null, saveFile: null }
  const tdr = {
    app,
    on: vi.fn((name, cb) => {
      const set = name === 'task:update' ? listeners : (events[name] ??= new Set())
      set.add(cb)
      return () => set.delete(cb)
    }),
    openFiles: vi.fn(async () => dialogs.openFiles),
    chooseFolder: vi.fn(async () => dialogs.chooseFolder),
    saveFile: vi.fn(async () => dialogs.saveFile),
  }
  window.tdr = tdr
  return {
    tdr,
    dialogs,
    listeners,
    // answer(name, value | fn): makes the operation exist and answer so.
    answer(name, value) {
      answers[name] = value
    },
    calls(name) {
      return app[name] ? app[name].mock.calls : []
    },
    async emit(snapshot) {
      for (const cb of [...listeners]) cb(snapshot)
      await flushPromises()
    },
    // Sends another backend event ("files:dropped", ...) to its listeners.
    async emitEvent(name, value) {
      for (const cb of [...(events[name] ?? [])]) cb(value)
      await flushPromises()
    },
    listenerCount(name) {
      return name === 'task:update' ? listeners.size : (events[name]?.size ?? 0)
    },
  }
}

export function snapshot(over) {
  return {
    id: 'task-1',
    kind: 'compress',
    title: '压缩: a.7z',
    status: 'running',
    progress: 0,
    detail: '',
    result: '',
    error: '',
    started_at: '2026-01-31 08:05:09',
    finished_at: '',
    speed: 0,
    eta: -1,
    paused: false,
    bytes_done: 0,
    bytes_total: 0,
    output: '',
    ...over,
  }
}

// Finds an element by its visible text (exact, trimmed) among `selector`.
export function byText(wrapper, selector, text) {
  const found = wrapper.findAll(selector).filter((w) => w.text().trim() === text)
  if (found.length === 0) throw new Error(`no ${selector} with text "${text}"`)
  return found[0]
}

// The field (".field") whose label reads `label`, for its input or select.
export function field(wrapper, label) {
  const f = wrapper.findAll('.field').find((w) => w.find('label.lbl').exists() && w.find('label.lbl').text().trim() === label)
  if (!f) throw new Error(`no field "${label}"`)
  return f
}
