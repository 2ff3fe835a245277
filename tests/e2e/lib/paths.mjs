// Where things are: the checkout, the build folder under test and what the run writes there.
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..')
export const BUILD = path.resolve(process.env.KORVEL_BUILD_DIR ?? path.join(ROOT, 'build'))
export const KORVEL_BIN = path.resolve(process.env.KORVEL_BIN ?? path.join(BUILD, 'korvel'))
export const E2E_BUILD = path.join(BUILD, 'e2e')
export const SCREENSHOTS = path.join(E2E_BUILD, 'screenshots')
export const LOGS = path.join(E2E_BUILD, 'logs')
// The front end the binary under test embeds (its dist/ is what the fallback serves).
export const FRONTEND = path.resolve(process.env.KORVEL_FRONTEND_DIR ?? path.join(ROOT, 'frontend'))
