// The two HTTP clients of the media routes, each one per process (one connection pool), built
// on first use. Both connect only to public addresses: every connection, redirect hops
// included, is checked on the numeric address it is about to use, and neither goes through a
// proxy, so the check sees the real target.
#pragma once

#include "parser/net/http_client.hpp"

namespace korvel_server::stream {

// Streams, playlists and subtitle tracks: up to 10 redirects, 15 s to connect, no overall
// deadline (a stream lasts as long as the upstream sends).
const korvel_parser::HttpClient& upstream_client();

// Images: up to 5 redirects, 10 s to connect, 25 s for the whole exchange.
const korvel_parser::HttpClient& image_client();

// The options both are built from, for tests that need a client of the same kind.
korvel_parser::HttpOptions media_client_options(unsigned max_redirects, std::chrono::milliseconds connect_timeout,
                                                std::chrono::milliseconds timeout);

}  // namespace korvel_server::stream
