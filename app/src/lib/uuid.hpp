// lib/uuid.hpp
// Identifiers of categories, tags, media and thumbnail files.
#pragma once

#include <string>

namespace ferrolanth {

// A fresh random version-4 UUID in hyphenated lowercase text (36 characters), from the kernel's
// random source (random_bytes: a failing source ends the process rather than give weaker ids).
[[nodiscard]] std::string new_uuid_v4();

}  // namespace ferrolanth
