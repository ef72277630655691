// The Compress view's tests share this: the fake backend, the view mounted afresh for each test
// (with or without the engine's probe), and the ways its tests reach into it.
import { mount, flushPromises } from '@vue/test-utils'
import Compress from '../src/views/Compress.vue'
import { installFakeTdr, byText, field } from './fake-tdr.js'

export let fake
export let w

export async function setup() {
  fake = installFakeTdr()
  fake.answer('TdrCompress', { code: 0, task_id: 'task-1' })
  fake.answer('TdrCancelTask', { code: 0, msg: '已发送取消' })
  w = mount(Compress, { attachTo: document.body })
  await flushPromises()
}

export async function setFormat(value) {
  await field(w, '归档格式').find('select').setValue(value)
  await flushPromises()
}
export async function setMethod(value) {
  await field(w, '压缩算法').find('select').setValue(value)
  await flushPromises()
}
export const target = () => field(w, '目标归档').find('input')
export const levelLabel = () => w.findAll('label.lbl').find((l) => l.text().startsWith('压缩等级')).text()
export const slider = () => w.find('input[type=range]')
export const methodOptions = () => field(w, '压缩算法').findAll('option').map((o) => o.element.value)
export const startButton = () => byText(w, 'button', '开始压缩')

export async function addSourcesAndTarget() {
  fake.dialogs.openFiles = ['/d/a.txt', '/d/b.txt']
  await byText(w, 'button', '＋ 添加文件').trigger('click')
  await flushPromises()
  await target().setValue('/out/a.7z')
}

export async function submit() {
  await startButton().trigger('click')
  await flushPromises()
}

// A password is typed twice.
export async function setPassword(pw) {
  await field(w, '密码').find('input').setValue(pw)
  if (pw) await field(w, '确认密码').find('input').setValue(pw)
}

export const lastRequest = () => fake.calls('TdrCompress').at(-1)[0]
export const compressCalls = () => fake.calls('TdrCompress').length

// Mounts the view with the engine's probe `engine`.
export async function mountWith(engine) {
  fake = installFakeTdr()
  fake.answer('TdrCompress', { code: 0, task_id: 'task-1' })
  w = mount(Compress, { props: { engine }, attachTo: document.body })
  await flushPromises()
}
