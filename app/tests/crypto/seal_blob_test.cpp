/*
 * Seals a six-byte text under a subkey derived from a default KeyBytes, and checks that it opens
 * unchanged and grew by exactly kSealOverhead.
 */
#include <gtest/gtest.h>

#include "crypto/crypto.hpp"

namespace ferrolanth {
namespace {

TEST(SealBlob, RoundTripsAndAddsFortyBytes) {
  const Key32 key = derive_subkey(KeyBytes().view(), kLabelDb);
  auto sealed = seal_blob(key, "secret");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->size(), 6u + kSealOverhead);
  auto opened = open_blob(key, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, "secret");
}

}  // namespace
}  // namespace ferrolanth
