// Discord rich presence: what plays, or a browsing label. Only while the
// configuration enables it; failures are never shown.
import { api } from '../api/routes'
import { translate } from '../i18n'
import { app_store } from '../store/app_store'
import type { PlaybackContext } from '../store/types'

const RESEND_AFTER_MS = 15_000

const last = { key: '', at: 0 }

function enabled(): boolean {
  return Boolean(app_store.settings.discord?.enabled)
}

function send(presence: Record<string, unknown>): void {
  api.discord_presence(presence).catch(() => {})
}

export function discord_playing(context: PlaybackContext, time: number, duration: number): void {
  if (!enabled()) return
  const title = context.anime
  const title_id = title.sourceId || title.id || ''
  const key = `${app_store.currentSource}:${title_id}:${context.episode.id}`
  const now = Date.now()
  if (key === last.key && now - last.at < RESEND_AFTER_MS) return
  last.key = key
  last.at = now
  const total = context.episodes?.length
    ? context.episodes.length
    : ((title as Record<string, unknown>).episodes_total as number | undefined) ?? null
  send({
    title: title.title || '(без названия)',
    episode_num: context.episode.num || 1,
    episode_total: total,
    time,
    duration,
    key,
    poster: title.poster || title.meta?.poster || '',
    flush: false,
  })
}

const BROWSE_LABELS: Record<string, string> = {
  search: 'discord.search',
  ongoing: 'discord.ongoing',
  library: 'discord.library',
  history: 'discord.history',
}

export function refresh_discord_browse(): void {
  if (!enabled()) return
  const label_key = BROWSE_LABELS[app_store.activeView]
  if (!label_key) {
    discord_clear()
    return
  }
  last.key = ''
  last.at = Date.now()
  send({ title: '', episode_num: 0, time: 0, key: '', label: translate(label_key), flush: false })
}

export function discord_clear(): void {
  if (!enabled()) return
  last.key = ''
  last.at = 0
  send({ title: '', episode_num: 0, time: 0, key: '', flush: true })
}
