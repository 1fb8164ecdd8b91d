#include "lib/media_scheme.hpp"

namespace ferrolanth {

// Placeholder until the media pipeline exists.
MediaResponse handle_media_request(AppHandle&, const MediaRequest&) {
  return MediaResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "média introuvable"};
}

}  // namespace ferrolanth
