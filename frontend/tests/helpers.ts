import { vi } from 'vitest'
import { handle_pop, nav_init, type HistoryLike } from '../src/store/navigation'
import { reset_app_store } from '../src/store/app_store'

/** A browser history that keeps its entries and fires the page's pop handler on back(). */
export class FakeHistory implements HistoryLike {
  entries: unknown[] = [null]
  index = 0

  pushState(state: unknown): void {
    this.entries = this.entries.slice(0, this.index + 1)
    this.entries.push(state)
    this.index = this.entries.length - 1
  }

  replaceState(state: unknown): void {
    this.entries[this.index] = state
  }

  back(): void {
    if (this.index === 0) return
    this.index -= 1
    handle_pop(this.entries[this.index])
  }

  forward(): void {
    if (this.index >= this.entries.length - 1) return
    this.index += 1
    handle_pop(this.entries[this.index])
  }
}

export interface Call {
  method: string
  path: string
  body: unknown
}

type Handler = (call: Call) => { status?: number; body?: unknown } | undefined

/** Answers the page's calls by path; records every call. Unknown paths answer 501. */
export function fake_server(handlers: Record<string, Handler | { status?: number; body?: unknown }>) {
  const calls: Call[] = []
  const fetch = vi.fn(async (url: string, init: RequestInit = {}) => {
    const parsed = new URL(url)
    const method = (init.method ?? 'GET').toUpperCase()
    const call: Call = { method, path: parsed.pathname + parsed.search, body: init.body ? JSON.parse(String(init.body)) : undefined }
    calls.push(call)
    const handler = handlers[`${method} ${parsed.pathname}`]
    const result = typeof handler === 'function' ? handler(call) : handler
    if (!result) return new Response('{"error":"not implemented","status":501}', { status: 501 })
    const status = result.status ?? 200
    const body = result.body === undefined ? null : JSON.stringify(result.body)
    return new Response(body, { status })
  })
  vi.stubGlobal('fetch', fetch)
  return { calls, fetch }
}

/** A fresh store and navigation stack over a fake history. */
export function fresh_page(): FakeHistory {
  reset_app_store()
  const history = new FakeHistory()
  nav_init(history)
  return history
}
