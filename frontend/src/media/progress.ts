// Position saving while playing: the latest position waits as a pending record and is
// saved at most every 4 s, at once on pause, episode change and unmount.
import type { PlaybackContext } from '../store/types'

export const PROGRESS_EVERY_MS = 4000

export interface PendingProgress {
  context: PlaybackContext
  time: number
  duration: number
}

export type SaveProgress = (context: PlaybackContext, time: number, duration: number) => void

export class ProgressKeeper {
  private pending: PendingProgress | null = null
  private last_save: number

  constructor(
    private readonly save: SaveProgress,
    private readonly now: () => number = Date.now,
  ) {
    this.last_save = now()
  }

  /** A "timeupdate": remember the position, and save it when the interval has passed. */
  note(context: PlaybackContext | null | undefined, time: number, duration: number): void {
    if (!context || !(time > 0)) return
    this.pending = { context, time, duration }
    if (this.now() - this.last_save > PROGRESS_EVERY_MS) this.flush()
  }

  flush(): void {
    const pending = this.pending
    this.pending = null
    if (pending) this.save(pending.context, pending.time, pending.duration)
    this.last_save = this.now()
  }

  /** The episode ended: it counts as watched to its end. */
  finish(context: PlaybackContext | null | undefined, duration: number): void {
    this.pending = null
    if (context) this.save(context, duration, duration)
  }

  get has_pending(): boolean {
    return this.pending !== null
  }
}
