import { describe, it, expect } from 'vitest'
import { formatSpeed, formatEta, runSeconds, formatDuration, ratioText } from './format.js'

describe('running job texts', () => {
  it('speed in 1024-based units, empty while unknown', () => {
    const table = [
      [0, ''],
      [-5, ''],
      [undefined, ''],
      ['x', ''],
      [1, '1 B/s'],
      [1023, '1023 B/s'],
      [1024, '1.0 KB/s'],
      [12.3 * 1024 * 1024, '12.3 MB/s'],
      [1.5 * 1024 ** 3, '1.5 GB/s'],
      [3 * 1024 ** 5, '3072.0 TB/s'],
    ]
    for (const [bps, want] of table) expect(formatSpeed(bps), String(bps)).toBe(want)
  })

  it('time left in minutes and seconds, hours for long jobs, empty while unknown', () => {
    const table = [
      [-1, ''],
      [null, ''],
      [0, '剩余 0 秒'],
      [8, '剩余 8 秒'],
      [59, '剩余 59 秒'],
      [65, '剩余 1 分 05 秒'],
      [600, '剩余 10 分 00 秒'],
      [3599, '剩余 59 分 59 秒'],
      [7385, '剩余 2 小时 03 分'],
    ]
    for (const [s, want] of table) expect(formatEta(s), String(s)).toBe(want)
  })

  it('run time from the snapshot times', () => {
    expect(runSeconds({ started_at: '2026-01-31 08:05:09', finished_at: '2026-01-31 08:05:19' })).toBe(10)
    expect(runSeconds({ started_at: '2026-01-31 23:59:55', finished_at: '2026-02-01 00:00:04' })).toBe(9)
    expect(runSeconds({ started_at: '2026-01-31 08:05:09', finished_at: '' })).toBe(-1)
    expect(runSeconds({ started_at: 'soon', finished_at: '2026-01-31 08:05:19' })).toBe(-1)
    expect(runSeconds(null)).toBe(-1)
  })
})

describe('finished job texts', () => {
  it.each([
    [0, '不到 1 秒'],
    [0.6, '不到 1 秒'],
    [8, '8 秒'],
    [65, '1 分 05 秒'],
    [3600 * 2 + 180 + 59, '2 小时 03 分'],
    [-1, ''],
    [null, ''],
    ['x', ''],
  ])('took %j: %j', (s, want) => {
    expect(formatDuration(s)).toBe(want)
  })

  it.each([
    [2 * 1024 * 1024, 512 * 1024, '压缩率 25%（2.0 MB → 512.0 KB）'],
    [1000, 1010, '压缩率 101%（1000 B → 1010 B）'],
    [0, 100, ''],
    [100, 0, ''],
    [undefined, 100, ''],
  ])('ratio of %j to %j', (a, b, want) => {
    expect(ratioText(a, b)).toBe(want)
  })
})
