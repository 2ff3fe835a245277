// The debug view's rules: which events are errors, their colours, the text lines of copy
// and export, and what the list shows.
import type { DebugEvent } from '../../api/records'

export const DEBUG_REFRESH_MS = 2000
export const COPIED_SHOWN_MS = 1500

const ERROR_WORD = /\b(failed|error)\b/i

export function is_error_event(event: DebugEvent): boolean {
  const type = (event.event_type ?? '').toLowerCase()
  if (type.includes('error') || type.includes('fail')) return true
  return ERROR_WORD.test(event.payload ?? '')
}

const TYPE_COLOURS: Record<string, string> = {
  'http.request': 'text-secondary-400',
  'http.response': 'text-primary-400',
  'http.404': 'text-sakura-500',
  'http.error': 'text-sakura-500',
  'search.error': 'text-sakura-500',
  'ongoing.error': 'text-sakura-500',
  'episode.sources.parse': 'text-yellow-400',
  'settings.set_source': 'text-emerald-400',
  'playback.frame': 'text-emerald-400',
}

export function type_colour(event: DebugEvent): string {
  if (is_error_event(event)) return 'text-sakura-400'
  return Object.hasOwn(TYPE_COLOURS, event.event_type) ? TYPE_COLOURS[event.event_type] : 'text-gray-400'
}

/** "2023-11-14T22:13:20.000Z  type  payload". */
export function debug_line(event: DebugEvent): string {
  const ms = (Number(event.timestamp) || 0) * 1000
  return `${new Date(ms).toISOString()}  ${event.event_type}  ${event.payload}`
}

export function debug_text(events: DebugEvent[]): string {
  return events.map(debug_line).join('\n')
}

export function debug_export_name(now_ms: number = Date.now()): string {
  return `korvel-debug-${now_ms}.log`
}

/** Newest first, narrowed by the errors-only switch and the search text. */
export function shown_events(filtered: DebugEvent[], errors_only: boolean, search: string): DebugEvent[] {
  const q = search.trim().toLowerCase()
  return [...filtered]
    .reverse()
    .filter((e) => !errors_only || is_error_event(e))
    .filter((e) => q === '' || (e.event_type ?? '').toLowerCase().includes(q) || (e.payload ?? '').toLowerCase().includes(q))
}

export function event_types(events: DebugEvent[]): string[] {
  return [...new Set(events.map((e) => e.event_type))].sort()
}

export function local_time(timestamp: number): string {
  return new Date((Number(timestamp) || 0) * 1000).toLocaleTimeString()
}
