/*
 * Checks the text form of a vault header. vault_header_json writes it compactly, in field order,
 * with byte strings as arrays of numbers. parse_vault_header accepts that form, reordered objects
 * with unknown keys, and a positional array. It refuses every other shape, range or type.
 */
#include "vault/vault_header.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/bytes.hpp"

namespace ferrolanth {
namespace {

// These are edge values: bytes 0 and 255, an empty nonce, and the byte 0x80, which must print as
// 128 and not as a negative char. created_at takes the largest 64-bit value.
VaultHeader sample_header() {
  VaultHeader h;
  h.version = 1;
  h.argon2_salt = std::string("\x00\x01\xff", 3);
  h.argon2_m_cost = 262144;
  h.argon2_t_cost = 3;
  h.argon2_p_cost = 4;
  h.hkdf_salt = "AB";
  h.mk_nonce = "";
  h.wrapped_mk = std::string(1, '\x80');
  h.created_at = 18446744073709551615ull;
  return h;
}

constexpr std::string_view kSampleJson =
    R"({"version":1,"argon2_salt":[0,1,255],"argon2_m_cost":262144,"argon2_t_cost":3,"argon2_p_cost":4,)"
    R"("hkdf_salt":[65,66],"mk_nonce":[],"wrapped_mk":[128],"created_at":18446744073709551615})";

TEST(VaultHeaderJson, IsCompactInFieldOrder) {
  EXPECT_EQ(vault_header_json(sample_header()), kSampleJson);
}

// The array form lists the nine fields in the same order as the object's keys, and whitespace may
// surround every token.
TEST(ParseVaultHeader, ReadsTheWrittenFormAndItsVariants) {
  const VaultHeader expected = sample_header();
  const std::string variants[] = {
      std::string(kSampleJson),
      " \t\r\n" + std::string(kSampleJson) + "\n\r\t ",
      // keys in another order, with unknown keys holding any JSON value
      R"({"created_at":18446744073709551615,"wrapped_mk":[128],"extra":{"a":[1,{"b":null}],"c":"d"},)"
      R"("mk_nonce":[],"hkdf_salt":[65,66],"argon2_p_cost":4,"x":true,"argon2_t_cost":3,"y":-1.5e3,)"
      R"("argon2_m_cost":262144,"argon2_salt":[0,1,255],"version":1,"z":"\u00e9"})",
      R"([1,[0,1,255],262144,3,4,[65,66],[],[128],18446744073709551615])",
      R"( [ 1 , [ 0 , 1 , 255 ] , 262144 , 3 , 4 , [ 65 , 66 ] , [ ] , [ 128 ] , 18446744073709551615 ] )",
  };
  for (const std::string& text : variants) {
    EXPECT_EQ(parse_vault_header(text), expected) << text;
  }
  // Index 11 is the digit of "version":1, so this makes a version 2 header, which still parses.
  auto version2 = parse_vault_header(std::string(kSampleJson).replace(11, 1, "2"));
  ASSERT_TRUE(version2.has_value());
  EXPECT_EQ(version2->version, 2u);
}

// Numbers must be plain non-negative integers that fit their field. So 256 for a byte, 4294967296
// for a cost and 2^64 for created_at fail, as do fractions, exponents, strings, booleans and null
// in their place.
TEST(ParseVaultHeader, RefusesEverythingElse) {
  const std::string good(kSampleJson);
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A wrong count of array elements, a repeated key and a missing field are refused too. Under the
  // top object 127 nested arrays are refused, while the 126 checked below pass.
  const std::string refused[] = {
      "",
      " ",
      "null",
      "1",
      "\"header\"",
      good.substr(0, good.size() - 1),
      good.substr(0, good.size() / 2),
      good + " x",
      good + good,
      good + ",",
      "\xef\xbb\xbf" + good,
      replaced(R"(,"created_at":18446744073709551615)", ""),
      replaced(R"("version":1,)", R"("version":1,"version":1,)"),
      replaced("[65,66]", "[65,256]"),
      replaced("[65,66]", "[65,-1]"),
      replaced("[65,66]", "[65,66.0]"),
      replaced("[65,66]", "[65,\"B\"]"),
      replaced("[65,66]", "\"AB\""),
      replaced("[65,66]", "null"),
      replaced("262144", "262144.0"),
      replaced("262144", "2.62144e5"),
      replaced("262144", "4294967296"),
      replaced("262144", "-1"),
      replaced("262144", "\"262144\""),
      replaced(R"("argon2_t_cost":3)", R"("argon2_t_cost":true)"),
      replaced("18446744073709551615", "18446744073709551616"),
      R"([1,[0,1,255],262144,3,4,[65,66],[],[128]])",
      R"([1,[0,1,255],262144,3,4,[65,66],[],[128],0,0])",
      replaced("{", "{" + std::string(200, '[') + std::string(200, ']') + ","),
      replaced("{", R"({"deep":)" + std::string(127, '[') + std::string(127, ']') + ","),
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(parse_vault_header(text).has_value()) << text.substr(0, 200);
  }
  // An unknown key may nest as deep as the reader's limit allows.
  EXPECT_TRUE(
      parse_vault_header(replaced("{", R"({"deep":)" + std::string(126, '[') + std::string(126, ']') + ","))
          .has_value());
}

// Every prefix shorter than the whole text is refused. A flipped text that still parses must come
// back unchanged through a write and a second parse.
TEST(ParseVaultHeader, EveryTruncationIsRefusedAndNoFlippedBitCrashes) {
  const std::string good(kSampleJson);
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(parse_vault_header(good.substr(0, n)).has_value()) << n;
  }
  for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
    // A flip may leave valid JSON (a digit for another); what parses must write back the same.
    auto parsed = parse_vault_header(test::flip_bit(good, bit));
    if (parsed) {
      EXPECT_EQ(parse_vault_header(vault_header_json(*parsed)), *parsed) << bit;
    }
  }
}

}  // namespace
}  // namespace ferrolanth
