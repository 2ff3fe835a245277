/*
 * Routes all logging through one process-wide registry of spdlog loggers, keyed by target name,
 * that share one sink and one filter. init_logging chooses the filter and sink and passes them to
 * install, which also updates loggers that already exist, while logger() creates the rest on
 * demand. A logger fetched before set-up therefore works with the desktop filter and a plain
 * stderr sink until install switches it over. Filtering has two halves: parse_filter turns text
 * into directives, and Filter::level_for reduces them to one level per name.
 */
#include "core/log.hpp"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

namespace korvel_core::log {
namespace {

// Folds ASCII letters by hand, so the locale plays no part. An unknown word gives nullopt, on
// which parse_filter rejects its whole text.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error" || lower == "err") return spdlog::level::err;
  if (lower == "critical") return spdlog::level::critical;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Level names padded to five columns, upper case, as the console format shows them.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by the numeric value of spdlog's level, trace 0 to off 6, so the order must follow
    // level_enum. Critical, at 5, also shows as ERROR.
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
    auto name = names[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be registered before set_pattern, which compiles the pattern and looks up its
  // flags there and then. UTC time is what makes the literal Z in the pattern true.
  f->add_flag<LevelFlag>('*');
  f->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  return f;
}

struct Registry {
  std::mutex mutex;
  Filter filter = desktop_default_filter();
  spdlog::sink_ptr sink;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;

  // The caller holds the mutex. A null sink is replaced by an uncoloured stderr one, built once
  // and kept.
  spdlog::sink_ptr current_sink() {
    if (!sink) {
      auto s = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::never);
      s->set_formatter(make_formatter());
      sink = s;
    }
    return sink;
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  spdlog::level::level_enum level = fallback;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& [prefix, lvl] : directives) {
    // With "korvel=debug,korvel_server=warn", the target "korvel_server::routes" matches both and
    // gets warn, the longer. The >= lets the later of two equally long directives win.
    if (target.starts_with(prefix) && (!matched || prefix.size() >= best)) {
      level = lvl;
      best = prefix.size();
      matched = true;
    }
  }
  return level;
}

std::optional<Filter> parse_filter(std::string_view text) {
  Filter filter;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    if (!item.empty()) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(item);
        if (!level) return std::nullopt;
        // A later bare level overwrites an earlier one. Without any, the fallback stays off, so
        // "korvel=info" alone silences every other target.
        filter.fallback = *level;
      } else {
        auto target = trim(item.substr(0, eq));
        auto level = parse_level(trim(item.substr(eq + 1)));
        if (target.empty() || !level) return std::nullopt;
        filter.directives.emplace_back(std::string(target), *level);
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Blank text, or nothing but commas, counts as no filter; otherwise it would switch everything
  // off.
  if (!any) return std::nullopt;
  return filter;
}

Filter desktop_default_filter() {
  Filter f;
  f.fallback = spdlog::level::off;
  f.directives = {{"korvel", spdlog::level::debug}, {std::string(http_server_target), spdlog::level::info}};
  return f;
}

Filter player_default_filter() {
  Filter f;
  f.fallback = spdlog::level::warn;
  return f;
}

void install(const Filter& filter, spdlog::sink_ptr sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = filter;
  // A null sink is allowed: current_sink then builds the default one in the loop below or at the
  // next new logger.
  if (sink) sink->set_formatter(make_formatter());
  r.sink = std::move(sink);
  for (auto& [name, lg] : r.loggers) {
    lg->sinks() = {r.current_sink()};
    lg->set_level(r.filter.level_for(name));
  }
}

void init_logging(const Filter& default_filter, Output output) {
  Filter filter = default_filter;
  if (const char* env = std::getenv("SPDLOG_LEVEL")) {
    // A valid value replaces the default filter whole; the two are not merged.
    if (auto parsed = parse_filter(env)) filter = *parsed;
  }
  const char* no_color = std::getenv("NO_COLOR");
  // Colour only on a terminal: a file (the player's log, read back as its error) gets plain text.
  auto mode = (no_color && *no_color) ? spdlog::color_mode::never : spdlog::color_mode::automatic;
  spdlog::sink_ptr sink;
  if (output == Output::standard_output)
    sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
  else
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
  install(filter, std::move(sink));
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::string name(target);
  // Lookup and creation share one lock, so two threads asking for the same new name get the same
  // logger.
  if (auto it = r.loggers.find(name); it != r.loggers.end()) return it->second;
  auto lg = std::make_shared<spdlog::logger>(name, r.current_sink());
  lg->set_level(r.filter.level_for(name));
  lg->flush_on(spdlog::level::warn);
  r.loggers.emplace(std::move(name), lg);
  return lg;
}

}  // namespace korvel_core::log
