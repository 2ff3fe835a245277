// The page's own CPU reference of the upscaler passes and the small fixture shaders, bundled
// from frontend/ by its Vite into build/e2e/reference for the browser tests to import.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

import { E2E_BUILD, FRONTEND } from './paths.mjs'

const OUT = path.join(E2E_BUILD, 'reference')

const ENTRY = `export { reference_frame, image_from_rgba8 } from ${JSON.stringify(path.join(FRONTEND, 'src/upscaler/reference.ts'))}
export { parse_hook_passes } from ${JSON.stringify(path.join(FRONTEND, 'src/upscaler/hook_parser.ts'))}
export { INVERT, EDGE_X2, PING_PONG } from ${JSON.stringify(path.join(FRONTEND, 'tests/fixtures/hook_shaders.ts'))}
`

// Run by a node in frontend/, so that `vite` resolves to the front end's own copy.
const BUILD_SCRIPT = `
import { build } from 'vite'
const [entry, out] = process.argv.slice(1)
await build({
  configFile: false,
  logLevel: 'error',
  build: { lib: { entry, formats: ['es'], fileName: () => 'reference.mjs' }, outDir: out, emptyOutDir: false, minify: false },
})
`

let loaded = null

/** The bundle's exports: reference_frame, image_from_rgba8, parse_hook_passes and the fixture shaders. */
export async function load_reference() {
  if (loaded) return loaded
  if (!fs.existsSync(path.join(FRONTEND, 'node_modules', 'vite'))) {
    throw new Error(`${FRONTEND}/node_modules has no vite: run scripts/build-frontend first`)
  }
  fs.mkdirSync(OUT, { recursive: true })
  const entry = path.join(OUT, 'entry.ts')
  fs.writeFileSync(entry, ENTRY)
  execFileSync(process.execPath, ['--input-type=module', '-e', BUILD_SCRIPT, entry, OUT], { cwd: FRONTEND, stdio: ['ignore', 'inherit', 'inherit'] })
  loaded = await import(pathToFileURL(path.join(OUT, 'reference.mjs')).href)
  return loaded
}
