// The desktop shell's own window on an X server of the test's own (Xvfb, with openbox), and its
// web view driven as a user drives it: the pointer and the keys through xdotool, what the page
// shows read through WebKit's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER), the picture taken
// from the window itself. The page runs in the shell's WebKitGTK, not in Chromium.
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import net from 'node:net'
import path from 'node:path'
import { after, before } from 'node:test'

import { eventually, sleep } from './flows.mjs'
import { e2e_file } from './harness.mjs'
import { E2E_BUILD, SCREENSHOTS } from './paths.mjs'

function program(name) {
  try {
    return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim() || null
  } catch {
    return null
  }
}

/** What the shell's window tests need on this machine, or why they cannot run. */
export function shell_missing() {
  for (const name of ['Xvfb', 'openbox', 'xdotool', 'xwininfo', 'import', 'pulseaudio']) if (!program(name)) return `${name} is not installed`
  if (typeof WebSocket !== 'function') return 'this Node.js has no WebSocket (run with --experimental-websocket)'
  return null
}

function free_port() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

/** An X server of our own, with a window manager, on a display number no one else uses. */
export class Display {
  constructor() {
    this.name = null
    this.children = []
  }

  async start() {
    // Xvfb takes the first free display number and names it on the descriptor it is given.
    const server = spawn(program('Xvfb'), ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], { stdio: ['ignore', 'pipe', 'ignore'] })
    this.children.push(server)
    this.name = await new Promise((resolve, reject) => {
      let out = ''
      server.stdout.on('data', (chunk) => {
        out += chunk
        if (out.includes('\n')) resolve(`:${out.trim()}`)
      })
      server.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before naming its display`)))
    })
    this.children.push(spawn(program('openbox'), [], { env: { ...process.env, DISPLAY: this.name }, stdio: 'ignore' }))
    return this
  }

  stop() {
    for (const child of this.children.reverse()) child.kill('SIGTERM')
    this.children = []
  }

  /** Runs an X client on this display; its output, or null when it failed. */
  x(args) {
    try {
      return execFileSync('/usr/bin/env', [`DISPLAY=${this.name}`, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 20_000 })
    } catch {
      return null
    }
  }

  /** The top-level windows with a title: id, title, size. */
  windows() {
    const tree = this.x(['xwininfo', '-root', '-tree']) ?? ''
    return [...tree.matchAll(/(0x[0-9a-f]+) "([^"]*)":.* (\d+)x(\d+)\+/g)].map((m) => ({ id: m[1], title: m[2], width: Number(m[3]), height: Number(m[4]) }))
  }

  async wait_window(title, { timeout = 30_000 } = {}) {
    return eventually(`the window "${title}" shows`, () => this.windows().find((w) => w.title === title && w.width > 100), { timeout })
  }

  /** Saves the window's picture under build/e2e/screenshots for a person to look at. */
  screenshot(window, name) {
    fs.mkdirSync(SCREENSHOTS, { recursive: true })
    const file = path.join(SCREENSHOTS, `${name}.png`)
    this.capture(window, file)
    return file
  }

  capture(window, file) {
    if (this.x(['import', '-window', window.id, file]) === null) throw new Error(`no screenshot of ${window.title}`)
  }

  /** How many distinct colours a region of a picture holds. */
  static colours(file, { x, y, width, height }) {
    const out = execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-format', '%k', 'info:'], { encoding: 'utf8' })
    return Number(out.trim())
  }
}

/**
 * A sound server of the test's own (PulseAudio with one null sink), so the web view plays with
 * sound as on a user's desktop, where a missing audio device never stands in the way.
 */
export class SoundServer {
  constructor(folder) {
    this.folder = folder
    this.socket = path.join(folder, 'native')
    this.child = null
  }

  async start() {
    fs.rmSync(this.folder, { recursive: true, force: true })
    fs.mkdirSync(this.folder, { recursive: true, mode: 0o700 })
    const env = { ...process.env, HOME: this.folder, XDG_RUNTIME_DIR: this.folder }
    this.child = spawn(program('pulseaudio'), [
      '--daemonize=no', '--exit-idle-time=-1', '-n', '--use-pid-file=no',
      `--load=module-native-protocol-unix socket=${this.socket} auth-anonymous=1`,
      '--load=module-null-sink sink_name=korvel_test',
    ], { env, stdio: 'ignore' })
    await eventually('the sound server listens', () => fs.existsSync(this.socket), { timeout: 10_000 })
    return this
  }

  env() {
    return { PULSE_SERVER: `unix:${this.socket}` }
  }

  stop() {
    this.child?.kill('SIGTERM')
    this.child = null
  }
}

function get_text(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
    }).on('error', reject)
  })
}

/** The shell's web views, as WebKit's remote inspector lists them. */
export class Inspector {
  static async create() {
    const inspector = new Inspector()
    inspector.port = await free_port()
    return inspector
  }

  /** The environment that opens the inspector in the program under test. */
  env() {
    return { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${this.port}` }
  }

  async targets() {
    const listing = await get_text(`http://127.0.0.1:${this.port}/`)
    return [...listing.matchAll(/class="targetname">([^<]*)<\/div><div class="targeturl">([^<]*)<\/div>.*?'(\/socket\/[^']+)'/g)].map((m) => ({ title: m[1], url: m[2], socket: m[3] }))
  }

  /** Connects to the first view whose address matches `pattern`. */
  async page(pattern, display, window) {
    const target = await eventually(`a web view at ${pattern}`, async () => (await this.targets()).find((t) => pattern.test(t.url)), { timeout: 30_000 })
    return new ShellPage(await Connection.open(`ws://127.0.0.1:${this.port}${target.socket}`), display, window)
  }
}

/** One inspector socket: the view's page target and the commands sent to it. */
class Connection {
  static open(url) {
    return new Promise((resolve, reject) => {
      const connection = new Connection(new WebSocket(url))
      connection.socket.onerror = () => reject(new Error(`cannot connect to the web view's inspector at ${url}`))
      connection.ready = resolve.bind(null, connection)
    })
  }

  constructor(socket) {
    this.socket = socket
    this.target = null
    this.next = 0
    this.waiting = new Map()
    /** What the page wrote to its console. */
    this.console = []
    socket.onmessage = (event) => this.#receive(JSON.parse(event.data))
  }

  #receive(message) {
    if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
      this.target = message.params.targetInfo.targetId
      this.send('Console.enable', {}).catch(() => {})
      this.ready?.()
      this.ready = null
    } else if (message.method === 'Target.didCommitProvisionalTarget') {
      this.target = message.params.newTargetId
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(message.params.message)
      if (inner.method === 'Console.messageAdded') this.console.push(`${inner.params.message.level}: ${inner.params.message.text}`)
      const waiter = this.waiting.get(inner.id)
      if (!waiter) return
      this.waiting.delete(inner.id)
      if (inner.error) waiter.reject(new Error(inner.error.message))
      else waiter.resolve(inner.result)
    }
  }

  /** One command to the page; an answer that does not come (the web process died) fails it. */
  send(method, params, timeout = 30_000) {
    const id = ++this.next
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id)
        reject(new Error(`the web view did not answer ${method} within ${timeout} ms`))
      }, timeout)
      const settle = (fn) => (value) => {
        clearTimeout(timer)
        fn(value)
      }
      this.waiting.set(id, { resolve: settle(resolve), reject: settle(reject) })
      const message = JSON.stringify({ id, method, params })
      this.socket.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: this.target, message } }))
    })
  }

  close() {
    this.socket.close()
  }
}

/** The page in one shell window. */
export class ShellPage {
  constructor(connection, display, window) {
    this.connection = connection
    this.display = display
    this.window = window
  }

  /** Runs `fn(arg)` in the page (awaiting a promise it gives) and answers its JSON value. */
  async evaluate(fn, arg) {
    // WebKit's evaluate does not wait for a promise: it hands the promise over, then waits for it.
    const expression = `Promise.resolve((${fn.toString()})(${JSON.stringify(arg ?? null)}))`
    const promise = await this.connection.send('Runtime.evaluate', { expression })
    if (promise.wasThrown) throw new Error(`in the page: ${promise.result?.description}`)
    const answer = await this.connection.send('Runtime.awaitPromise', { promiseObjectId: promise.result.objectId, returnByValue: true })
    await this.connection.send('Runtime.releaseObject', { objectId: promise.result.objectId }).catch(() => {})
    if (answer.wasThrown) throw new Error(`in the page: ${answer.result?.description ?? JSON.stringify(answer.result?.value)}`)
    return answer.result?.value
  }

  /** Loads the page again and waits for the new document. */
  async reload() {
    await this.connection.send('Runtime.evaluate', { expression: 'window.__reloading = true; location.reload()' })
    await eventually('the page loads again', () => this.evaluate(() => !window.__reloading && document.readyState === 'complete').catch(() => false))
  }

  /** The centre of the first visible element with the test id, in the window's coordinates. */
  async centre(testid, { has_text = '' } = {}) {
    return eventually(`[data-testid="${testid}"]${has_text ? ` with "${has_text}"` : ''} shows`, () => this.evaluate(([id, text]) => {
      for (const element of document.querySelectorAll(`[data-testid="${id}"]`)) {
        const box = element.getBoundingClientRect()
        if (box.width > 0 && box.height > 0 && element.textContent.includes(text)) return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) }
      }
      return null
    }, [testid, has_text]))
  }

  async wait_for(testid, options) {
    await this.centre(testid, options)
  }

  /** xdotool on this window: the pointer or the keys, as a user gives them. */
  xdotool(command, ...args) {
    const id = String(Number.parseInt(this.window.id, 16))
    if (this.display.x(['xdotool', command, '--window', id, ...args]) === null) throw new Error(`xdotool ${command} ${args.join(' ')} failed`)
  }

  /** A click of the pointer on the element. */
  async click(testid, options) {
    const { x, y } = await this.centre(testid, options)
    this.xdotool('mousemove', String(x), String(y), 'click', '1')
    await sleep(100)
  }

  /** The pointer brought onto the element, left there `ms` as a user reads, then a click. */
  async rest_and_click(testid, ms) {
    const { x, y } = await this.centre(testid)
    this.xdotool('mousemove', String(x), String(y))
    await sleep(ms)
    // A real click where the pointer is: one sent to the window itself is a synthetic event,
    // which the web view ignores.
    if (this.display.x(['xdotool', 'click', '1']) === null) throw new Error('xdotool click 1 failed')
    await sleep(100)
  }

  /** Types a line into a text field and presses Enter. */
  async fill_and_enter(testid, text) {
    await this.click(testid)
    await this.evaluate(([id, value]) => {
      const box = document.querySelector(`[data-testid="${id}"]`)
      box.value = value
      box.dispatchEvent(new Event('input', { bubbles: true }))
    }, [testid, text])
    this.xdotool('key', 'Return')
  }

  async text(testid) {
    return this.evaluate((id) => document.querySelector(`[data-testid="${id}"]`)?.textContent.trim() ?? null, testid)
  }

  /** The video element's state, as flows.video_state reads it in Chromium. */
  async video_state(testid = 'player-video') {
    return this.evaluate((id) => {
      const v = document.querySelector(`[data-testid="${id}"]`)
      if (!v) return null
      return {
        time: v.currentTime, duration: v.duration, paused: v.paused, ended: v.ended, width: v.videoWidth,
        height: v.videoHeight, ready: v.readyState, src: v.currentSrc || v.src, error: v.error ? `${v.error.code} ${v.error.message}` : null,
        buffered: Array.from({ length: v.buffered.length }, (_, i) => [v.buffered.start(i), v.buffered.end(i)]),
      }
    }, testid)
  }

  /** Waits until the video's time passes `beyond` seconds while it plays. */
  async wait_playing({ beyond = 1, timeout = 30_000, testid = 'player-video' } = {}) {
    let last = null
    try {
      return await eventually(`the video plays past ${beyond} s in the shell's window`, async () => {
        last = await this.video_state(testid)
        return last && !last.paused && last.time > beyond ? last : false
      }, { timeout, interval: 250 })
    } catch (error) {
      const shown = await this.evaluate(() => document.querySelector('[data-testid="player-no-stream"], [data-testid="player-error"]')?.textContent.trim() ?? '')
      const console = this.connection.console.slice(-5).join(' | ')
      throw new Error(`${error.message}; the element: ${JSON.stringify(last)}; the page shows: "${shown}"; its console: ${console}`)
    }
  }

  /** The window's picture, where playwright's page would give the page's (a failed check keeps one). */
  async screenshot({ path: file }) {
    this.display.capture(this.window, file)
  }

  isClosed() {
    return this.connection.socket.readyState !== WebSocket.OPEN
  }

  close() {
    this.connection.close()
  }
}

/** GStreamer's system plugin folder, beside its library as the dynamic linker finds it. */
function gstreamer_plugin_folder() {
  const cache = execFileSync('ldconfig', ['-p'], { encoding: 'utf8' })
  const library = cache.match(/libgstreamer-1\.0\.so\.0 \([^)]*\) => (\S+)/)?.[1]
  if (!library) return null
  const folder = path.join(fs.realpathSync(path.dirname(library)), 'gstreamer-1.0')
  return fs.existsSync(path.join(folder, 'libgstcoreelements.so')) ? folder : null
}

/**
 * The GStreamer environment of a machine whose web view lacks some plugins: a folder with the
 * system's plugins but those named, and a registry of its own. Null when the system's plugin
 * folder is unknown.
 */
export function gstreamer_without(plugins, folder) {
  const system = gstreamer_plugin_folder()
  if (!system) return null
  fs.rmSync(folder, { recursive: true, force: true })
  fs.mkdirSync(path.join(folder, 'plugins'), { recursive: true })
  for (const file of fs.readdirSync(system)) {
    if (file.endsWith('.so') && !plugins.includes(file)) fs.symlinkSync(path.join(system, file), path.join(folder, 'plugins', file))
  }
  return { GST_PLUGIN_SYSTEM_PATH_1_0: path.join(folder, 'plugins'), GST_REGISTRY_1_0: path.join(folder, 'registry.bin') }
}

/**
 * One test file's shell: e2e_file's world and korvel, with the X server, the sound server and the
 * inspector it runs the shell on. env: a function of more environment for korvel, called before
 * it starts. `missing` is why the shell cannot run here, or null.
 */
export function shell_file(name, { env = () => ({}) } = {}) {
  const shell = {
    missing: shell_missing(),
    display: new Display(),
    sound: new SoundServer(path.join(E2E_BUILD, 'run', `${name}-sound`)),
    inspector: null,
    window: null,
    page: null,
  }
  before(async () => {
    if (shell.missing) return
    await shell.display.start()
    await shell.sound.start()
    shell.inspector = await Inspector.create()
  })
  shell.ctx = e2e_file(name, {
    browser: false,
    korvel: {
      env: () => ({
        DISPLAY: shell.display.name ?? null,
        ...(shell.inspector?.env() ?? {}),
        ...shell.sound.env(),
        // The web process's sandbox does not start as root (CI); a user's does.
        ...(process.getuid?.() === 0 ? { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' } : {}),
        // There is no GPU here, only Mesa's software GL, and WebKit's painting threads on it
        // crash the web process now and then (in swrast_dri); pages are painted on the CPU, as
        // WebKit does where it has no GPU, and still composited and shown through GL.
        WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
        // GStreamer's warnings go to korvel's log, so a pipeline that stalls says where.
        GST_DEBUG: '2',
        ...env(),
      }),
      files: { 'config.toml': 'welcome_seen = true\n' },
    },
  })
  after(() => {
    shell.page?.close()
    shell.display.stop()
    shell.sound.stop()
  })

  /** The main window's page, once it shows. */
  shell.open_page = async () => {
    shell.window = await shell.display.wait_window('Korvel')
    shell.page = await shell.inspector.page(/^http:\/\/127\.0\.0\.1:10300\/(index\.html)?$/, shell.display, shell.window)
    await shell.page.evaluate(() => localStorage.setItem('korvel.tour_done', '1'))
    shell.ctx.page = shell.page
    return shell.page
  }

  /** From a fresh page: the catalogue's search, the title, its first episode in the player. */
  shell.start_title_episode = async (title) => {
    const page = shell.page
    await page.reload()
    await page.wait_for('app-frame')
    await page.click('nav-search')
    await page.fill_and_enter('catalog-search', title)
    await page.click('catalog-cell', { has_text: title })
    await eventually('the title is matched', () => page.evaluate(() => document.querySelector('[data-testid="match-panel"]')?.dataset.state === 'found'), { timeout: 20_000 })
    await page.click('episode-row')
    await page.wait_for('player-view')
  }
  return shell
}
