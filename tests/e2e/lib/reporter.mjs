// Reporter for node:test: one line per test, the reasons of the skipped ones, the failures with
// their errors, and a last line "N passed, M failed" (skipped tests count as neither).
import path from 'node:path'

function short(file) {
  return file ? path.basename(file) : ''
}

function error_text(error) {
  if (!error) return ''
  const inner = error.cause instanceof Error ? error.cause : error
  const text = String(inner.stack ?? inner.message ?? inner)
  return error.message && error.message !== inner.message ? `${error.message}\n${text}` : text
}

export default async function* reporter(source) {
  let passed = 0
  let failed = 0
  const skipped = []
  const failures = []
  // The test files' own names: a test is declared in a helper, its suite in the file.
  const started = []
  for await (const event of source) {
    if (event.type === 'test:start') {
      started[event.data.nesting] = event.data
      started.length = event.data.nesting + 1
      continue
    }
    if (event.type !== 'test:pass' && event.type !== 'test:fail') {
      if (event.type === 'test:stderr' || event.type === 'test:stdout') yield event.data.message
      continue
    }
    const data = event.data
    const label = `${short(started[0]?.file ?? data.file)} › ${data.name}`
    // A suite is not a test: its own failure (a set-up hook) is shown, its tests are counted.
    if (data.details?.type === 'suite') {
      const own = !/^\d+ subtests? failed$/.test(String(data.details?.error?.message ?? ''))
      if (event.type === 'test:fail' && own) failures.push(`${label} (suite)\n${error_text(data.details?.error)}`)
      continue
    }
    if (event.type === 'test:pass' && (data.skip || data.todo)) {
      const reason = typeof data.skip === 'string' ? data.skip : typeof data.todo === 'string' ? data.todo : ''
      skipped.push(`${label}: ${reason}`)
      yield `  skip  ${label}\n`
    } else if (event.type === 'test:pass') {
      passed += 1
      yield `  ok    ${label} (${Math.round(data.details?.duration_ms ?? 0)} ms)\n`
    } else {
      failed += 1
      failures.push(`${label}\n${error_text(data.details?.error)}`)
      yield `  FAIL  ${label}\n`
    }
  }
  if (failures.length > 0) {
    yield '\nFailures:\n'
    for (const f of failures) yield `\n${f}\n`
  }
  if (skipped.length > 0) {
    yield `\n${skipped.length} skipped:\n`
    for (const s of skipped) yield `  ${s}\n`
  }
  yield `\n${passed} passed, ${failed} failed\n`
}
