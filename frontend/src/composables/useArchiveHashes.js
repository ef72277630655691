import { ref } from 'vue'
import { call } from '../bridge.js'

// The archive's digests, those chosen in the results card (SHA-256 until another choice). A
// hash reads the whole file and can be stopped like a reading ("已取消"). `archive` is the
// path; `jobs` the view's useJob, whose boxes say how it went.
export function useArchiveHashes({ archive, jobs }) {
  const { errText, done, resultText } = jobs
  // Hashes still running.
  const hashing = ref(0)
  const hashes = ref([])
  const digests = ref(['SHA256'])

  async function hash() {
    errText.value = ''
    let res
    hashing.value++
    try {
      res = await call('TdrHashWith', [archive.value], digests.value)
    } catch (e) {
      errText.value = '无法计算校验值: ' + (e?.message || String(e))
      return
    } finally {
      hashing.value--
    }
    if (res.code !== 0) {
      errText.value = res.msg
      return
    }
    hashes.value = res.results || []
    done.value = null
    resultText.value = ''
  }

  // Another set of digests: computed again at once.
  async function chooseDigests(list) {
    digests.value = list
    await hash()
  }

  return { hashing, hashes, digests, hash, chooseDigests }
}
