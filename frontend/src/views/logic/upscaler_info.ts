// The fixed explanation of the upscaler networks shown by the settings view's info dialog.
import type { Lang } from '../../storage/local'

export interface UpscalerInfoText {
  intro: string
  kindsTitle: string
  kinds: { name: string; text: string }[]
  presetsTitle: string
  presets: { name: string; text: string; when: string }[]
  tipsTitle: string
  tips: string[]
}

const en: UpscalerInfoText = {
  intro:
    'The upscaler is a set of Anime4K convolutional neural networks that run on your graphics card through WebGL2. Each network doubles the resolution of the picture; a profile is one network or two of them in a row.',
  kindsTitle: 'Network kinds',
  kinds: [
    { name: 'Restore CNN', text: 'repairs compression artefacts, blur and ringing before the picture is enlarged.' },
    { name: 'Upscale CNN', text: 'doubles the resolution and keeps lines sharp.' },
    { name: 'Denoise variant', text: 'an upscaler that also removes noise and grain while it enlarges.' },
    { name: 'Soft Restore', text: 'a gentler restore that keeps the original line thickness.' },
    { name: 'S / M / L / VL / UL', text: 'network sizes from small to ultra large: bigger networks look better and need a stronger GPU.' },
  ],
  presetsTitle: 'Presets, from light to heavy',
  presets: [
    { name: 'Anime4K S', text: 'a small upscaler only.', when: 'weak or integrated GPUs, laptops on battery.' },
    { name: 'Anime4K Denoise S', text: 'a small denoising upscaler.', when: 'noisy or grainy sources on a weak GPU.' },
    { name: 'Anime4K Soft M + Upscale M', text: 'soft restore, then a medium upscaler.', when: 'when the other restores make lines too thin.' },
    { name: 'Anime4K Restore S + Upscale M', text: 'small restore, then a medium upscaler. The default.', when: 'most GPUs and most sources.' },
    { name: 'Anime4K Restore M + Upscale M', text: 'medium restore and medium upscaler.', when: 'mid-range GPUs with some headroom.' },
    { name: 'Anime4K Restore L + Upscale L', text: 'large networks for both steps.', when: 'a decent dedicated GPU.' },
    { name: 'Anime4K Restore VL + Denoise Upscale VL', text: 'very large restore and a denoising upscaler.', when: 'strong GPUs and noisy sources.' },
    { name: 'Anime4K Restore VL + Upscale VL', text: 'very large networks for both steps.', when: 'strong GPUs and clean sources.' },
    { name: 'Anime4K Restore UL + Upscale UL', text: 'the largest networks.', when: 'only powerful GPUs.' },
  ],
  tipsTitle: 'What to pick',
  tips: [
    'Start with the default. When the upscaler cannot keep up with the frame rate, move down the list; when the GPU has headroom, move up.',
    'Heavily compressed 720p sources gain the most from a Restore chain; clean 1080p sources barely change.',
  ],
}

const ru: UpscalerInfoText = {
  intro:
    'Апскейлер - это набор свёрточных нейросетей Anime4K, которые работают на видеокарте через WebGL2. Каждая сеть удваивает разрешение картинки; профиль - это одна сеть или две подряд.',
  kindsTitle: 'Виды сетей',
  kinds: [
    { name: 'Restore CNN', text: 'исправляет артефакты сжатия, размытие и ореолы до увеличения картинки.' },
    { name: 'Upscale CNN', text: 'удваивает разрешение и сохраняет линии чёткими.' },
    { name: 'Вариант Denoise', text: 'апскейлер, который при увеличении ещё и убирает шум и зерно.' },
    { name: 'Soft Restore', text: 'мягкое восстановление, которое сохраняет исходную толщину линий.' },
    { name: 'S / M / L / VL / UL', text: 'размеры сетей от маленькой до сверхбольшой: чем больше сеть, тем лучше картинка и тем мощнее нужна видеокарта.' },
  ],
  presetsTitle: 'Пресеты, от лёгких к тяжёлым',
  presets: [
    { name: 'Anime4K S', text: 'только маленький апскейлер.', when: 'слабые и встроенные видеокарты, ноутбук от батареи.' },
    { name: 'Anime4K Denoise S', text: 'маленький апскейлер с шумоподавлением.', when: 'шумные и зернистые источники на слабой видеокарте.' },
    { name: 'Anime4K Soft M + Upscale M', text: 'мягкое восстановление, затем средний апскейлер.', when: 'когда остальные восстановления делают линии слишком тонкими.' },
    { name: 'Anime4K Restore S + Upscale M', text: 'маленькое восстановление, затем средний апскейлер. По умолчанию.', when: 'большинство видеокарт и источников.' },
    { name: 'Anime4K Restore M + Upscale M', text: 'среднее восстановление и средний апскейлер.', when: 'видеокарты среднего уровня с запасом.' },
    { name: 'Anime4K Restore L + Upscale L', text: 'большие сети на обоих шагах.', when: 'хорошая дискретная видеокарта.' },
    { name: 'Anime4K Restore VL + Denoise Upscale VL', text: 'очень большое восстановление и апскейлер с шумоподавлением.', when: 'мощные видеокарты и шумные источники.' },
    { name: 'Anime4K Restore VL + Upscale VL', text: 'очень большие сети на обоих шагах.', when: 'мощные видеокарты и чистые источники.' },
    { name: 'Anime4K Restore UL + Upscale UL', text: 'самые большие сети.', when: 'только очень мощные видеокарты.' },
  ],
  tipsTitle: 'Что выбрать',
  tips: [
    'Начните с пресета по умолчанию. Если апскейлер не успевает за частотой кадров, спуститесь ниже по списку; если у видеокарты есть запас - поднимитесь выше.',
    'Сильно сжатые источники 720p выигрывают от цепочки Restore больше всего; чистые источники 1080p почти не меняются.',
  ],
}

export function upscaler_info(lang: Lang): UpscalerInfoText {
  return lang === 'ru' ? ru : en
}
