// Short texts for a job's numbers.
import { sizeText } from './paths.js'

const UNITS = ['B/s', 'KB/s', 'MB/s', 'GB/s', 'TB/s']

// Bytes per second as "12.3 MB/s" (1024-based, one decimal from KB/s up); empty while unknown
// (0 or not a number).
export function formatSpeed(bps) {
  const n = Number(bps)
  if (!Number.isFinite(n) || n <= 0) return ''
  let v = n
  let u = 0
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024
    u++
  }
  return u === 0 ? `${Math.round(v)} ${UNITS[0]}` : `${v.toFixed(1)} ${UNITS[u]}`
}

const two = (n) => String(n).padStart(2, '0')

// Seconds left as "剩余 1 分 05 秒" ("剩余 8 秒", "剩余 2 小时 03 分"); empty while unknown (-1).
export function formatEta(seconds) {
  if (seconds === null || seconds === undefined || seconds === '') return ''
  const s = Number(seconds)
  if (!Number.isFinite(s) || s < 0) return ''
  const total = Math.floor(s)
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const sec = total % 60
  if (h > 0) return `剩余 ${h} 小时 ${two(m)} 分`
  if (m > 0) return `剩余 ${m} 分 ${two(sec)} 秒`
  return `剩余 ${sec} 秒`
}

// Seconds between a snapshot's started_at and finished_at ("2026-01-31 08:05:09"), or -1 when
// either is missing or unreadable.
export function runSeconds(snap) {
  const parse = (t) => {
    if (typeof t !== 'string' || !/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(t)) return NaN
    return new Date(t.replace(' ', 'T')).getTime()
  }
  const a = parse(snap?.started_at)
  const b = parse(snap?.finished_at)
  if (Number.isNaN(a) || Number.isNaN(b)) return -1
  return Math.round((b - a) / 1000)
}

// A finished job's time as "8 秒", "1 分 05 秒", "2 小时 03 分"; "不到 1 秒" for none; empty
// while unknown (negative or not a number).
export function formatDuration(seconds) {
  const s = Number(seconds)
  if (seconds === null || seconds === '' || !Number.isFinite(s) || s < 0) return ''
  const total = Math.floor(s)
  if (total === 0) return '不到 1 秒'
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const sec = total % 60
  if (h > 0) return `${h} 小时 ${two(m)} 分`
  if (m > 0) return `${m} 分 ${two(sec)} 秒`
  return `${sec} 秒`
}

// An archive's size against what went into it, as "压缩率 42%（1.20 MB → 516 KB）"; empty when
// either is unknown.
export function ratioText(inBytes, outBytes) {
  const a = Number(inBytes)
  const b = Number(outBytes)
  if (!Number.isFinite(a) || !Number.isFinite(b) || a <= 0 || b <= 0) return ''
  return `压缩率 ${Math.round((b / a) * 100)}%（${sizeText(a)} → ${sizeText(b)}）`
}
