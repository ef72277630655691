import { ref, computed, onMounted, onBeforeUnmount } from 'vue'

export const ROW = 30 // px, fixed: the list's height comes from the row count
const SPARE = 6 // rows rendered beyond each edge

// A long list of fixed-height rows of which only those in view (and a few around them) exist in
// the document. `rows` is the list's rows, `listEl` its scrolling element; the list takes the
// height the window leaves it, and until it is measured, ten rows.
export function useVirtualRows({ rows, listEl }) {
  const view = ref(300)
  const scrollTop = ref(0)
  const total = computed(() => rows.value.length * ROW)
  const first = computed(() => Math.max(0, Math.floor(scrollTop.value / ROW) - SPARE))
  const last = computed(() => Math.min(rows.value.length, Math.ceil((scrollTop.value + view.value) / ROW) + SPARE))

  function onScroll(ev) {
    scrollTop.value = ev.target.scrollTop
  }

  // Back to the first row.
  function toTop() {
    scrollTop.value = 0
    if (listEl.value) listEl.value.scrollTop = 0
  }

  // Scrolls row `k` into view.
  function reveal(k) {
    const el = listEl.value
    if (!el) return
    const top = k * ROW
    const height = el.clientHeight || view.value
    if (top < el.scrollTop) el.scrollTop = top
    else if (top + ROW > el.scrollTop + height) el.scrollTop = top + ROW - height
    scrollTop.value = el.scrollTop
  }

  // How many rows a page key moves.
  function pageRows() {
    return Math.max(1, Math.floor(view.value / ROW))
  }

  let sizer = null
  onMounted(() => {
    const el = listEl.value
    if (!el || typeof ResizeObserver !== 'function') return
    sizer = new ResizeObserver(() => {
      if (el.clientHeight > 0) view.value = el.clientHeight
    })
    sizer.observe(el)
  })
  onBeforeUnmount(() => sizer?.disconnect())

  return { total, first, last, onScroll, toTop, reveal, pageRows }
}
