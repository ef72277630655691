import { ref, computed, onMounted } from 'vue'
import { call } from '../bridge.js'
import { chooseFolder } from './useFileDialog.js'
import { folderOf, baseName } from '../paths.js'
import { archiveStem, topItemCount } from '../extracting.js'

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
  // Where the chosen place is, in words.
  const placeText = computed(() => {
    if (!dest.value) return place.value === 'choose' ? '尚未选择位置' : ''
    if (place.value !== 'folder') return '解压到 ' + dest.value
    if (topItemCount(tree.value) === 1) return '解压到 ' + dest.value + '（归档只有一项，不另建文件夹）'
    const sep = dest.value.includes('\\') ? '\\' : '/'
    return '解压到 ' + dest.value.replace(/[\\/]+$/, '') + sep + stem.value + sep
  })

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
