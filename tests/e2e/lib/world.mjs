// The outside world of a browser test, played by one Node server on several ports of one
// address: the catalogue service (GraphQL, REST and the user lists), AniLibria, AniLib with its
// video server, a media host with the files of build/e2e/media, and a "dead" port for the
// sites the tests do not use (404 to everything). Every request is recorded.
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'

import {
  ANILIB_TITLES, ANILIBRIA_RELEASES, GENRES, RELATED, SHIKI_USER, TITLES, USER_LIST, title,
} from './catalogue_data.mjs'
import { MEDIA_DIR } from './media.mjs'

// The address the fixture server listens on: a documentation address inside the tests' own
// network namespace (the proxy refuses loopback upstreams), else the loopback.
export const WORLD_HOST = process.env.KORVEL_E2E_WORLD_HOST || '127.0.0.1'

const ROLES = ['shikimori', 'anilibria', 'anilib', 'media', 'updates', 'dead']

const CONTENT_TYPES = {
  '.m3u8': 'application/vnd.apple.mpegurl',
  '.ts': 'video/mp2t',
  '.mp4': 'video/mp4',
  '.vtt': 'text/vtt; charset=utf-8',
  '.ass': 'text/x-ssa; charset=utf-8',
  '.jpg': 'image/jpeg',
}

function send_json(res, status, value) {
  const body = Buffer.from(JSON.stringify(value))
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'content-length': body.length })
  res.end(body)
}

function send_text(res, status, text) {
  res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8' })
  res.end(text)
}

function read_body(req) {
  return new Promise((resolve) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
  })
}

export class World {
  constructor() {
    this.servers = {}
    this.ports = {}
    /** Every request: {role, method, url, headers, body}. */
    this.requests = []
    /** The user list on the catalogue service; pushes change it. */
    this.user_list = USER_LIST.map((e) => ({ ...e }))
    this.next_list_id = 6000
    /** The update service: the manifest it offers (null: no update, 204) and the bytes of every file under /pkg/. */
    this.update_manifest = null
    this.update_package = Buffer.alloc(0)
    this.update_piece = 8192
    this.update_piece_delay_ms = 0
  }

  async start() {
    for (const role of ROLES) {
      const server = http.createServer((req, res) => this.#handle(role, req, res))
      await new Promise((resolve, reject) => {
        server.once('error', reject)
        server.listen(0, WORLD_HOST, resolve)
      })
      this.servers[role] = server
      this.ports[role] = server.address().port
    }
    return this
  }

  /** The role's port refuses connections from now on (its open connections are cut too). */
  async refuse(role) {
    const server = this.servers[role]
    server.closeAllConnections?.()
    await new Promise((resolve) => server.close(() => resolve()))
  }

  /** The role's port serves again after `refuse`. */
  async serve_again(role) {
    const server = this.servers[role]
    await new Promise((resolve, reject) => {
      server.once('error', reject)
      server.listen(this.ports[role], WORLD_HOST, resolve)
    })
  }

  async stop() {
    await Promise.all(Object.values(this.servers).map((s) => new Promise((resolve) => {
      s.closeAllConnections?.()
      s.close(() => resolve())
    })))
  }

  origin(role) {
    return `http://${WORLD_HOST}:${this.ports[role]}`
  }

  media_url(file) {
    return `${this.origin('media')}/${file}`
  }

  poster_url(index) {
    return this.media_url(`poster${index}.jpg`)
  }

  /** The text of endpoints.toml pointing every outside service at this world. */
  endpoints_toml() {
    const dead = this.origin('dead')
    const shiki = this.origin('shikimori')
    const media = `${this.origin('media')}/`
    const lines = [
      `shikimori = ["${shiki}", "${shiki}", "${shiki}", "${shiki}", "${shiki}"]`,
      `anilibria = "${this.origin('anilibria')}"`,
      `anilib_me = "${dead}"`,
      `anilib_me_api = "${this.origin('anilib')}"`,
      `anilib_me_player = "${dead}"`,
      `anilib_me_video_servers = ["${media}", "${media}", "${media}"]`,
      `animego = "${dead}"`,
      `animevost_api = "${dead}"`,
      `sameband = "${dead}"`,
      `yummy_anime = "${dead}"`,
      `yummy_anime_api = "${dead}"`,
      `hdrezka = "${dead}"`,
      `skip_times = "${dead}"`,
      `updater = ["${this.origin('updates')}", "${this.origin('updates')}"]`,
    ]
    return `${lines.join('\n')}\n`
  }

  /** Recorded requests of a role whose path starts with `prefix`. */
  seen(role, prefix = '') {
    return this.requests.filter((r) => r.role === role && r.url.startsWith(prefix))
  }

  async #handle(role, req, res) {
    const body = await read_body(req)
    const record = { role, method: req.method, url: req.url, headers: req.headers, body }
    this.requests.push(record)
    try {
      switch (role) {
        case 'shikimori': return this.#shikimori(req, res, body)
        case 'anilibria': return this.#anilibria(req, res)
        case 'anilib': return this.#anilib(req, res)
        case 'media': return this.#media(req, res)
        case 'updates': return this.#updates(req, res)
        default: return send_text(res, 404, 'no such site here')
      }
    } catch (error) {
      send_text(res, 500, String(error?.stack ?? error))
    }
  }

  // ---- the update service ----

  async #updates(req, res) {
    if (req.url === '/updater/latest.json') {
      if (!this.update_manifest) {
        res.writeHead(204)
        return res.end()
      }
      return send_json(res, 200, this.update_manifest)
    }
    // The executable and each module: one package's bytes under any name.
    if (req.url.startsWith('/pkg/')) {
      const bytes = this.update_package
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length })
      for (let at = 0; at < bytes.length; at += this.update_piece) {
        if (this.update_piece_delay_ms) await new Promise((resolve) => setTimeout(resolve, this.update_piece_delay_ms))
        if (res.destroyed) return
        res.write(bytes.subarray(at, at + this.update_piece))
      }
      return res.end()
    }
    return send_text(res, 404, 'no such file here')
  }

  // ---- the catalogue service ----

  #poster_gql(t) {
    const url = this.poster_url(t.poster)
    return { miniUrl: url, mainUrl: url, originalUrl: url }
  }

  #item_gql(t) {
    return {
      id: String(t.id), name: t.name, russian: t.russian, score: String(t.score), kind: t.kind, status: t.status,
      episodes: t.episodes, episodesAired: t.episodes_aired, airedOn: { year: t.year, date: `${t.year}-04-01` },
      poster: this.#poster_gql(t),
    }
  }

  #details_gql(t) {
    return {
      ...this.#item_gql(t),
      duration: t.duration ?? 0, rating: t.rating ?? null, nextEpisodeAt: t.next_episode_at ?? null,
      url: `/animes/${t.id}`, description: t.description,
      genres: t.genres.map((g) => GENRES.find((x) => x.id === g)),
      studios: t.studios.map((name, i) => ({ id: i + 1, name })),
      english: t.english, japanese: t.japanese, synonyms: [],
    }
  }

  #item_rest(t) {
    return {
      id: t.id, name: t.name, russian: t.russian, score: String(t.score), kind: t.kind, status: t.status,
      episodes: t.episodes, episodes_aired: t.episodes_aired, aired_on: `${t.year}-04-01`,
      image: { preview: `/system/animes/preview/${t.id}.jpg`, original: `/system/animes/original/${t.id}.jpg` },
      url: `/animes/${t.id}`,
    }
  }

  /** Titles filtered and ordered as the catalogue's listing does it. */
  #listing({ search, kind, status, season, genre, order }) {
    let list = TITLES.slice()
    if (search) {
      const q = search.toLowerCase()
      list = list.filter((t) => t.name.toLowerCase().includes(q) || t.russian.toLowerCase().includes(q))
    }
    if (kind) list = list.filter((t) => kind.split(',').includes(t.kind))
    if (status) list = list.filter((t) => status.split(',').includes(t.status))
    if (season) list = list.filter((t) => String(t.year) === String(season).trim())
    if (genre) {
      const wanted = String(genre).split(',').map(Number)
      list = list.filter((t) => wanted.every((g) => t.genres.includes(g)))
    }
    const by = {
      ranked: (a, b) => b.score - a.score,
      aired_on: (a, b) => b.year - a.year,
      name: (a, b) => a.name.localeCompare(b.name),
      popularity: (a, b) => a.popularity - b.popularity,
    }[order ?? 'popularity']
    if (by) list.sort(by)
    return list
  }

  #related_gql(id) {
    return (RELATED[id] ?? []).map((r) => {
      const entry = { relationKind: r.relationKind, relationText: r.relationText, anime: null, manga: null }
      if (r.anime) entry.anime = { ...this.#item_gql(title(r.anime)), url: `/animes/${r.anime}` }
      if (r.manga) {
        const m = r.manga
        entry.manga = {
          id: String(m.id), name: m.name, russian: m.russian, score: '0', kind: m.kind, status: 'released',
          airedOn: { year: m.year, date: `${m.year}-01-01` }, poster: this.#poster_gql({ poster: 5 }), url: `/mangas/${m.id}`,
        }
      }
      return entry
    })
  }

  #graphql(res, body) {
    let request
    try {
      request = JSON.parse(body)
    } catch {
      return send_json(res, 400, { errors: [{ message: 'bad json' }] })
    }
    const query = String(request.query ?? '')
    const vars = request.variables ?? {}
    if (query.includes('genres(entryType')) return send_json(res, 200, { data: { genres: GENRES } })
    if (query.includes('related {')) {
      const t = title(vars.id)
      return send_json(res, 200, { data: { animes: t ? [{ related: this.#related_gql(t.id) }] : [] } })
    }
    if (query.includes('animes(ids:')) {
      const t = title(vars.id)
      return send_json(res, 200, { data: { animes: t ? [this.#details_gql(t)] : [] } })
    }
    if (query.includes('animes(')) {
      const page = Number(vars.page ?? 1)
      const limit = Number(vars.limit ?? 25)
      const list = this.#listing(vars)
      const items = list.slice((page - 1) * (limit - 1), (page - 1) * (limit - 1) + limit)
      return send_json(res, 200, { data: { animes: items.map((t) => this.#item_gql(t)) } })
    }
    return send_json(res, 200, { errors: [{ message: 'unknown query' }] })
  }

  #authorised(req) {
    return req.headers.authorization === `Bearer ${SHIKI_USER.token}`
  }

  #user_lists(req, res, url, body) {
    if (!this.#authorised(req)) return send_json(res, 401, { errors: ['invalid token'] })
    const p = url.pathname
    if (req.method === 'GET' && p === `/api/v1/users/${SHIKI_USER.nick}`) {
      return send_json(res, 200, { id: SHIKI_USER.id, nickname: SHIKI_USER.nick })
    }
    if (req.method === 'GET' && p === `/api/v1/users/${SHIKI_USER.nick}/userlists`) {
      const page = Number(url.searchParams.get('page') ?? 1)
      const lim = Number(url.searchParams.get('lim') ?? 100)
      const slice = this.user_list.slice((page - 1) * lim, page * lim)
      return send_json(res, 200, slice.map((e) => ({
        id: e.id, status: e.status, score: e.score, anime: this.#item_rest(title(e.anime)),
      })))
    }
    const form = new URLSearchParams(body)
    if (req.method === 'POST' && p === '/api/v1/userlists') {
      const entry = {
        id: this.next_list_id++, status: form.get('user_list[status]'), score: 0,
        anime: Number(form.get('user_list[anime_id]')),
      }
      this.user_list.push(entry)
      return send_json(res, 201, { id: entry.id, status: entry.status })
    }
    const update = p.match(/^\/api\/v1\/userlists\/(\d+)$/)
    if (req.method === 'PUT' && update) {
      const entry = this.user_list.find((e) => e.id === Number(update[1]))
      if (!entry) return send_json(res, 404, { errors: ['not found'] })
      entry.status = form.get('user_list[status]')
      return send_json(res, 200, { id: entry.id, status: entry.status })
    }
    return send_json(res, 404, { errors: ['no such user route'] })
  }

  #shikimori(req, res, body) {
    const url = new URL(req.url, 'http://x')
    const p = url.pathname
    if (p === '/api/graphql' && req.method === 'POST') return this.#graphql(res, body)
    if (p.startsWith('/api/v1/')) return this.#user_lists(req, res, url, body)
    if (p === '/api/genres') return send_json(res, 200, GENRES.map((g) => ({ ...g, entry_type: 'Anime' })))
    if (p === '/api/animes') {
      const q = Object.fromEntries(url.searchParams)
      const limit = Number(q.limit ?? 25)
      const page = Number(q.page ?? 1)
      const list = this.#listing({ ...q, season: q.season })
      return send_json(res, 200, list.slice((page - 1) * (limit - 1), (page - 1) * (limit - 1) + limit).map((t) => this.#item_rest(t)))
    }
    const one = p.match(/^\/api\/animes\/(\d+)(\/related)?$/)
    if (one) {
      const t = title(one[1])
      if (!t) return send_json(res, 404, { code: 404 })
      if (one[2]) return send_json(res, 200, [])
      return send_json(res, 200, { ...this.#item_rest(t), description: t.description, genres: [], studios: [] })
    }
    if (p.startsWith('/system/')) return this.#file(req, res, `poster${Number(p.match(/(\d+)\.jpg$/)?.[1] ?? 0) % 6}.jpg`)
    return send_json(res, 404, { code: 404 })
  }

  // ---- AniLibria ----

  #release_hit(r) {
    return {
      id: r.id, name: { main: r.name }, year: r.year, description: r.description,
      genres: r.genres.map((name) => ({ name })), poster: { thumbnail: this.poster_url(r.poster), src: this.poster_url(r.poster) },
    }
  }

  #release(r) {
    return {
      ...this.#release_hit(r),
      episodes: r.episodes.map((n) => {
        const stream = (q) => this.media_url(r.missing?.[n]?.includes(q) ? `missing${q}/index.m3u8` : `hls${q}/index.m3u8`)
        return { ordinal: n, name: `Серия ${n}`, hls_480: stream(480), hls_720: stream(720) }
      }),
    }
  }

  #anilibria(req, res) {
    const url = new URL(req.url, 'http://x')
    const p = url.pathname
    if (p === '/api/v1/anime/catalog/releases') {
      const search = url.searchParams.get('f[search]')
      let list = ANILIBRIA_RELEASES
      if (search !== null) {
        const q = search.toLowerCase().trim()
        list = list.filter((r) => q !== '' && r.name.toLowerCase().includes(q))
      } else {
        list = list.filter((r) => r.ongoing)
      }
      return send_json(res, 200, { data: list.map((r) => this.#release_hit(r)) })
    }
    const one = p.match(/^\/api\/v1\/anime\/releases\/(.+)$/)
    if (one) {
      const r = ANILIBRIA_RELEASES.find((x) => String(x.id) === decodeURIComponent(one[1]))
      if (!r) return send_json(res, 404, { error: 'release not found' })
      return send_json(res, 200, this.#release(r))
    }
    return send_json(res, 404, { error: 'no such route' })
  }

  // ---- AniLib ----

  #anilib_item(t) {
    return { slug_url: t.slug, rus_name: t.name, name: t.name, cover: { default: this.poster_url(t.poster) }, releaseDateString: `весна ${t.year} г.` }
  }

  #anilib(req, res) {
    const url = new URL(req.url, 'http://x')
    const p = url.pathname
    if (p === '/api/anime') {
      const q = (url.searchParams.get('q') ?? '').toLowerCase()
      const list = ANILIB_TITLES.filter((t) => q === '' || t.name.toLowerCase().includes(q))
      return send_json(res, 200, { data: list.map((t) => this.#anilib_item(t)) })
    }
    const one = p.match(/^\/api\/anime\/([^/]+)$/)
    if (one) {
      const t = ANILIB_TITLES.find((x) => x.slug === decodeURIComponent(one[1]))
      if (!t) return send_json(res, 404, { data: null })
      return send_json(res, 200, { data: { ...this.#anilib_item(t), summary: t.summary } })
    }
    if (p === '/api/episodes') {
      const t = ANILIB_TITLES.find((x) => x.slug === url.searchParams.get('anime_id'))
      return send_json(res, 200, { data: t ? t.episodes : [] })
    }
    const episode = p.match(/^\/api\/episodes\/(\d+)$/)
    if (episode) {
      const quality = [{ quality: 480, href: '/video480.mp4' }, { quality: 720, href: '/video720.mp4' }]
      return send_json(res, 200, {
        data: {
          players: [
            { player: 'Animelib', team: { name: 'Команда VTT' }, video: { quality }, subtitles: [{ src: this.media_url('track.vtt'), format: 'vtt' }] },
            { player: 'Animelib', team: { name: 'Команда ASS' }, video: { quality }, subtitles: [{ src: this.media_url('track.ass'), format: 'ass' }] },
          ],
        },
      })
    }
    if (p === '/api/constants') return send_json(res, 200, { data: { videoServers: [{ url: `${this.origin('media')}/` }] } })
    return send_json(res, 404, { data: null })
  }

  // ---- the media host ----

  #media(req, res) {
    const url = new URL(req.url, 'http://x')
    return this.#file(req, res, decodeURIComponent(url.pathname.replace(/^\/+/, '')))
  }

  #file(req, res, relative) {
    const full = path.join(MEDIA_DIR, relative)
    if (!full.startsWith(MEDIA_DIR + path.sep) || !fs.existsSync(full) || !fs.statSync(full).isFile()) {
      return send_text(res, 404, 'no such file')
    }
    const size = fs.statSync(full).size
    const type = CONTENT_TYPES[path.extname(full)] ?? 'application/octet-stream'
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '')
    if (range && (range[1] !== '' || range[2] !== '')) {
      let start = range[1] === '' ? size - Number(range[2]) : Number(range[1])
      let end = range[1] === '' || range[2] === '' ? size - 1 : Math.min(Number(range[2]), size - 1)
      if (start >= size || start > end) {
        res.writeHead(416, { 'content-range': `bytes */${size}` })
        return res.end()
      }
      start = Math.max(0, start)
      res.writeHead(206, {
        'content-type': type, 'content-length': end - start + 1, 'content-range': `bytes ${start}-${end}/${size}`, 'accept-ranges': 'bytes',
      })
      if (req.method === 'HEAD') return res.end()
      return fs.createReadStream(full, { start, end }).pipe(res)
    }
    res.writeHead(200, { 'content-type': type, 'content-length': size, 'accept-ranges': 'bytes' })
    if (req.method === 'HEAD') return res.end()
    return fs.createReadStream(full).pipe(res)
  }
}
