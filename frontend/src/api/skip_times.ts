import { SKIP_TIMES_ORIGIN } from './origin'

export interface SkipInterval {
  start: number
  end: number
}

const SKIP_TIMES_TIMEOUT_MS = 6000

/**
 * The opening's interval of one episode from the public skip-times service, or null.
 * Never fails: any trouble (network, status, shape) gives null.
 */
export async function skip_times_lookup(
  title_id: string | number | null | undefined,
  episode: number | null | undefined,
  episode_length?: number | null,
): Promise<SkipInterval | null> {
  if (title_id === null || title_id === undefined || title_id === '') return null
  if (episode === null || episode === undefined || (episode as unknown) === '') return null
  let url = `${SKIP_TIMES_ORIGIN}/v2/skip-times/${encodeURIComponent(String(title_id))}/${encodeURIComponent(String(episode))}?types=op`
  if (typeof episode_length === 'number' && Number.isFinite(episode_length) && episode_length > 0) {
    url += `&episodeLength=${Math.round(episode_length)}`
  }
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), SKIP_TIMES_TIMEOUT_MS)
  try {
    const response = await fetch(url, { signal: controller.signal })
    if (!response.ok) return null
    const answer = (await response.json()) as { found?: unknown; results?: unknown }
    if (!answer || answer.found === false || !Array.isArray(answer.results)) return null
    const op = answer.results.find((r: { skipType?: unknown } | null) => r?.skipType === 'op') as
      | { interval?: { startTime?: unknown; endTime?: unknown } }
      | undefined
    const start = Number(op?.interval?.startTime)
    const end = Number(op?.interval?.endTime)
    if (!op || !Number.isFinite(start) || !Number.isFinite(end)) return null
    return { start, end }
  } catch {
    return null
  } finally {
    clearTimeout(timer)
  }
}
