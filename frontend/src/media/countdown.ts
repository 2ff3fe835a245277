// The countdown to the next episode: lowered once a second, fires at 0.

export interface Countdown {
  readonly running: boolean
  start(seconds: number, on_tick: (left: number) => void, on_done: () => void): void
  cancel(): void
}

export function create_countdown(
  timers: { set: typeof setInterval; clear: typeof clearInterval } = { set: setInterval, clear: clearInterval },
): Countdown {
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
