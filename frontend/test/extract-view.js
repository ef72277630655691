// The Extract view's tests share this: the fake backend answering a listing of a few folders and
// files, the view mounted afresh for each test, and the ways its tests reach into it.
import { mount, flushPromises } from '@vue/test-utils'
import Extract from '../src/views/Extract.vue'
import { installFakeTdr, byText, field } from './fake-tdr.js'
import { compactListing } from './compact-listing.js'

export let fake
export let w

export const SUMMARY = { type: '7z', encrypted: true, method: 'LZMA2:24 7zAES', physical_size_h: '1.2 MB' }
export const LISTING = compactListing(
  [
    ['docs', null, 1, '2024-05-01 10:00:00'],
    ['docs/a.txt', 1536, 0, '2024-05-02 10:00:00.1234567', 700],
    ['docs/img/p.png', 2048, 0, '2024-05-03 10:00:00', 900],
    ['big.iso', 1073741824, 0, '2024-01-01 00:00:00', 1000],
    ['src/lib/x.c', 10, 0, '2023-01-01 00:00:00'],
    ['empty.bin', 0, 0, ''],
    ['Zeta.txt', 5, 0, '2025-01-01 00:00:00'],
  ],
  SUMMARY,
)

// Each test's start: the fake backend's answers, and the view mounted.
export async function setupExtract() {
  fake = installFakeTdr()
  fake.answer('TdrListArchiveView', LISTING)
  fake.answer('TdrExtract', { code: 0, task_id: 'task-1' })
  fake.answer('TdrTestArchive', { code: 0, task_id: 'task-2' })
  fake.answer('TdrOpenEntry', (a, p, e) => ({ code: 0, path: '/tmp/x/' + e, msg: `已打开: ${e}（修改不会写回归档）` }))
  // Each digest asked for, made up from its name so that columns can't be mixed up.
  const DIGEST = { CRC32: 'c0ffee01', SHA1: '1a'.repeat(20), SHA256: 'ab'.repeat(32), MD5: 'dd'.repeat(16) }
  fake.answer('TdrHashWith', (list, algorithms) => ({
    code: 0,
    results: list.map((file) => Object.fromEntries([['file', file], ...algorithms.map((a) => [a.toLowerCase(), DIGEST[a]])])),
    note: '',
  }))
  fake.answer('TdrCancelTask', { code: 0, msg: '已发送取消' })
  fake.answer('TdrFindExisting', { code: 0, count: 0, examples: [] })
  // The person here extracts straight into the folder shown (the places have tests of their own).
  fake.answer('TdrGetConfig', { code: 0, config: { extract_place: 'here' } })
  fake.answer('TdrSetConfig', { code: 0 })
  w = mount(Extract, { attachTo: document.body })
  await flushPromises()
}

export const archiveInput = () => w.find('input[placeholder^="归档路径"]')
export const destInput = () => field(w, '解压到目录').find('input')
export const button = (t) => byText(w, 'button', t)
export async function click(t) {
  await button(t).trigger('click')
  await flushPromises()
}
export async function choose(path) {
  fake.dialogs.openFiles = path
  await w.findAll('button').filter((b) => b.text() === '浏览')[0].trigger('click')
  await flushPromises()
}
export const rowEls = () => w.findAll('.entry-list .file-item')
export const names = () => rowEls().map((r) => r.find('.nm').text())
export const chosen = () => rowEls().filter((r) => r.classes('chosen')).map((r) => r.find('.nm').text())
export const trail = () => w.findAll('.trail-part').map((b) => b.text())
export const row = (name) => rowEls().find((r) => r.find('.nm').text() === name)
export async function key(k, mods = {}) {
  await w.find('.entry-list').trigger('keydown', { key: k, ...mods })
  await flushPromises()
}

// Mounts the view anew with `options` (props), in place of the one mounted before.
export function mountExtract(options = {}) {
  w = mount(Extract, { attachTo: document.body, ...options })
  return w
}
