// The reverse-Polish WIDTH and HEIGHT expressions of hook passes ("conv2d_last_tf.w 2 *").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvel_player::gpu_nn {

// Texture name -> (width, height) in pixels.
using SizeMap = std::map<std::string, std::pair<std::uint32_t, std::uint32_t>, std::less<>>;

// The value rounded half away from zero and limited to 1..4294967295; none for an operator short
// of operands, a name not in the map, a token that is not a finite number ("inf" and "nan" are
// not), a result that is not finite, or an empty expression.
std::optional<std::uint32_t> pass_output_size(std::string_view expression, const SizeMap& sizes);

}  // namespace korvel_player::gpu_nn
