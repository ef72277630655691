// Timing marks of a listing's reading, for the benchmarks that time the page (bench/
// stream-page.mjs, bench/window-page.mjs): kept only when the page was asked for them
// (window.__tdrTiming set before the reading starts), so an ordinary session stores none.

function on() {
  return typeof window !== 'undefined' && window.__tdrTiming === true && typeof performance?.measure === 'function'
}

// Runs fn, noting how long it took under `name`; answers what fn answers.
export function timed(name, fn) {
  if (!on()) return fn()
  const start = performance.now()
  try {
    return fn()
  } finally {
    performance.measure(name, { start })
  }
}

// Notes the moment `name`.
export function mark(name) {
  if (on()) performance.mark(name)
}
