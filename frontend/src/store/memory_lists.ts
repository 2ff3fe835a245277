// Pure rules of the stored lists (watch history, recent titles), apart from the store.
import { KEYS, read_json } from '../storage/local'
import type { HistoryEntry, RecentEntry } from './types'

export const HISTORY_LIMIT = 100
export const RECENT_LIMIT = 5

function same_id(a: unknown, b: unknown): boolean {
  return a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b)
}

function filled(value: unknown): boolean {
  return value !== null && value !== undefined && value !== ''
}

/** Two history entries are of one title on one site. */
export function history_entries_match(a: HistoryEntry, b: HistoryEntry): boolean {
  if (a.source !== b.source) return false
  if (same_id(a.id, b.id)) return true
  return filled(a.catalog_id) && filled(b.catalog_id) && String(a.catalog_id) === String(b.catalog_id)
}

/** Newest first, only entries with site and id, one per title and site, at most 100. */
export function normalize_history(list: unknown): HistoryEntry[] {
  if (!Array.isArray(list)) return []
  const sorted = list
    .filter((e): e is HistoryEntry => e !== null && typeof e === 'object' && filled(e.source) && filled(e.id))
    .map((e, i) => ({ e, i }))
    .sort((x, y) => (Number(y.e.updated_at) || 0) - (Number(x.e.updated_at) || 0) || x.i - y.i)
    .map(({ e }) => e)
  const kept: HistoryEntry[] = []
  for (const entry of sorted) {
    if (kept.some((earlier) => history_entries_match(earlier, entry))) continue
    kept.push(entry)
    if (kept.length >= HISTORY_LIMIT) break
  }
  return kept
}

export function load_history_list(): HistoryEntry[] {
  return normalize_history(read_json<unknown>(KEYS.history, []))
}

export function load_recent_list(): RecentEntry[] {
  const list = read_json<unknown>(KEYS.recent, [])
  if (!Array.isArray(list)) return []
  return list.filter((e): e is RecentEntry => e !== null && typeof e === 'object' && typeof e.title === 'string')
}

/** Two recent entries name the same title. */
export function same_recent_title(a: RecentEntry, b: RecentEntry): boolean {
  if (filled(a.catalog_id) && filled(b.catalog_id)) return String(a.catalog_id) === String(b.catalog_id)
  if (filled(a.source) && filled(a.id) && filled(b.source) && filled(b.id)) {
    return a.source === b.source && String(a.id) === String(b.id)
  }
  return (a.title ?? '').trim().toLowerCase() === (b.title ?? '').trim().toLowerCase()
}

/** Puts `entry` into the list by the recent-titles rules and returns the new list. */
export function insert_recent(list: RecentEntry[], entry: RecentEntry): RecentEntry[] {
  const others = list.filter((e) => !same_recent_title(e, entry))
  const pinned = others.find((e) => e.pinned)
  let next: RecentEntry[]
  if (!entry.pinned && pinned) {
    next = [pinned, entry, ...others.filter((e) => e !== pinned)]
  } else {
    next = [entry, ...others]
  }
  while (next.length > RECENT_LIMIT) {
    let last = -1
    for (let i = next.length - 1; i >= 0; i--) {
      if (!next[i].pinned) {
        last = i
        break
      }
    }
    if (last < 0) break
    next.splice(last, 1)
  }
  return next
}

/** Flips one entry's pin; at most one entry is pinned, and a newly pinned one goes first. */
export function toggle_pin(list: RecentEntry[], entry: RecentEntry): RecentEntry[] {
  const index = list.findIndex((e) => same_recent_title(e, entry))
  if (index < 0) return list
  const pinned = !list[index].pinned
  const next = list.map((e, i) => ({ ...e, pinned: i === index ? pinned : false }))
  if (pinned) {
    const [moved] = next.splice(index, 1)
    next.unshift(moved)
  }
  return next
}
