import { describe, it, expect } from 'vitest'
import { mount } from '@vue/test-utils'
import NameEncoding from './NameEncoding.vue'

const ENCODINGS = ['UTF-8', 'GBK', 'Big5', 'Shift_JIS', 'EUC-JP', 'EUC-KR', 'CP437', 'Windows-1252']

describe('NameEncoding', () => {
  it('is a tag that says which encoding the listing used and whether it was detected', () => {
    const cases = [
      [{ name_encoding: 'Shift_JIS', name_encoding_auto: true }, '名称编码: Shift_JIS（自动识别）'],
      [{ name_encoding: 'Big5', name_encoding_auto: false }, '名称编码: Big5'],
      [{ name_encoding: 'raw', name_encoding_auto: true }, '名称编码: 无法识别（保留原始字节）'],
      [{ name_encoding: 'raw', name_encoding_auto: false }, '名称编码: 无法识别（保留原始字节）'],
    ]
    for (const [summary, text] of cases) {
      const w = mount(NameEncoding, { props: { summary } })
      expect(w.find('.used').text()).toBe(text)
      expect(w.find('.used').classes()).toContain('tag')
      // The choice stays closed until asked for.
      expect(w.find('select').exists()).toBe(false)
    }
    // A listing that says nothing of its names: no claim, and no choice either.
    expect(mount(NameEncoding, { props: { summary: { path: 'a.zip' } } }).html()).not.toContain('名称编码')
    expect(mount(NameEncoding, { props: { summary: null } }).find('select').exists()).toBe(false)
  })

  it("one click opens detection and the engine's encodings; the one chosen is emitted and the list closes", async () => {
    const w = mount(NameEncoding, {
      props: { summary: { name_encoding: 'GBK', name_encodings: ENCODINGS }, modelValue: '' },
    })
    await w.find('.used').trigger('click')
    expect(w.find('.used').attributes('aria-expanded')).toBe('true')
    const options = w.findAll('option')
    expect(options.map((o) => o.text())).toEqual(['自动', ...ENCODINGS])
    expect(options.map((o) => o.element.value)).toEqual(['', ...ENCODINGS])
    await w.find('select').setValue('Shift_JIS')
    expect(w.find('select').exists()).toBe(false)
    // As v-model would: the parent takes the choice.
    await w.setProps({ modelValue: 'Shift_JIS' })
    await w.find('.used').trigger('click')
    await w.find('select').setValue('')
    expect(w.emitted('update:modelValue')).toEqual([['Shift_JIS'], ['']])
    // A second click, or Escape, closes it without a choice.
    await w.find('.used').trigger('click')
    await w.find('.used').trigger('click')
    expect(w.find('select').exists()).toBe(false)
    await w.find('.used').trigger('click')
    await w.find('select').trigger('keydown', { key: 'Escape' })
    expect(w.find('select').exists()).toBe(false)
    expect(w.emitted('update:modelValue')).toHaveLength(2)
  })

  it('shows the current choice, an unknown one as detection, and detection alone without a list', async () => {
    const w = mount(NameEncoding, {
      props: { summary: { name_encoding: 'CP437', name_encodings: ['CP437'] }, modelValue: 'CP437' },
    })
    await w.find('.used').trigger('click')
    expect(w.find('select').element.value).toBe('CP437')
    await w.setProps({ modelValue: 'latin1' })
    expect(w.find('select').element.value).toBe('')
    // An engine that names none: detection is the one choice.
    await w.setProps({ summary: { name_encoding: 'GBK' }, modelValue: 'CP437' })
    expect(w.findAll('option').map((o) => o.element.value)).toEqual([''])
  })
})
