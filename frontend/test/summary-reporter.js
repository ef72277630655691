// Prints one closing line, "page: N passed, N failed", after vitest's own summary, so the
// project's test runner can add the page's counts to its total.
export default class SummaryReporter {
  onTestRunEnd(testModules, unhandledErrors) {
    let passed = 0
    let failed = 0
    for (const mod of testModules) {
      for (const test of mod.children.allTests()) {
        const state = test.result().state
        if (state === 'passed') passed++
        else if (state === 'failed') failed++
      }
      // A file that failed to load has no tests to count; it still counts as a failure.
      if (mod.state() === 'failed' && mod.children.size === 0) failed++
    }
    failed += unhandledErrors.length
    console.log(`page: ${passed} passed, ${failed} failed`)
  }
}
