// The GraphQL documents of the catalogue reads, byte for byte as the service is sent them.
#include "parser/shikimori/shikimori.hpp"

namespace korvel_parser::shikimori {

// Callers can set every argument except censored, which is fixed to true. The field names are a
// contract with parse_catalog_item, which looks for airedOn, episodesAired and poster by these
// spellings; rename them in both places.
const std::string_view list_document = R"gql(query($page: PositiveInt, $limit: PositiveInt, $search: String, $kind: AnimeKindString, $status: AnimeStatusString, $season: SeasonString, $order: OrderEnum, $genre: String) {
          animes(page: $page, limit: $limit, search: $search, kind: $kind, status: $status, season: $season, order: $order, genre: $genre, censored: true) {
            id
            name
            russian
            score
            kind
            status
            episodes
            episodesAired
            airedOn { year date }
            poster { miniUrl mainUrl originalUrl }
          }
        })gql";

// Selects by ids, so even a single title comes back inside the animes list. On top of the
// listing's fields it asks for those that read_details takes, such as genres, studios and
// nextEpisodeAt.
const std::string_view details_document = R"gql(query($id: String) {
          animes(ids: $id) {
            id
            name
            russian
            score
            kind
            status
            episodes
            episodesAired
            duration
            rating
            nextEpisodeAt
            url
            description
            airedOn { year date }
            poster { miniUrl mainUrl originalUrl }
            genres { id name russian kind }
            studios { id name }
            english
            japanese
            synonyms
          }
        })gql";

// Takes no variables. The four fields are the same ones the details document asks for in a title's
// genres.
const std::string_view genres_document = R"gql(query { genres(entryType: Anime) { id name russian kind } })gql";

// Each relation asks for both an anime and a manga, and parse_related_entry takes the anime unless
// it is null. The manga part asks for no episode counts, so those are read as 0.
const std::string_view related_document = R"gql(query($id: String) {
          animes(ids: $id) {
            related {
              relationKind
              relationText
              anime {
                id
                name
                russian
                score
                kind
                status
                episodes
                episodesAired
                airedOn { year date }
                poster { miniUrl mainUrl originalUrl }
                url
              }
              manga {
                id
                name
                russian
                score
                kind
                status
                airedOn { year date }
                poster { miniUrl mainUrl originalUrl }
                url
              }
            }
          }
        })gql";

}  // namespace korvel_parser::shikimori
