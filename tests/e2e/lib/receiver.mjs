// A casting receiver on its own address of the tests' network namespace: it answers the
// discovery datagram, keeps the control connection's lines, and on "play" fetches the handed
// address from the casting machine as a real receiver would, and also tries a route that is
// not a stream's, which the server must refuse it.
import dgram from 'node:dgram'
import http from 'node:http'
import net from 'node:net'

export const RECEIVER_HOST = '203.0.113.20'
export const DISCOVERY_PORT = 50656
export const CONTROL_PORT = 50655

function fetch_from(url, local_address, limit = 64 * 1024) {
  return new Promise((resolve) => {
    const req = http.get(url, { localAddress: local_address, headers: { 'user-agent': 'test-receiver' } }, (res) => {
      const chunks = []
      let size = 0
      res.on('data', (c) => {
        if (size < limit) chunks.push(c)
        size += c.length
        if (size >= limit) res.destroy()
      })
      const done = () => resolve({ status: res.statusCode, headers: res.headers, bytes: Buffer.concat(chunks) })
      res.on('end', done)
      res.on('close', done)
    })
    req.on('error', (error) => resolve({ status: 0, error: String(error), bytes: Buffer.alloc(0) }))
  })
}

export class Receiver {
  constructor({ name = 'Test receiver', host = RECEIVER_HOST, position = 7.5, duration = 60 } = {}) {
    this.name = name
    this.host = host
    this.position = position
    this.duration = duration
    this.state = 'idle'
    this.lines = []
    this.discoveries = []
    this.fetches = []
    this.connections = 0
    this.ended = 0
  }

  async start() {
    this.udp = dgram.createSocket('udp4')
    this.udp.on('message', (message, sender) => {
      this.discoveries.push({ text: message.toString('latin1'), from: sender.address })
      if (message.toString('latin1') !== 'KORVEL_DISCOVER') return
      this.udp.send(JSON.stringify({ name: this.name }), sender.port, sender.address)
    })
    await new Promise((resolve, reject) => {
      this.udp.once('error', reject)
      this.udp.bind(DISCOVERY_PORT, this.host, resolve)
    })
    this.tcp = net.createServer((socket) => this.#talk(socket))
    await new Promise((resolve, reject) => {
      this.tcp.once('error', reject)
      this.tcp.listen(CONTROL_PORT, this.host, resolve)
    })
    return this
  }

  #talk(socket) {
    this.connections++
    let pending = ''
    socket.setEncoding('utf8')
    socket.on('data', async (chunk) => {
      pending += chunk
      for (let feed = pending.indexOf('\n'); feed >= 0; feed = pending.indexOf('\n')) {
        const line = pending.slice(0, feed)
        pending = pending.slice(feed + 1)
        this.lines.push(line)
        const command = JSON.parse(line)
        if (command.type === 'status') {
          socket.write(`${JSON.stringify({ state: this.state, position: this.position, duration: this.duration })}\n`)
        } else if (command.type === 'play') {
          this.state = 'playing'
          const media = await fetch_from(command.url, this.host)
          const other = await fetch_from(new URL('/api/settings', command.url).href, this.host)
          this.fetches.push({ url: command.url, media, other })
          socket.write(`${JSON.stringify({ ok: true })}\n`)
        } else if (command.type === 'pause') {
          this.state = 'paused'
        } else if (command.type === 'resume') {
          this.state = 'playing'
        } else if (command.type === 'stop') {
          this.state = 'idle'
        }
      }
    })
    socket.on('end', () => {
      this.ended++
      socket.end()
    })
    socket.on('error', () => {})
  }

  async stop() {
    await new Promise((resolve) => (this.udp ? this.udp.close(resolve) : resolve()))
    await new Promise((resolve) => (this.tcp ? this.tcp.close(resolve) : resolve()))
  }
}
