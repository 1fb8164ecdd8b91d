// import/fuzz/bmp_decode_fuzz.hpp
// The checks that the BMP fuzz target makes of every input, shared with the test that replays its
// seeds in the ordinary builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolanth::fuzz {

// The pixel budget the fuzz target decodes with: small, so that each input runs fast (a
// run-length header alone can ask for the whole budget).
inline constexpr std::uint64_t kFuzzPixelBudget = 1u << 16;

// Which promise of bmp_extent and decode_bmp `bytes` breaks, in words, or none when it keeps them
// all: the header prefix gives the same extent as the whole file; a decoded image has a positive
// size, exactly width x height RGB pixels and fits the budget; an image implies an extent; and the
// file cut at its extent decodes to the same image. Memory errors are left to the sanitizers.
std::optional<std::string> bmp_decode_contract_broken(std::string_view bytes);

}  // namespace ferrolanth::fuzz
