// support/media_body.hpp
// The whole body of a media answer, its streamed rest included, as a client would receive it.
#pragma once

#include <stdexcept>
#include <string>

#include "lib/media_http.hpp"

namespace ferrolanth::test {

// `response.body` followed by every piece of `response.rest`, which is used up; throws when the
// rest fails.
inline std::string whole_body(MediaResponse& response) {
  std::string body = response.body;
  while (response.rest) {
    auto piece = response.rest->next();
    if (!piece) throw std::runtime_error("the body ended early");
    if (piece->empty()) response.rest.reset();
    body += *piece;
  }
  return body;
}

}  // namespace ferrolanth::test
