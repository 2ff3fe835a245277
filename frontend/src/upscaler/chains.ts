// Profile id to the hook-shader networks it runs, in order. Each network doubles the
// picture; a profile is one or two of them.
export const upscaler_chains: Readonly<Record<string, readonly string[]>> = {
  performance: ['Anime4K_Upscale_CNN_x2_S'],
  denoise: ['Anime4K_Upscale_Denoise_CNN_x2_S'],
  soft_light: ['Anime4K_Restore_CNN_Soft_M', 'Anime4K_Upscale_CNN_x2_M'],
  balanced: ['Anime4K_Restore_CNN_S', 'Anime4K_Upscale_CNN_x2_M'],
  quality: ['Anime4K_Restore_CNN_M', 'Anime4K_Upscale_CNN_x2_M'],
  quality_l: ['Anime4K_Restore_CNN_L', 'Anime4K_Upscale_CNN_x2_L'],
  denoise_vl: ['Anime4K_Restore_CNN_VL', 'Anime4K_Upscale_Denoise_CNN_x2_VL'],
  animejanai_hd_v3: ['Anime4K_Restore_CNN_VL', 'Anime4K_Upscale_CNN_x2_VL'],
  animejanai_ul: ['Anime4K_Restore_CNN_UL', 'Anime4K_Upscale_CNN_x2_UL'],
}

export const DEFAULT_PROFILE = 'balanced'

/** The profile actually run for an id: the id itself when the table has it, else the default. */
export function resolve_profile(id: string | null | undefined): string {
  return typeof id === 'string' && Object.hasOwn(upscaler_chains, id) ? id : DEFAULT_PROFILE
}

export function chain_of(id: string | null | undefined): readonly string[] {
  return upscaler_chains[resolve_profile(id)]
}
