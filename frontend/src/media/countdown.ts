// The countdown to the next episode: lowered once a second, fires at 0.

export interface Countdown {
  readonly running: boolean
  start(seconds: number, on_tick: (left: number) => void, on_done: () => void): void
  cancel(): void
}

export interface IntervalTimers {
  set(callback: () => void, ms: number): ReturnType<typeof setInterval>
  clear(id: ReturnType<typeof setInterval>): void
}

// Called as plain functions: the browser's timers refuse any other `this`.
export const WINDOW_TIMERS: IntervalTimers = {
  set: (callback, ms) => setInterval(callback, ms),
  clear: (id) => clearInterval(id),
}

export function create_countdown(timers: IntervalTimers = WINDOW_TIMERS): Countdown {
  let timer: ReturnType<typeof setInterval> | null = null
  const cancel = (): void => {
    if (timer !== null) timers.clear(timer)
    timer = null
  }
  return {
    get running() {
      return timer !== null
    },
    start(seconds, on_tick, on_done) {
      cancel()
      let left = seconds
      on_tick(left)
      timer = timers.set(() => {
        left -= 1
        on_tick(left)
        if (left <= 0) {
          cancel()
          on_done()
        }
      }, 1000)
    },
    cancel,
  }
}
