import { SERVER_ORIGIN } from './origin'

export type QueryValue = string | number | boolean | null | undefined

/** "?a=1&b=2" in the record's order, leaving out empty and absent values; "" when nothing is left. */
export function build_query(values: Record<string, QueryValue>): string {
  const params = new URLSearchParams()
  for (const [name, value] of Object.entries(values)) {
    if (value === undefined || value === null || value === '') continue
    params.append(name, String(value))
  }
  const text = params.toString()
  return text === '' ? '' : `?${text}`
}

/** Image address for a poster of the server's records, through the image proxy. */
export function poster_url(address: string | null | undefined): string {
  if (!address) return ''
  if (address.includes('missing_original') || address.includes('missing_preview')) return ''
  if (address.startsWith('data:') || address.startsWith('/')) return address
  return `${SERVER_ORIGIN}/api/img?u=${encodeURIComponent(address)}`
}

export function stream_url(video_id: string | number): string {
  return `${SERVER_ORIGIN}/api/stream/${encodeURIComponent(String(video_id))}`
}

export function subtitle_url(video_id: string | number, index: number): string {
  return `${stream_url(video_id)}/subs/${index}`
}
