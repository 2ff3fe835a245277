/*
 * Turns rejections and failed body reads into answers that carry the rejection's status, text and
 * media type.
 */
#include "server/http/readers.hpp"

namespace korvel_server::http {

Response rejection_answer(const korvel_core::json::Rejection& rejection) {
  return Response::text(static_cast<std::uint16_t>(rejection.status), rejection.body,
                        korvel_core::json::Rejection::content_type);
}

Response body_failure_answer(const BodyError& error) {
  // The length case uses a fixed rejection and drops the error's own message; other failures pass
  // theirs on.
  if (error.kind == BodyErrorKind::length_limit) return rejection_answer(korvel_core::json::body_too_large());
  return rejection_answer(korvel_core::json::body_read_failed(error.message));
}

}  // namespace korvel_server::http
