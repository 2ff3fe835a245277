// The AniLib account token that the AniLib extractor and video-host player send.
//
// The configuration sets it at start and whenever the user's token changes; readers take it
// anew for every request, so a new token applies from the next request on. Until it is set the
// holder starts from the environment variable ANIMELIB_TOKEN (read once), which is what a tool
// run without a configuration has.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel_parser::players::anilib {

// Replaces the held token: the configuration's `anilib_token`, absent or as written.
void set_auth_token(std::optional<std::string_view> token);

// The "Authorization" value for the held token: none when it is absent, not valid UTF-8 or blank
// once trimmed of white space; the trimmed token when it begins with "Bearer"; else "Bearer "
// and the trimmed token.
std::optional<std::string> auth_token();

}  // namespace korvel_parser::players::anilib
