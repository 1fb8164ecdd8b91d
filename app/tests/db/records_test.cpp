/*
 * Tests that each record type writes to compact JSON and reads back from it. Writing gives every
 * member in declaration order, null for an empty optional and no whitespace. The read_* functions
 * accept the object form with keys in any order, or an array of the members in order. Absent
 * optional keys take defaults and unknown keys are skipped. Refusals carry a message naming the
 * field or the record type, plus the line and column where reading stopped.
 */
#include "db/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/media_rows.hpp"

namespace ferrolanth {
namespace {

using test::bare_media_row;

TEST(Records, WriteCompactObjectsWithEveryMember) {
  // The quotes inside the name come out escaped as \", so the value stays a valid JSON string.
  EXPECT_EQ(to_json(TagRow{"t", "sea \"blue\""}), R"({"id":"t","name":"sea \"blue\""})");
  EXPECT_EQ(to_json(bare_media_row()),
            R"({"id":"m","category_id":"c","album_id":null,"kind":"photo","name":null,"rating":0,)"
            R"("mime":"application/octet-stream","object_path":"ab/cd","thumbnail_path":null,"original_hash":"h",)"
            R"("size_bytes":3,"favorite":false,"imported_at":7,"deleted_at":null})");
  // The count is written flat after the category's own five members, not as a nested object, and a
  // negative created_at stays a plain signed number.
  EXPECT_EQ(to_json(CategoryWithCount{CategoryRow{"c", "p", "Voyages", "PRIVATE", -5}, 2}),
            R"({"id":"c","parent_id":"p","name":"Voyages","confidentiality":"PRIVATE","created_at":-5,)"
            R"("media_count":2})");
  EXPECT_EQ(to_json(AlbumRow{"a", "c", "n", 1}), R"({"id":"a","category_id":"c","name":"n","created_at":1})");
  EXPECT_EQ(to_json(MediaTagRow{"m", "t"}), R"({"media_id":"m","tag_id":"t"})");
  EXPECT_EQ(to_json(AuditLogRow{3, 4, "lock", std::nullopt}), R"({"id":3,"ts":4,"event":"lock","detail":null})");
  // An empty snapshot still writes all six lists, as empty arrays, in this fixed order.
  EXPECT_EQ(to_json(VaultSnapshot{}),
            R"({"categories":[],"albums":[],"tags":[],"media":[],"media_tags":[],"audit_log":[]})");
}

TEST(Records, MediaWithTagsEndsWithItsTags) {
  MediaWithTags item{bare_media_row(), {}};
  // The tags list follows the media's last member, deleted_at, flat in the same object, and is
  // written even when empty.
  EXPECT_TRUE(to_json(item).ends_with(R"("deleted_at":null,"tags":[]})"));
  item.media.favorite = true;
  item.media.deleted_at = 9;
  item.tags = {TagRow{"t1", "a"}, TagRow{"t2", "b"}};
  EXPECT_TRUE(to_json(item).ends_with(
      R"("favorite":true,"imported_at":7,"deleted_at":9,"tags":[{"id":"t1","name":"a"},{"id":"t2","name":"b"}]})"));
}

TEST(Records, ReadBackWhatIsWritten) {
  MediaRow m = bare_media_row();
  auto back = read_media_row(to_json(m));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, m);
  // The second pass fills every optional, uses both ends of the 64-bit range and puts a two-byte
  // UTF-8 character in the name, so the round trip covers non-ASCII text and the integer limits.
  m.album_id = "al";
  m.name = "n\xc3\xa9";
  m.rating = INT64_MIN;
  m.thumbnail_path = "t";
  m.size_bytes = INT64_MAX;
  m.favorite = true;
  m.deleted_at = -1;
  back = read_media_row(to_json(m));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, m);
}

TEST(Records, AbsentKeysTakeTheirDefaults) {
  auto m = read_media_row(R"({"id":"m","category_id":"c","kind":"video","object_path":"o","original_hash":"h",)"
                          R"("size_bytes":1,"favorite":false,"imported_at":2})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->mime, "application/octet-stream");
  EXPECT_EQ(m->rating, 0);
  EXPECT_EQ(m->name, std::nullopt);
  EXPECT_EQ(m->album_id, std::nullopt);
  EXPECT_EQ(m->deleted_at, std::nullopt);
  auto audit = read_audit_log_row(R"({"id":1,"ts":2,"event":"lock"})");
  ASSERT_TRUE(audit) << audit.error().message;
  EXPECT_EQ(audit->detail, std::nullopt);
  // The category has no parent_id and carries an unknown "extra" key holding a nested array. It is
  // still read, and writing it again shows parent_id as null and the extra key gone.
  auto category = read_category_row(R"({"id":"c","name":"n","confidentiality":"X","created_at":1,"extra":[{}]})");
  ASSERT_TRUE(category) << category.error().message;
  EXPECT_EQ(to_json(*category), R"({"id":"c","parent_id":null,"name":"n","confidentiality":"X","created_at":1})");
}

// Turns a reader into a plain function that returns its error message, or "(accepted)" when it
// succeeds. This lets readers with different result types share one function-pointer type, and a
// wrongly accepted input shows up as a mismatched string rather than a crash.
template <auto Read>
std::string refusal(std::string_view text) {
  auto r = Read(text);
  return r ? std::string("(accepted)") : r.error().message;
}

struct Case {
  std::string (*read)(std::string_view);
  std::string refused;
  std::string message;
};

// The ts value 9223372036854775808 is INT64_MAX + 1 and is refused rather than wrapped. A quoted
// "1" is refused where an integer is expected, and a repeated key is refused instead of keeping
// the last value. A three-element TagRow array fails as trailing characters, because reading stops
// once the two members are filled.
TEST(Records, RefuseWithTheRecordsOwnNames) {
  const Case cases[] = {
      {refusal<read_media_row>,
       R"({"id":"m","category_id":"c","kind":"video","favorite":false,"object_path":"o","original_hash":"h",)"
       R"("imported_at":2})",
       "missing field `size_bytes` at line 1 column 114"},
      {refusal<read_media_row>,
       R"({"id":"m","category_id":"c","kind":"video","object_path":"o","original_hash":"h","size_bytes":1,)"
       R"("imported_at":2,"album_id":null,"name":null,"favorite":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 152"},
      {refusal<read_audit_log_row>, R"({"id":1,"ts":2})", "missing field `event` at line 1 column 15"},
      {refusal<read_audit_log_row>, R"({"id":1,"event":"e","ts":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
      {refusal<read_audit_log_row>, R"({"id":"1","ts":1,"event":"e"})",
       "invalid type: string \"1\", expected i64 at line 1 column 9"},
      {refusal<read_tag_row>, R"({"id":"t","name":"a","name":"b"})", "duplicate field `name` at line 1 column 27"},
      {refusal<read_tag_row>, R"(["t"])",
       "invalid length 1, expected struct TagRow with 2 elements at line 1 column 5"},
      {refusal<read_tag_row>, R"(["t","a","b"])", "trailing characters at line 1 column 10"},
      {refusal<read_tag_row>, R"("t")", "invalid type: string \"t\", expected struct TagRow at line 1 column 3"},
      {refusal<read_category_row>, R"(["c",null,"n","X"])",
       "invalid length 4, expected struct CategoryRow with 5 elements at line 1 column 18"},
      {refusal<read_album_row>, R"(["a","c","n"])",
       "invalid length 3, expected struct AlbumRow with 4 elements at line 1 column 13"},
      {refusal<read_media_tag_row>, R"({"media_id":"m"})", "missing field `tag_id` at line 1 column 16"},
  };
  // The refused text is printed with a failing case so it can be found among the others.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.refused), c.message) << c.refused;
}

TEST(Records, ReadTheArrayForm) {
  auto tag = read_tag_row(R"(["t","a"])");
  ASSERT_TRUE(tag) << tag.error().message;
  // In the array form, values are taken by position in member order, and a null fills the optional
  // parent_id.
  EXPECT_EQ(*tag, (TagRow{"t", "a"}));
  auto category = read_category_row(R"(["c",null,"n","X",1])");
  ASSERT_TRUE(category) << category.error().message;
  EXPECT_EQ(*category, (CategoryRow{"c", std::nullopt, "n", "X", 1}));
}

TEST(Records, MediaArrayFormNeedsAllFourteenValues) {
  // Ending after `kind`, `name` or `rating` defaults what follows up to `object_path`, which fails.
  for (const char* text : {R"(["m","c",null,"photo"])", R"(["m","c",null,"photo",null])",
                           R"(["m","c",null,"photo",null,0])", R"(["m","c",null,"photo",null,0,"image/png"])"}) {
    auto r = read_media_row(text);
    // The column in the message equals the text's length, i.e. the closing bracket where the array
    // ran out. Only the ending is checked, because these four stop at different members.
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.ends_with(", expected struct MediaRow with 14 elements at line 1 column " +
                                            std::to_string(std::string_view(text).size())))
        << r.error().message;
  }
  // With just three values, the array ends before the required kind, so the whole message names
  // length 3.
  EXPECT_EQ(read_media_row(R"(["m","c",null])").error().message,
            "invalid length 3, expected struct MediaRow with 14 elements at line 1 column 14");
  auto full = read_media_row(R"(["m","c",null,"photo",null,0,"image/png","o",null,"h",1,true,2,null])");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->mime, "image/png");
  EXPECT_TRUE(full->favorite);
}

}  // namespace
}  // namespace ferrolanth
