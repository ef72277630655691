import { ref, computed } from 'vue'
import { sizeText } from '../paths.js'

// The bytes of a row of `t`: a file by its own size, a folder with everything beneath.
function bytesOf(t, code) {
  if (code >= 0) return Number(t.size[code]) || 0
  let sum = 0
  const stack = [~code]
  while (stack.length) {
    const f = stack.pop()
    for (let k = t.fileStart[f]; k < t.fileStart[f + 1]; k++) sum += Number(t.size[t.files[k]]) || 0
    stack.push(...t.fFolders[f])
  }
  return sum
}

// The rows chosen in a list of the entries of `tree` (rows: codes into it, in the order shown)
// and the cursor among them, as a file manager chooses: click, Ctrl-click, Shift-click and keys.
// Rows are chosen by code, so a new sort keeps them; `picked` bumps when the set changes.
// `changed(n)` hears how many are chosen; `reveal(k)` scrolls a row into view; `focus()` gives
// the list the keys.
export function useSelection({ tree, rows, changed, reveal, focus, pageRows }) {
  let chosen = new Set()
  const picked = ref(0)
  const cursor = ref(-1)
  let anchor = -1

  const selectionCount = computed(() => {
    void picked.value
    return chosen.size
  })
  const selectionText = computed(() => {
    void picked.value
    if (chosen.size === 0) return ''
    let bytes = 0
    for (const c of chosen) bytes += bytesOf(tree.value, c)
    return `已选 ${chosen.size} 项，共 ${sizeText(bytes) === '-' ? '0 B' : sizeText(bytes)}`
  })

  function setChosen(set) {
    chosen = set
    picked.value++
    changed(chosen.size)
  }

  // Nothing chosen and no cursor: a new folder or filter.
  function reset() {
    cursor.value = -1
    anchor = -1
    setChosen(new Set())
  }

  // The cursor's row stays under the cursor when the rows are sorted again by `relist`.
  function keepCursor(relist) {
    const at = cursor.value >= 0 ? rows.value[cursor.value] : null
    relist()
    cursor.value = at === null ? -1 : rows.value.indexOf(at)
    anchor = cursor.value
  }

  function range(a, b) {
    const set = new Set()
    const [lo, hi] = a <= b ? [a, b] : [b, a]
    for (let k = Math.max(lo, 0); k <= hi; k++) set.add(rows.value[k])
    return set
  }

  function onClick(ev, k) {
    const c = rows.value[k]
    if (ev.shiftKey && anchor >= 0) {
      setChosen(range(anchor, k))
    } else if (ev.ctrlKey || ev.metaKey) {
      const set = new Set(chosen)
      if (set.has(c)) set.delete(c)
      else set.add(c)
      setChosen(set)
      anchor = k
    } else {
      setChosen(new Set([c]))
      anchor = k
    }
    cursor.value = k
    focus()
  }

  // A row outside the choice becomes the choice, as in a file manager (a right click on it).
  function pick(k) {
    const c = rows.value[k]
    if (!chosen.has(c)) {
      setChosen(new Set([c]))
      anchor = k
    }
    cursor.value = k
  }

  function moveTo(k, extend) {
    const n = rows.value.length
    if (n === 0) return
    k = Math.min(n - 1, Math.max(0, k))
    if (extend && anchor >= 0) setChosen(range(anchor, k))
    else {
      setChosen(new Set([rows.value[k]]))
      anchor = k
    }
    cursor.value = k
    reveal(k)
  }

  // The keys that move the cursor and choose; true when `ev` was one of them.
  function onKey(ev) {
    const k = cursor.value
    switch (ev.key) {
      case 'ArrowDown':
        moveTo(k + 1, ev.shiftKey)
        return true
      case 'ArrowUp':
        moveTo(k < 0 ? 0 : k - 1, ev.shiftKey)
        return true
      case 'PageDown':
        moveTo(k + pageRows(), ev.shiftKey)
        return true
      case 'PageUp':
        moveTo(k - pageRows(), ev.shiftKey)
        return true
      case 'Home':
        moveTo(0, ev.shiftKey)
        return true
      case 'End':
        moveTo(rows.value.length - 1, ev.shiftKey)
        return true
      case 'a':
      case 'A':
        if (!(ev.ctrlKey || ev.metaKey)) return false
        setChosen(new Set(rows.value))
        return true
      default:
        return false
    }
  }

  return {
    picked,
    cursor,
    selectionCount,
    selectionText,
    codes: () => [...chosen],
    has: (c) => chosen.has(c),
    reset,
    keepCursor,
    onClick,
    pick,
    onKey,
  }
}
