// Reading and writing speed of the JSON core, with nlohmann::json on the same documents as the
// yardstick: a catalogue page (50 items of the catalogue item's shape, about 40 KB) and a 2 MB
// array of such items. Figures are bytes of JSON text per second.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace bench {

namespace json = korvel_core::json;

// Times two JSON libraries at reading and writing the same generated records. make_item derives
// every field from an index, catalogue() and big_array() build their documents once and keep them
// for the whole run, and the templates do the timing, while the BM_ functions only pair a template
// with a document. The read templates all parse text written by json::to_json, so both libraries
// get identical bytes; the write templates count the bytes of their own output. A field added to
// Item also has to go into its BOOST_DESCRIBE_STRUCT list and into both nlohmann mapping
// functions.
struct Item {
  std::uint64_t id = 0;
  std::string name;
  std::string russian;
  std::string title;
  std::string poster;
  std::string poster_full;
  std::optional<std::string> kind;
  std::optional<float> score;
  std::optional<std::string> status;
  std::uint32_t episodes = 0;
  std::uint32_t episodes_aired = 0;
  std::optional<std::int32_t> year;
};
// Reflection sees only the members listed here; one left out still compiles but stays invisible to
// code that walks the description.
BOOST_DESCRIBE_STRUCT(Item, (),
                      (id, name, russian, title, poster, poster_full, kind, score, status, episodes,
                       episodes_aired, year))

struct Page {
  std::vector<Item> items;
  std::uint32_t page = 0;
  bool has_next = false;
};
BOOST_DESCRIBE_STRUCT(Page, (), (items, page, has_next))

// The same records for nlohmann, mapped by hand the way a user of that library would.
template <class T>
void put(nlohmann::json& j, const char* key, const std::optional<T>& v) {
  // An empty optional becomes an explicit null instead of a missing key, so every item nlohmann
  // writes has the same twelve keys.
  if (v)
    j[key] = *v;
  else
    j[key] = nullptr;
}
template <class T>
void take(const nlohmann::json& j, const char* key, std::optional<T>& v) {
  // find() lets a missing key and an explicit null end the same way, in an empty optional; at()
  // would throw on the missing key. The reset also clears whatever v held before.
  const auto it = j.find(key);
  if (it == j.end() || it->is_null())
    v.reset();
  else
    v = it->get<T>();
}

// nlohmann finds this function by argument-dependent lookup, so it must stay in the namespace of
// Item. Converting a std::vector<Item> calls it once for each element.
void to_json(nlohmann::json& j, const Item& i) {
  j = nlohmann::json::object();
  j["id"] = i.id;
  j["name"] = i.name;
  j["russian"] = i.russian;
  j["title"] = i.title;
  j["poster"] = i.poster;
  j["poster_full"] = i.poster_full;
  put(j, "kind", i.kind);
  // nlohmann stores floating-point numbers as double, so the float 7.1f of item 1 is written as
  // 7.099999904632568.
  put(j, "score", i.score);
  put(j, "status", i.status);
  j["episodes"] = i.episodes;
  j["episodes_aired"] = i.episodes_aired;
  put(j, "year", i.year);
}
void from_json(const nlohmann::json& j, Item& i) {
  // The required fields go through at(), which throws when the key is absent, and get_to() throws
  // on a wrong type; only the optional fields tolerate a gap.
  j.at("id").get_to(i.id);
  j.at("name").get_to(i.name);
  j.at("russian").get_to(i.russian);
  j.at("title").get_to(i.title);
  j.at("poster").get_to(i.poster);
  j.at("poster_full").get_to(i.poster_full);
  take(j, "kind", i.kind);
  take(j, "score", i.score);
  take(j, "status", i.status);
  j.at("episodes").get_to(i.episodes);
  j.at("episodes_aired").get_to(i.episodes_aired);
  take(j, "year", i.year);
}
void to_json(nlohmann::json& j, const Page& p) {
  // nlohmann turns this list into an object because each inner list is a pair that starts with a
  // string. The items go through the Item overload.
  j = nlohmann::json{{"items", p.items}, {"page", p.page}, {"has_next", p.has_next}};
}
void from_json(const nlohmann::json& j, Page& p) {
  j.at("items").get_to(p.items);
  j.at("page").get_to(p.page);
  j.at("has_next").get_to(p.has_next);
}

// The result depends on n alone, so every run measures the same text. For n = 7 the id is 50259,
// the kind "tv", the score 7.7, the status "released", with 19 episodes, 7 aired and the year
// 1997. For n = 0 both score and year stay empty, which puts the null case into the documents.
Item make_item(std::uint64_t n) {
  Item i;
  i.id = 50000 + n * 37;
  i.name = "Sousou no Frieren: Beyond Journey's End, part " + std::to_string(n);
  i.russian = "Провожающая в последний путь Фрирен: после окончания путешествия героев, часть " +
              std::to_string(n);
  i.title = i.russian;
  i.poster = "https://shikimori.one/uploads/poster/animes/" + std::to_string(i.id) +
             "/main-2x-7e6c1b4d0a9f3e2c5b8a7d6e5f4c3b2a1d0e9f8c7b6a5d4e3f2a1b0c9d8e7f6a.webp";
  i.poster_full = "https://shikimori.one/uploads/poster/animes/" + std::to_string(i.id) +
                  "/original-7e6c1b4d0a9f3e2c5b8a7d6e5f4c3b2a1d0e9f8c7b6a5d4e3f2a1b0c9d8e7f6a.jpeg";
  i.kind = n % 3 ? "tv" : "movie";
  if (n % 4) i.score = 7.0f + static_cast<float>(n % 30) / 10.0f;
  i.status = n % 2 ? "released" : "ongoing";
  i.episodes = static_cast<std::uint32_t>(12 + n % 13);
  // This gives 0 to 11, below the 12 to 24 of episodes for every n.
  i.episodes_aired = static_cast<std::uint32_t>(n % 12);
  if (n % 5) i.year = static_cast<std::int32_t>(1990 + n % 35);
  return i;
}

Page make_page(std::size_t count) {
  Page p;
  for (std::size_t n = 0; n < count; ++n) p.items.push_back(make_item(n));
  p.page = 3;
  p.has_next = true;
  return p;
}

const Page& catalogue() {
  // The benchmark library may call a BM_ function several times while it settles the iteration
  // count; the static keeps the page from being rebuilt each time.
  static const Page page = make_page(50);
  return page;
}

// About 2 MB of items in one array.
const std::vector<Item>& big_array() {
  static const std::vector<Item> items = [] {
    std::vector<Item> v;
    std::size_t bytes = 0;
    // The size is checked before each item is added, so the array ends with the item that crosses
    // the limit.
    for (std::uint64_t n = 0; bytes < 2'000'000; ++n) {
      v.push_back(make_item(n));
      // Measuring only the newest item avoids serialising the whole array again on each step; the
      // extra byte stands for the comma between items.
      bytes += json::to_json(v.back()).size() + 1;
    }
    return v;
  }();
  return items;
}

template <class T>
void read_ours(benchmark::State& state, const T& doc) {
  // The text is made before the loop, so writing it is not timed.
  const std::string text = json::to_json(doc);
  for (auto _ : state) {
    // The result dies at the end of each pass, so freeing the record counts towards the time as
    // well.
    auto r = json::from_json<T>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

template <class T>
void read_ours_value(benchmark::State& state, const T& doc) {
  const std::string text = json::to_json(doc);
  for (auto _ : state) {
    auto r = json::parse(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void read_nlohmann(benchmark::State& state, const T& doc) {
  const std::string text = json::to_json(doc);
  for (auto _ : state) {
    // Stops at the generic tree, which makes it the counterpart of read_ours_value.
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void read_nlohmann_typed(benchmark::State& state, const T& doc) {
  const std::string text = json::to_json(doc);
  for (auto _ : state) {
    // Parses into a tree and then converts that to T, both inside the loop, to compare with
    // read_ours, which also ends with a T.
    T r = nlohmann::json::parse(text).get<T>();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void write_ours(benchmark::State& state, const T& doc) {
  std::size_t size = 0;
  for (auto _ : state) {
    std::string s = json::to_json(doc);
    // The string is gone after the pass, so its length is kept outside. The document does not
    // change, so the last length holds for every pass.
    size = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <class T>
void write_ours_value(benchmark::State& state, const T& doc) {
  // The tree is built once ahead of the loop, leaving only its serialisation to be timed.
  const json::Value v = json::to_value(doc);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string s = json::to_json(v);
    size = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <class T>
void write_nlohmann(benchmark::State& state, const T& doc) {
  const nlohmann::json j = doc;
  std::size_t size = 0;
  for (auto _ : state) {
    std::string s = j.dump();
    size = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <class T>
void write_nlohmann_typed(benchmark::State& state, const T& doc) {
  std::size_t size = 0;
  for (auto _ : state) {
    // Builds the tree anew in each pass, unlike write_nlohmann, since a caller who starts from a
    // record pays for both steps.
    std::string s = nlohmann::json(doc).dump();
    size = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_catalogue_read_record(benchmark::State& s) { read_ours(s, catalogue()); }
void BM_catalogue_read_value(benchmark::State& s) { read_ours_value(s, catalogue()); }
void BM_catalogue_read_nlohmann(benchmark::State& s) { read_nlohmann(s, catalogue()); }
void BM_catalogue_read_nlohmann_typed(benchmark::State& s) { read_nlohmann_typed(s, catalogue()); }
void BM_catalogue_write_record(benchmark::State& s) { write_ours(s, catalogue()); }
void BM_catalogue_write_value(benchmark::State& s) { write_ours_value(s, catalogue()); }
void BM_catalogue_write_nlohmann(benchmark::State& s) { write_nlohmann(s, catalogue()); }
void BM_catalogue_write_nlohmann_typed(benchmark::State& s) { write_nlohmann_typed(s, catalogue()); }

// T is std::vector<Item> here and Page above. The argument is evaluated before the template runs,
// so building the array on first use stays outside the timed loop.
void BM_array2mb_read_record(benchmark::State& s) { read_ours(s, big_array()); }
void BM_array2mb_read_value(benchmark::State& s) { read_ours_value(s, big_array()); }
void BM_array2mb_read_nlohmann(benchmark::State& s) { read_nlohmann(s, big_array()); }
void BM_array2mb_read_nlohmann_typed(benchmark::State& s) { read_nlohmann_typed(s, big_array()); }
void BM_array2mb_write_record(benchmark::State& s) { write_ours(s, big_array()); }
void BM_array2mb_write_value(benchmark::State& s) { write_ours_value(s, big_array()); }
void BM_array2mb_write_nlohmann(benchmark::State& s) { write_nlohmann(s, big_array()); }
void BM_array2mb_write_nlohmann_typed(benchmark::State& s) { write_nlohmann_typed(s, big_array()); }

BENCHMARK(BM_catalogue_read_record);
BENCHMARK(BM_catalogue_read_value);
BENCHMARK(BM_catalogue_read_nlohmann);
BENCHMARK(BM_catalogue_read_nlohmann_typed);
BENCHMARK(BM_catalogue_write_record);
BENCHMARK(BM_catalogue_write_value);
BENCHMARK(BM_catalogue_write_nlohmann);
BENCHMARK(BM_catalogue_write_nlohmann_typed);
BENCHMARK(BM_array2mb_read_record);
BENCHMARK(BM_array2mb_read_value);
BENCHMARK(BM_array2mb_read_nlohmann);
BENCHMARK(BM_array2mb_read_nlohmann_typed);
BENCHMARK(BM_array2mb_write_record);
BENCHMARK(BM_array2mb_write_value);
BENCHMARK(BM_array2mb_write_nlohmann);
BENCHMARK(BM_array2mb_write_nlohmann_typed);

}  // namespace bench

BENCHMARK_MAIN();
