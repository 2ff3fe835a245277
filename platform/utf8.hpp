// UTF-8 validity, for texts the environment and the file system hand us.
#pragma once

#include <string_view>

namespace korvel_platform {

bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace korvel_platform
