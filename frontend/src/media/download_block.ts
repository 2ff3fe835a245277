// The episode download block of the dub page, from the downloads list.
import type { DownloadRecord } from '../api/records'

export type DownloadView =
  | { kind: 'none' }
  | { kind: 'done'; path: string }
  | { kind: 'failed'; error: string }
  | { kind: 'progress'; percent: number; muxing: boolean; text: string }

export function download_view(downloads: readonly DownloadRecord[], episode_id: string | null | undefined): DownloadView {
  if (episode_id === null || episode_id === undefined) return { kind: 'none' }
  const record = downloads.find((d) => String(d.episode_id) === String(episode_id))
  if (!record) return { kind: 'none' }
  if (record.state === 'done') return { kind: 'done', path: record.file_path ?? '' }
  if (record.state === 'failed') return { kind: 'failed', error: record.error ?? '' }
  const done = Number(record.segs_done) || 0
  const total = Number(record.segs_total) || 0
  // A small bar while the total is not known yet, so the job visibly exists.
  const percent = total > 0 ? Math.round((done / total) * 100) : 6
  return { kind: 'progress', percent, muxing: record.state === 'muxing', text: `${done}/${total}` }
}
