// Lines of the player's debug overlay.
import type { VideoView } from '../api/records'
import type { UpscalerStats } from '../upscaler/runner'

export function platform_of(user_agent: string): string {
  if (/Windows/i.test(user_agent)) return 'Windows'
  if (/Linux/i.test(user_agent)) return 'Linux'
  return 'other'
}

export function debug_lines(video: VideoView | null, upscaler: UpscalerStats | null, user_agent: string): string[] {
  const lines = [video ? `video: #${video.id} ${video.quality}p ${video.type}` : 'video: -']
  lines.push(upscaler ? `upscaler: ${upscaler.width}×${upscaler.height} @ ${upscaler.fps}fps` : 'upscaler: off')
  if (upscaler?.gpu) lines.push(`gpu: ${upscaler.gpu} · ${upscaler.floatTargets} · ${platform_of(user_agent)}`)
  return lines
}
