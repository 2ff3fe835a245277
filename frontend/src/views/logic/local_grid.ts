// Filtering, sorting and paging of a site's result list, all inside the page.
import type { SiteHit } from '../../api/records'

export type GridSort = 'default' | 'title' | 'year'

export interface GridFilters {
  text: string
  genre: string
  year: string
  sort: GridSort
}

export const PAGE_SIZES = [12, 24, 48] as const
export const DEFAULT_PAGE_SIZE = 24
/** The pager appears only when more items than the smallest page pass the filters. */
export const PAGER_THRESHOLD = 12

export function empty_filters(): GridFilters {
  return { text: '', genre: '', year: '', sort: 'default' }
}

export function filters_set(f: GridFilters): boolean {
  return f.text !== '' || f.genre !== '' || f.year !== '' || f.sort !== 'default'
}

export function grid_genres(items: SiteHit[]): string[] {
  const all = new Set<string>()
  for (const item of items) for (const g of item.meta?.genres ?? []) if (g) all.add(g)
  return [...all].sort((a, b) => a.localeCompare(b))
}

export function grid_years(items: SiteHit[]): number[] {
  const all = new Set<number>()
  for (const item of items) {
    const year = item.meta?.year
    if (typeof year === 'number' && Number.isFinite(year)) all.add(year)
  }
  return [...all].sort((a, b) => b - a)
}

export function filter_items(items: SiteHit[], f: GridFilters): SiteHit[] {
  const text = f.text.toLowerCase()
  const kept = items.filter((item) => {
    if (text && !(item.title ?? '').toLowerCase().includes(text)) return false
    if (f.genre && !(item.meta?.genres ?? []).includes(f.genre)) return false
    if (f.year && String(item.meta?.year ?? '') !== f.year) return false
    return true
  })
  if (f.sort === 'title') return [...kept].sort((a, b) => (a.title ?? '').localeCompare(b.title ?? ''))
  if (f.sort === 'year') return [...kept].sort((a, b) => (Number(b.meta?.year) || 0) - (Number(a.meta?.year) || 0))
  return kept
}

export function page_count(total: number, size: number): number {
  return Math.max(1, Math.ceil(total / size))
}

/** Page 1, the last page and the pages within 2 of the current one, with "…" for every gap. */
export function page_buttons(current: number, last: number): (number | '…')[] {
  const pages: number[] = []
  for (let p = 1; p <= last; p++) {
    if (p === 1 || p === last || Math.abs(p - current) <= 2) pages.push(p)
  }
  const out: (number | '…')[] = []
  let previous = 0
  for (const p of pages) {
    if (p - previous > 1) out.push('…')
    out.push(p)
    previous = p
  }
  return out
}

export function page_slice<T>(items: T[], page: number, size: number): T[] {
  return items.slice((page - 1) * size, page * size)
}
