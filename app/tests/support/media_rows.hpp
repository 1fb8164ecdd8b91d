// tests/support/media_rows.hpp
// Media rows for the catalogue's tests.
#pragma once

#include "db/media_row.hpp"

namespace ferrolanth::test {

// Only the members without a default set: no album, name, thumbnail or trash date.
inline MediaRow bare_media_row() {
  MediaRow m;
  m.id = "m";
  m.category_id = "c";
  m.kind = "photo";
  m.object_path = "ab/cd";
  m.original_hash = "h";
  m.size_bytes = 3;
  m.imported_at = 7;
  return m;
}

// Every member away from its default, so that a member left out anywhere shows.
inline MediaRow full_media_row() {
  MediaRow m = bare_media_row();
  m.id = "m1";
  m.album_id = "al";
  m.kind = "video";
  m.name = "plage \xc3\xa9t\xc3\xa9";
  m.rating = 4;
  m.mime = "video/mp4";
  m.thumbnail_path = "ef/gh";
  m.original_hash = "0123abcd";
  m.size_bytes = 1LL << 40;
  m.favorite = true;
  m.imported_at = 1'700'000'000;
  m.deleted_at = 1'700'000'001;
  return m;
}

}  // namespace ferrolanth::test
