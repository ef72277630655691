import { describe, it, expect } from 'vitest'
import { mount } from '@vue/test-utils'
import NameEncoding from './NameEncoding.vue'

describe('NameEncoding', () => {
  it('says which encoding the listing used and whether it was detected', () => {
    const cases = [
      [{ name_encoding: 'GBK', name_encoding_auto: true }, '文件名编码：GBK（自动识别）'],
      [{ name_encoding: 'Big5', name_encoding_auto: false }, '文件名编码：Big5'],
      [{ name_encoding: 'raw', name_encoding_auto: true }, '文件名编码：无法识别（保留原始字节）'],
      [{ name_encoding: 'raw', name_encoding_auto: false }, '文件名编码：无法识别（保留原始字节）'],
    ]
    for (const [summary, text] of cases) {
      const w = mount(NameEncoding, { props: { summary } })
      expect(w.find('.used').text()).toBe(text)
    }
    // A listing that says nothing of its names: no claim either.
    expect(mount(NameEncoding, { props: { summary: { path: 'a.zip' } } }).find('.used').exists()).toBe(false)
    expect(mount(NameEncoding, { props: { summary: null } }).find('.used').exists()).toBe(false)
  })

  it("offers detection and the engine's encodings, and emits the one chosen", async () => {
    const all = ['UTF-8', 'GBK', 'Big5', 'Shift_JIS', 'EUC-JP', 'EUC-KR', 'CP437', 'Windows-1252']
    const w = mount(NameEncoding, {
      props: { summary: { name_encoding: 'GBK', name_encodings: all }, modelValue: '' },
    })
    const options = w.findAll('option')
    expect(options.map((o) => o.text())).toEqual(['自动', ...all])
    expect(options.map((o) => o.element.value)).toEqual(['', ...all])
    await w.find('select').setValue('Shift_JIS')
    // As v-model would: the parent takes the choice.
    await w.setProps({ modelValue: 'Shift_JIS' })
    await w.find('select').setValue('')
    expect(w.emitted('update:modelValue')).toEqual([['Shift_JIS'], ['']])
  })

  it('shows the current choice, and an unknown one as detection', async () => {
    const w = mount(NameEncoding, { props: { summary: { name_encodings: ['CP437'] }, modelValue: 'CP437' } })
    expect(w.find('select').element.value).toBe('CP437')
    await w.setProps({ modelValue: 'latin1' })
    expect(w.find('select').element.value).toBe('')
    // An engine that names none: detection is the one choice.
    await w.setProps({ summary: { name_encoding: 'GBK' }, modelValue: 'CP437' })
    expect(w.findAll('option').map((o) => o.element.value)).toEqual([''])
  })
})
