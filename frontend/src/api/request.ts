import { SERVER_ORIGIN } from './origin'

export interface RequestOptions {
  method?: string
  body?: unknown
  /** Milliseconds before one attempt is abandoned. */
  timeout?: number
  /** Extra attempts after the first one. */
  retries?: number
}

/** Failure of a call to the local server. A fatal one is an HTTP error answer and is never retried. */
export class RequestError extends Error {
  readonly fatal: boolean
  readonly status: number | null

  constructor(message: string, fatal: boolean, status: number | null = null, cause?: unknown) {
    super(message, cause === undefined ? undefined : { cause })
    this.name = 'RequestError'
    this.fatal = fatal
    this.status = status
  }
}

export const DEFAULT_TIMEOUT_MS = 30_000
export const DEFAULT_RETRIES = 2

// POSTs that start work on the server. Sending one again after a time-out could
// start the work twice (a second download of the same episode, an import applied
// twice), so they get exactly one attempt whatever the call asks for.
const WORK_STARTING_POSTS = new Set([
  '/api/downloads/start',
  '/api/library/import',
  '/api/library/shikimori/import',
  '/api/library/shikimori/export',
  '/api/update/install',
])

export function starts_work(method: string, path: string): boolean {
  if (method.toUpperCase() !== 'POST') return false
  const bare = path.split('?', 1)[0]
  return WORK_STARTING_POSTS.has(bare)
}

/** Wait after the n-th failed attempt (n from 1): 200, 400, 800, then 1000 ms. */
export function backoff_ms(n: number): number {
  return Math.min(1000, 200 * 2 ** (n - 1))
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

function error_message_of(status: number, statusText: string, text: string): string {
  let message = text || statusText
  try {
    const parsed: unknown = JSON.parse(text)
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const record = parsed as Record<string, unknown>
      const parts = [record.error, record.detail]
        .filter((part) => part !== undefined && part !== null && String(part) !== '')
        .map((part) => String(part))
      if (parts.length > 0) message = parts.join(': ')
    }
  } catch {
    // Not JSON: the text itself is the message.
  }
  return status >= 500 ? message : `HTTP ${status}: ${message}`
}

async function read_text(response: Response): Promise<string> {
  try {
    return await response.text()
  } catch {
    return ''
  }
}

class FatalAnswer {
  constructor(readonly error: RequestError) {}
}

async function attempt(url: string, method: string, options: RequestOptions, timeout: number): Promise<unknown> {
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(new DOMException(`request timed out after ${timeout} ms`, 'TimeoutError')), timeout)
  try {
    const init: RequestInit = {
      method,
      headers: { 'content-type': 'application/json' },
      signal: controller.signal,
    }
    if (options.body !== undefined) init.body = JSON.stringify(options.body)
    const response = await fetch(url, init)
    if (!response.ok) {
      const text = await read_text(response)
      return new FatalAnswer(new RequestError(error_message_of(response.status, response.statusText, text), true, response.status))
    }
    const text = await response.text()
    if (text === '') return null
    return JSON.parse(text)
  } finally {
    clearTimeout(timer)
  }
}

/**
 * Sends one call to the local server and returns the parsed JSON answer (null for an
 * empty body). Network failures, time-outs and malformed bodies are retried with a
 * growing wait; an HTTP error answer fails at once.
 */
export async function api_request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const method = (options.method ?? 'GET').toUpperCase()
  const timeout = options.timeout ?? DEFAULT_TIMEOUT_MS
  const retries = starts_work(method, path) ? 0 : Math.max(0, options.retries ?? DEFAULT_RETRIES)
  const url = SERVER_ORIGIN + path
  let remembered: unknown = undefined
  let n = 0
  while (n <= retries) {
    n += 1
    try {
      const result = await attempt(url, method, options, timeout)
      if (result instanceof FatalAnswer) throw result.error
      return result as T
    } catch (error) {
      if (error instanceof RequestError && error.fatal) throw error
      remembered = error
      await sleep(backoff_ms(n))
    }
  }
  if (remembered instanceof Error) {
    throw new RequestError(remembered.message, false, null, remembered)
  }
  throw new RequestError(`request failed: ${path}`, false, null, remembered)
}
