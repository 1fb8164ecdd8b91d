/*
 * Checks sha256_hex against the standard digests of the empty text, "abc" and a million 'a's. It
 * also checks that feeding Sha256 in pieces of growing size gives the one-shot digest.
 */
#include "crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ferrolanth {
namespace {

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, StreamingInPiecesEqualsOneShot) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 31));
  Sha256 hash;
  // Steps grow as 1, 4, 13, 40, …; substr cuts the final piece at the end of the data.
  for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1) {
    hash.update(std::string_view(data).substr(at, step));
  }
  EXPECT_EQ(hash.finish_hex(), sha256_hex(data));
}

}  // namespace
}  // namespace ferrolanth
