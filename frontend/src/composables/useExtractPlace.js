import { ref, computed, watch, onMounted } from 'vue'
import { call } from '../bridge.js'
import { chooseFolder } from './useFileDialog.js'
import { folderOf, baseName } from '../paths.js'
import { archiveStem, topItemName, placeWords } from '../extracting.js'

// Where the archive goes: "folder" (a folder named after it in dest, which starts as the
// archive's own folder; an archive of one item needs none), "here" (dest itself, the archive's
// folder again for each archive) or "choose" (a folder picked, kept for the next archives).
// The last choice is kept in the settings.
export const PLACES = ['folder', 'here', 'choose']
export const PLACE_HINT = '归档只有一项（一个文件或文件夹）时，直接放在目标文件夹中，不再套一层'

// The place and destination of the Extract view, for the archive at `archive` whose entries
// are `tree`.
export function useExtractPlace({ archive, tree }) {
  const dest = ref('')
  const place = ref('folder')
  const stem = computed(() => archiveStem(baseName(archive.value)) || '名称')
  // The archive's only top item, and whether the destination holds its name already (asked of
  // the backend; only the answer for the latest question counts).
  const single = computed(() => topItemName(tree.value))
  const taken = ref(false)
  let asked = 0
  watch([dest, single], async ([d, name]) => {
    const mine = ++asked
    taken.value = false
    if (!d || !name) return
    try {
      const sep = d.includes('\\') && !d.includes('/') ? '\\' : '/'
      const info = await call('TdrPathInfo', d.replace(/[\\/]+$/, '') + sep + name)
      if (mine === asked) taken.value = info?.code === 0 && info.exists === true
    } catch {
      // Unknown: the words stay those of the usual case.
    }
  })
  // Where the chosen place is, in words.
  const placeText = computed(() =>
    placeWords({ dest: dest.value, place: place.value, stem: stem.value, single: single.value, taken: taken.value }),
  )

  // A place picked on purpose stays for the next archive.
  function forget() {
    if (place.value !== 'choose') dest.value = ''
  }

  // The archive's own folder, until another is given.
  function listed() {
    if (!dest.value) dest.value = folderOf(archive.value)
  }

  async function browseDest() {
    const paths = await chooseFolder('选择解压目录', { folder: dest.value })
    if (paths.length) dest.value = paths[0]
  }

  onMounted(async () => {
    try {
      const res = await call('TdrGetConfig')
      const kept = res?.config?.extract_place
      if (PLACES.includes(kept)) place.value = kept
    } catch {
      // The default stays.
    }
  })

  // Another place: remembered for the next time; "选择位置…" asks for the folder at once.
  async function choosePlace(value) {
    place.value = value
    call('TdrSetConfig', { extract_place: value }).catch(() => {})
    if (value === 'choose') await browseDest()
    else if (archive.value) dest.value = folderOf(archive.value)
  }

  return { dest, place, stem, placeText, forget, listed, browseDest, choosePlace }
}
