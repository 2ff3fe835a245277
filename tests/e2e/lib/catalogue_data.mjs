// The titles, genres and user lists of the fixture world: what the catalogue service knows and
// which of its titles the streaming sites carry.

export const GENRES = [
  { id: 1, name: 'Action', russian: 'Экшен', kind: 'genre' },
  { id: 2, name: 'Comedy', russian: 'Комедия', kind: 'genre' },
  { id: 4, name: 'Drama', russian: 'Драма', kind: 'genre' },
  { id: 7, name: 'Mystery', russian: 'Детектив', kind: 'genre' },
  { id: 10, name: 'Fantasy', russian: 'Фэнтези', kind: 'genre' },
  { id: 24, name: 'Sci-Fi', russian: 'Фантастика', kind: 'genre' },
]

const KINDS = ['tv', 'movie', 'ova', 'ona', 'special']
const STATUSES = ['released', 'ongoing', 'anons']

// The named titles the tests open; the rest only fill the pages.
export const STEEL_DAWN = 101
export const MOON_GARDEN = 102
export const STEEL_DAWN_2 = 103
export const QUIET_HARBOUR = 104

function named() {
  return [
    {
      id: STEEL_DAWN, name: 'Steel Dawn', russian: 'Стальной рассвет', kind: 'tv', status: 'released',
      episodes: 3, episodes_aired: 3, year: 2019, score: 8.41, genres: [1, 24], poster: 0, popularity: 1,
      duration: 24, rating: 'pg_13', studios: ['Студия Рассвет'], english: ['Steel Dawn'], japanese: ['鋼の夜明け'],
      description: 'Пилоты [b]стальных[/b] машин встречают рассвет. [spoiler=тайна]Все выживут.[/spoiler]',
    },
    {
      id: MOON_GARDEN, name: 'Moon Garden', russian: 'Лунный сад', kind: 'tv', status: 'ongoing',
      episodes: 12, episodes_aired: 5, year: 2024, score: 7.9, genres: [4, 10], poster: 1, popularity: 2,
      duration: 23, rating: 'pg', studios: ['Сад'], english: ['Moon Garden'], japanese: [],
      next_episode_at: '2030-01-05T18:00:00+03:00', description: 'Сад, который цветёт только при луне.',
    },
    {
      id: STEEL_DAWN_2, name: 'Steel Dawn II', russian: 'Стальной рассвет 2', kind: 'tv', status: 'anons',
      episodes: 0, episodes_aired: 0, year: 2026, score: 0, genres: [1, 24], poster: 2, popularity: 3,
      studios: ['Студия Рассвет'], english: [], japanese: [], description: '',
    },
    {
      id: QUIET_HARBOUR, name: 'Quiet Harbour', russian: 'Тихая гавань', kind: 'movie', status: 'released',
      episodes: 1, episodes_aired: 1, year: 2015, score: 8.9, genres: [4], poster: 3, popularity: 4,
      duration: 110, studios: [], english: [], japanese: [], description: 'Фильм о море.',
    },
  ]
}

function fillers() {
  const list = []
  for (let n = 1; n <= 30; n++) {
    list.push({
      id: 200 + n, name: `Filler Title ${n}`, russian: `Тестовый тайтл ${n}`, kind: KINDS[n % KINDS.length],
      status: STATUSES[n % STATUSES.length], episodes: 12, episodes_aired: n % 3 === 1 ? 6 : 12,
      year: 2000 + (n % 20), score: 5 + (n % 40) / 10, genres: [GENRES[n % GENRES.length].id],
      poster: 4 + (n % 2), popularity: 10 + n, studios: [], english: [], japanese: [], description: `Описание ${n}.`,
    })
  }
  return list
}

export const TITLES = [...named(), ...fillers()]

export function title(id) {
  return TITLES.find((t) => t.id === Number(id)) ?? null
}

// Related titles of the catalogue: [from, relation code, Russian label, target]; a target with
// `manga` is a manga entry that the page opens by its address.
export const RELATED = {
  [STEEL_DAWN]: [
    { relationKind: 'sequel', relationText: 'Продолжение', anime: STEEL_DAWN_2 },
    { relationKind: 'adaptation', relationText: 'Адаптация', manga: { id: 9901, name: 'Steel Dawn Manga', russian: 'Стальной рассвет (манга)', kind: 'manga', year: 2017 } },
  ],
  [STEEL_DAWN_2]: [{ relationKind: 'prequel', relationText: 'Предыстория', anime: STEEL_DAWN }],
}

// The streaming sites' titles. AniLibria serves HLS in two qualities; AniLib serves MP4 files
// with subtitle tracks, one dub with a WebVTT track and one with an ASS track.
export const ANILIBRIA_RELEASES = [
  { id: 9001, name: 'Стальной рассвет', year: 2019, genres: ['Экшен', 'Фантастика'], ongoing: false, poster: 0,
    description: 'Пилоты стальных машин.', episodes: [1, 2, 3] },
  // Its first episode's 720 stream and both streams of its second are missing on the media host.
  { id: 9002, name: 'Лунный сад', year: 2024, genres: ['Драма'], ongoing: true, poster: 1,
    description: 'Сад при луне.', episodes: [1, 2], missing: { 1: [720], 2: [480, 720] } },
  { id: 9003, name: 'Тихая гавань', year: 2015, genres: ['Драма'], ongoing: false, poster: 3,
    description: 'Фильм о море.', episodes: [1] },
]

export const ANILIB_TITLES = [
  { slug: 'steel-dawn', name: 'Стальной рассвет', year: 2019, poster: 0, summary: 'Пилоты стальных машин (AniLib).',
    episodes: [{ id: 70001, number: '1', name: 'Первый свет' }, { id: 70002, number: '2', name: 'Полдень' }] },
]

// The user on the catalogue service, and the list it has there before any sync.
export const SHIKI_USER = { nick: 'tester', id: 777, token: 'shiki-token-e2e' }
export const USER_LIST = [
  { id: 5001, status: 'watching', score: 8, anime: STEEL_DAWN },
  { id: 5002, status: 'completed', score: 9, anime: QUIET_HARBOUR },
  { id: 5003, status: 'planned', score: 0, anime: MOON_GARDEN },
]
