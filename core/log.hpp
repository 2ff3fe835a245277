// Logging set-up: one spdlog logger per module path ("korvel_server::routes::search"), the filter
// from SPDLOG_LEVEL in spdlog's own directive syntax, colours unless NO_COLOR is set.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace korvel_core::log {

// A parsed filter: the level for targets no directive names, and "target=level" directives.
// A directive applies to every target that begins with its text; the longest match wins.
struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::off;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> directives;

  spdlog::level::level_enum level_for(std::string_view target) const;
  bool operator==(const Filter&) const = default;
};

// Reads "level", "target=level" or a comma-separated list of both; nullopt when any item is
// not a valid directive, in which case the mode's default applies.
std::optional<Filter> parse_filter(std::string_view text);

// Debug for our own modules (targets beginning with "korvel"), info for the HTTP server
// framework's targets, nothing for anything else.
Filter desktop_default_filter();
// Warnings and errors from every target.
Filter player_default_filter();

enum class Output { standard_output, standard_error };

// Installs the process-wide logging: SPDLOG_LEVEL when set and valid, else `default_filter`;
// colours only when the output is a terminal, and never when NO_COLOR is non-empty.
void init_logging(const Filter& default_filter, Output output);

// Replaces where log lines go and how they are filtered; existing loggers follow. For tests.
void install(const Filter& filter, spdlog::sink_ptr sink);

// The logger of one module path, created on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// The target name of the HTTP server framework's own records.
inline constexpr std::string_view http_server_target = "http_server";

}  // namespace korvel_core::log
