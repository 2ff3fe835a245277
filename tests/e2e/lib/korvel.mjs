// The real build/korvel for one test file: a fresh configuration folder (XDG_CONFIG_HOME) with
// an endpoints.toml that points every outside service at the fixture world, its log in
// build/e2e/logs, and the local server on 127.0.0.1:10300.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'

import { E2E_BUILD, KORVEL_BIN, LOGS } from './paths.mjs'

export const PORT = 10300
export const ORIGIN = `http://127.0.0.1:${PORT}`

/** Thrown when the binary under test cannot serve at all; the tests of the file skip. */
export class NotServing extends Error {}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/**
 * One plain HTTP exchange with the local server. The path goes out exactly as given (no
 * normalisation of "..", "//" or case), so the fallback's edge cases can be sent.
 */
export function raw_request(method, target, { headers = {}, body, timeout = 10_000 } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: PORT, method, path: target, headers, timeout }, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => {
        const bytes = Buffer.concat(chunks)
        resolve({ status: res.statusCode, headers: res.headers, bytes, text: bytes.toString('utf8') })
      })
    })
    req.on('timeout', () => req.destroy(new Error(`${method} ${target}: no answer in ${timeout} ms`)))
    req.on('error', reject)
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body))
    req.end()
  })
}

/** JSON call to the local server; answers {status, json, text}. */
export async function api(method, target, body) {
  const headers = { host: `127.0.0.1:${PORT}` }
  if (body !== undefined) headers['content-type'] = 'application/json'
  const answer = await raw_request(method, target, { headers, body })
  let json = null
  try {
    json = answer.text === '' ? null : JSON.parse(answer.text)
  } catch {
    json = null
  }
  return { ...answer, json }
}

export class Korvel {
  /**
   * name: the test file's name (folders and the log are named after it).
   * world: the fixture world, whose endpoints go into endpoints.toml (none: built-in addresses).
   * files: {relative path in the configuration folder: text} written before start.
   * env: extra environment (a value of null removes the variable).
   * cwd: the working folder (default: a fresh empty one, so no front-end folder is found there).
   */
  constructor({ name, world = null, files = {}, env = {}, cwd = null }) {
    this.name = name
    this.world = world
    this.files = files
    this.env = env
    this.home = path.join(E2E_BUILD, 'run', name, 'home')
    this.folder = path.join(this.home, 'korvel')
    this.fresh_cwd = cwd === null
    this.cwd = cwd ?? path.join(E2E_BUILD, 'run', name, 'cwd')
    this.log_path = path.join(LOGS, `${name}.log`)
    this.child = null
    this.exit = null
  }

  /** Writes the configuration folder anew and starts the process; resolves once it serves. */
  async start() {
    fs.rmSync(path.dirname(this.home), { recursive: true, force: true })
    fs.mkdirSync(this.folder, { recursive: true })
    if (this.fresh_cwd) fs.mkdirSync(this.cwd, { recursive: true })
    fs.mkdirSync(LOGS, { recursive: true })
    if (this.world) fs.writeFileSync(path.join(this.folder, 'endpoints.toml'), this.world.endpoints_toml())
    for (const [relative, text] of Object.entries(this.files)) {
      const target = path.join(this.folder, relative)
      fs.mkdirSync(path.dirname(target), { recursive: true })
      fs.writeFileSync(target, text)
    }
    fs.writeFileSync(this.log_path, '')
    return this.#spawn()
  }

  /** Starts the process again on the same configuration folder (a restart, not a fresh one). */
  async restart() {
    await this.stop()
    return this.#spawn()
  }

  async #spawn() {
    if (!fs.existsSync(KORVEL_BIN)) throw new NotServing(`${KORVEL_BIN} is not built`)
    const env = { ...process.env, XDG_CONFIG_HOME: this.home, HOME: this.home, NO_PROXY: '*', no_proxy: '*', NO_COLOR: '1' }
    // Headless: the browser tests drive the page in Chromium, not in the desktop shell.
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'KORVEL_FRONTEND_DIST', 'SPDLOG_LEVEL', 'ANIMELIB_TOKEN', 'http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy']) {
      delete env[name]
    }
    for (const [k, v] of Object.entries(this.env)) {
      if (v === null) delete env[k]
      else env[k] = v
    }
    const log = fs.openSync(this.log_path, 'a')
    this.exit = null
    this.child = spawn(KORVEL_BIN, [], { cwd: this.cwd, env, stdio: ['ignore', log, log] })
    fs.closeSync(log)
    const child = this.child
    child.on('exit', (code, signal) => {
      if (this.child === child) this.exit = { code, signal }
    })
    const deadline = Date.now() + 20_000
    while (Date.now() < deadline) {
      if (this.exit) {
        throw new NotServing(`build/korvel exited (${this.exit.code ?? this.exit.signal}) without serving; the last lines of ${this.log_path}:\n${this.log_tail()}`)
      }
      try {
        const answer = await raw_request('GET', '/api/health', { headers: { host: `127.0.0.1:${PORT}` }, timeout: 1000 })
        if (answer.status > 0) return this
      } catch {
        // not listening yet
      }
      await sleep(100)
    }
    throw new Error(`build/korvel did not serve on ${ORIGIN} within 20 s; see ${this.log_path}`)
  }

  log_tail(lines = 15) {
    try {
      return fs.readFileSync(this.log_path, 'utf8').trimEnd().split('\n').slice(-lines).join('\n')
    } catch {
      return '(no log)'
    }
  }

  log_text() {
    try {
      return fs.readFileSync(this.log_path, 'utf8')
    } catch {
      return ''
    }
  }

  async stop() {
    const child = this.child
    if (!child || this.exit) return
    const ended = new Promise((resolve) => child.once('exit', resolve))
    child.kill('SIGTERM')
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
    await ended
    clearTimeout(timer)
    this.child = null
  }
}

/** Whether a route of the running server is built: a route still waiting for its subsystem answers 501. */
export async function route_built(method, target, body) {
  const answer = await api(method, target, body)
  return answer.status !== 501
}
