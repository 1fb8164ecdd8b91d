// lib/uuid.hpp
// Identifiers of categories, tags, media and thumbnail files.
#pragma once

#include <string>

namespace ferrolanth {

// A fresh random version-4 UUID in hyphenated lowercase text (36 characters), from libuuid's
// uuid_generate_random, which reads the kernel's random source.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace ferrolanth
