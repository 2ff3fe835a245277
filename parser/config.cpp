/*
 * Maps configuration enums to their texts and back, and words the error for a text that fits none.
 * Two tables are built from the Boost.Describe descriptions, each name at the index equal to its
 * enumerator's value. The to_string overloads for those enums index a table, the matching _from
 * functions search it, and accepted_names lends it as a span for error texts. FrameGenEngine has
 * its own pair of texts for one value.
 */
#include "parser/config.hpp"

#include <array>

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

namespace korvel_parser::config {
namespace {

// The enumerators' names in declaration order; their values count up from 0.
template <class E>
auto names_of() {
  using Described = boost::describe::describe_enumerators<E>;
  std::array<std::string_view, boost::mp11::mp_size<Described>::value> names{};
  std::size_t i = 0;
  // Each name is a string literal from the description, so the stored views stay valid for the
  // whole run.
  boost::mp11::mp_for_each<Described>([&](auto d) { names[i++] = d.name; });
  return names;
}

const auto upscaler_model_names = names_of<UpscalerModel>();
const auto gpu_backend_names = names_of<GpuBackend>();
// Both texts that name the engine, in the order errors list them.
constexpr std::array<std::string_view, 2> frame_gen_engine_names = {"motion", "rife"};

template <class E, std::size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  // The cast relies on values without gaps: a match at index 2 becomes the enumerator with value
  // 2. Case matters.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string AppConfig::default_extractor() { return "yummy_anime"; }

std::string DiscordConfig::default_app_id() { return "1318473560512733184"; }

// at() throws std::out_of_range for a value beyond the table.
std::string_view to_string(UpscalerModel value) { return upscaler_model_names.at(static_cast<std::size_t>(value)); }
std::string_view to_string(GpuBackend value) { return gpu_backend_names.at(static_cast<std::size_t>(value)); }
std::string_view to_string(FrameGenEngine) { return "rife"; }

std::optional<UpscalerModel> upscaler_model_from(std::string_view name) {
  return find_name<UpscalerModel>(upscaler_model_names, name);
}
std::optional<GpuBackend> gpu_backend_from(std::string_view name) {
  return find_name<GpuBackend>(gpu_backend_names, name);
}
std::optional<FrameGenEngine> frame_gen_engine_from(std::string_view name) {
  // Both texts give rife, so a setting read as "motion" is written back as "rife".
  if (name == "rife" || name == "motion") return FrameGenEngine::rife;
  return std::nullopt;
}

std::span<const std::string_view> accepted_names(UpscalerModel) { return upscaler_model_names; }
std::span<const std::string_view> accepted_names(GpuBackend) { return gpu_backend_names; }
std::span<const std::string_view> accepted_names(FrameGenEngine) { return frame_gen_engine_names; }

std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> names) {
  std::string list;
  if (names.size() == 1) {
    list = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    list = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    // Three names a, b, c read "one of a, b, c", each in backquotes.
    list = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) list += ", ";
      list += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", text, list);
}

}  // namespace korvel_parser::config
