// Related titles of a catalogue title: loaded once a week per title, kept in memory for the
// page's life and in local storage for the week. Storage keeps only the 50 most recently
// fetched lists, so it never fills up and stops saving history and progress.
import { api } from '../../api/routes'
import type { RelatedItem } from '../../api/records'
import { KEYS, read_json, remove_key, write_json } from '../../storage/local'
import type { RelatedTab } from '../../storage/local'
import type { OpenTitle } from '../../store/types'

export const RELATED_TTL_MS = 604_800_000
export const RELATED_KEEP = 50

const memory = new Map<string, RelatedItem[]>()

interface StoredRelated {
  time: number
  data: RelatedItem[]
}

function stored_list(key: string): StoredRelated | null {
  const value = read_json<unknown>(key, null)
  if (value === null || typeof value !== 'object') return null
  const { time, data } = value as Record<string, unknown>
  if (typeof time !== 'number' || !Number.isFinite(time) || !Array.isArray(data)) return null
  return { time, data: data as RelatedItem[] }
}

function related_keys(): string[] {
  try {
    const store = globalThis.localStorage
    if (!store) return []
    const keys: string[] = []
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i)
      if (key !== null && key.startsWith(KEYS.relatedPrefix)) keys.push(key)
    }
    return keys
  } catch {
    return []
  }
}

/** Drops the oldest stored lists (by fetch time) until at most `keep` are left. */
export function prune_related_cache(keep: number = RELATED_KEEP): void {
  const dated = related_keys().map((key) => ({ key, time: stored_list(key)?.time ?? -Infinity }))
  if (dated.length <= keep) return
  dated.sort((a, b) => b.time - a.time)
  for (const { key } of dated.slice(Math.max(0, keep))) remove_key(key)
}

function store_list(id: string, list: RelatedItem[], now: number): void {
  const key = KEYS.relatedPrefix + id
  remove_key(key)
  prune_related_cache(RELATED_KEEP - 1)
  write_json(key, { time: now, data: list })
}

export async function load_related(id: string | number | null | undefined, now: () => number = Date.now): Promise<RelatedItem[]> {
  const key = id === null || id === undefined ? '' : String(id).trim()
  if (!key) return []
  const cached = memory.get(key)
  if (cached) return cached
  const stored = stored_list(KEYS.relatedPrefix + key)
  if (stored && now() - stored.time < RELATED_TTL_MS) {
    memory.set(key, stored.data)
    return stored.data
  }
  const list = await api.related(key)
  memory.set(key, list)
  store_list(key, list, now())
  return list
}

/** For tests: forget the in-memory lists. */
export function forget_related_memory(): void {
  memory.clear()
}

/** The catalogue id whose related titles a title shows: its own, or for a site title the first catalogue hit of its name. */
export async function related_catalog_id(title: OpenTitle | null): Promise<string | null> {
  if (!title) return null
  const own = title.catalog?.id
  if (own !== null && own !== undefined) return String(own)
  if (!title.title) return null
  const page = await api.catalog_page({ q: title.title, limit: 1 })
  const first = page?.items?.[0]?.id
  return first === null || first === undefined ? null : String(first)
}

export function related_counts(list: RelatedItem[]): { anime: number; manga: number } {
  let anime = 0
  for (const item of list) if (item.entry_type === 'anime') anime++
  return { anime, manga: list.length - anime }
}

/** The tab shown first: the configured one when it has items, else the other kind, else all. */
export function initial_related_tab(list: RelatedItem[], preferred: RelatedTab): RelatedTab {
  const { anime, manga } = related_counts(list)
  if (preferred === 'anime') return anime > 0 ? 'anime' : manga > 0 ? 'manga' : 'all'
  if (preferred === 'manga') return manga > 0 ? 'manga' : anime > 0 ? 'anime' : 'all'
  return 'all'
}

export function related_in_tab(list: RelatedItem[], tab: RelatedTab): RelatedItem[] {
  if (tab === 'all') return list
  return list.filter((item) => (tab === 'anime' ? item.entry_type === 'anime' : item.entry_type !== 'anime'))
}

const KIND_LABELS: Record<string, string> = {
  tv: 'TV',
  movie: 'Фильм',
  ova: 'OVA',
  ona: 'ONA',
  special: 'Спешл',
  tv_special: 'ТВ-спешл',
  music: 'Клип',
  manga: 'Манга',
  manhwa: 'Манхва',
  manhua: 'Маньхуа',
  light_novel: 'Ранобэ',
  novel: 'Новелла',
  one_shot: 'Ваншот',
  doujin: 'Додзинси',
}

export function kind_label(kind: string | null | undefined): string {
  if (!kind) return ''
  return Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind] : kind.toUpperCase()
}

const RELATION_COLOURS: [string[], string][] = [
  [['предыстория', 'prequel'], 'bg-blue-600'],
  [['продолжение', 'sequel'], 'bg-emerald-600'],
  [['адаптация', 'adaptation'], 'bg-purple-600'],
  [['основная', 'родитель', 'parent'], 'bg-amber-600'],
  [['спин', 'другая история', 'side'], 'bg-cyan-700'],
  [['альтернатив', 'alternative'], 'bg-violet-600'],
  [['обобщение', 'рекап', 'summary'], 'bg-teal-600'],
]

export function relation_label(item: Pick<RelatedItem, 'relation' | 'relation_russian'>): string {
  return item.relation_russian || item.relation || ''
}

export function relation_colour(item: Pick<RelatedItem, 'relation' | 'relation_russian'>): string {
  const text = relation_label(item).toLowerCase()
  for (const [words, colour] of RELATION_COLOURS) if (words.some((w) => text.includes(w))) return colour
  return 'bg-night-800'
}
