#include "server/routes/upscaler.hpp"

#include <array>
#include <string>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "server/http/readers.hpp"
#include "server/media/shaders.hpp"

namespace korvel_server::routes {
namespace {

using namespace std::string_view_literals;

constexpr std::array performance{"Anime4K_Upscale_CNN_x2_S"sv};
constexpr std::array denoise{"Anime4K_Upscale_Denoise_CNN_x2_S"sv};
constexpr std::array soft_light{"Anime4K_Restore_CNN_Soft_M"sv, "Anime4K_Upscale_CNN_x2_M"sv};
constexpr std::array balanced{"Anime4K_Restore_CNN_S"sv, "Anime4K_Upscale_CNN_x2_M"sv};
constexpr std::array quality{"Anime4K_Restore_CNN_M"sv, "Anime4K_Upscale_CNN_x2_M"sv};
constexpr std::array quality_l{"Anime4K_Restore_CNN_L"sv, "Anime4K_Upscale_CNN_x2_L"sv};
constexpr std::array denoise_vl{"Anime4K_Restore_CNN_VL"sv, "Anime4K_Upscale_Denoise_CNN_x2_VL"sv};
constexpr std::array hd_v3{"Anime4K_Restore_CNN_VL"sv, "Anime4K_Upscale_CNN_x2_VL"sv};
constexpr std::array ul{"Anime4K_Restore_CNN_UL"sv, "Anime4K_Upscale_CNN_x2_UL"sv};

constexpr std::array<UpscalerProfile, 9> profiles{{
    {"performance", "Anime4K S", "Upscale CNN ×2 (S) - light, fine for weak GPUs", 2, performance},
    {"denoise", "Anime4K Denoise S", "Denoising Upscale CNN ×2 (S) - cleans noisy sources cheaply", 2, denoise},
    {"soft_light", "Anime4K Soft M + Upscale M", "Soft Restore CNN (M) then Upscale CNN ×2 (M) - keeps line thickness",
     2, soft_light},
    {"balanced", "Anime4K Restore S + Upscale M", "Restore CNN (S) then Upscale CNN ×2 (M)", 2, balanced},
    {"quality", "Anime4K Restore M + Upscale M", "Restore CNN (M) then Upscale CNN ×2 (M)", 2, quality},
    {"quality_l", "Anime4K Restore L + Upscale L",
     "Restore CNN (L) then Upscale CNN ×2 (L) - big nets, needs a decent GPU", 2, quality_l},
    {"denoise_vl", "Anime4K Restore VL + Denoise Upscale VL",
     "Restore CNN (VL) then denoising Upscale CNN ×2 (VL) - heavy, clean picture", 2, denoise_vl},
    {"animejanai_hd_v3", "Anime4K Restore VL + Upscale VL", "Heaviest chain (VL networks); needs a strong GPU", 2,
     hd_v3},
    {"animejanai_ul", "Anime4K Restore UL + Upscale UL", "Maximum UL networks - only for powerful GPUs", 2, ul},
}};

// The same on every call: written once.
const std::string& profiles_text() {
  static const std::string text = [] {
    namespace json = korvel_core::json;
    json::Value list = json::Value::array();
    for (const auto& p : profiles)
      list.push(json::Value::object()
                    .set("id", p.id)
                    .set("label", p.label)
                    .set("description", p.description)
                    .set("scale", p.scale));
    return json::to_json(json::Value::object().set("profiles", std::move(list)));
  }();
  return text;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

std::span<const UpscalerProfile> upscaler_profile_table() { return profiles; }

boost::asio::awaitable<http::Response> upscaler_profiles(http::Request&, http::RouteContext&) {
  http::Response r;
  r.headers.add("content-type", "application/json");
  r.body = http::Body(bytes_of(profiles_text()));
  co_return r;
}

boost::asio::awaitable<http::Response> upscaler_shader(http::Request&, http::RouteContext& ctx) {
  auto name = http::read_path<std::string>(ctx, "name");
  if (!name) co_return std::move(name.error());
  auto text = shaders::shader_source(*name);
  if (!text) co_return http::Response::text(404, "unknown network");
  http::Response r;
  r.headers.add("content-type", "text/plain; charset=utf-8");
  r.headers.add("cache-control", "public, max-age=86400");
  // The installed store lives as long as the process: its texts go out without a copy.
  r.body = http::Body(bytes_of(*text));
  co_return r;
}

}  // namespace korvel_server::routes
