// v-into-view: what appears as the answer to a click (a job's card, its result, an error) is
// brought into view, also where the window is short and it appears below the fold. "nearest"
// moves the page only as far as needed, and not at all when it is already in view.
export const vIntoView = {
  mounted(el) {
    el.scrollIntoView?.({ block: 'nearest' })
  },
}
