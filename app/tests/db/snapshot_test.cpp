/*
 * Tests the encrypted catalogue snapshot: save_snapshot turns the database's six tables into
 * compact JSON, seals it and puts it in place through a temporary file and a rename, and
 * load_snapshot opens the file and inserts its rows into a fresh database. Helpers seal any
 * plaintext with the same subkey, so tests can plant exact JSON or read back what a save wrote
 * without going through load_snapshot. FileOps subclasses stand between the save and the system so
 * that calls can be made to fail, counted or cut short. The last test rebuilds the expected text
 * from plain SELECTs and checks each save against it after many kinds of change.
 */
#include "db/snapshot.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.hpp"
#include "support/failing_file_ops.hpp"
#include "support/watchdog.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing Xs in place, so after the call `pattern` holds the name of the
    // folder it created.
    std::string pattern = (fs::temp_directory_path() / "ferrolanth-snapshot-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Owner permissions are added back before removal so a folder left read-only can still be
  // emptied; both calls take an error_code so the destructor never throws.
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// random_bytes returns a std::string, so its bytes are reinterpreted as uint8_t to build the
// KeyView that KeyBytes copies from; each call gives a new key, which is how the wrong-key case is
// made.
KeyBytes random_key() {
  const std::string bytes = random_bytes(kKeySize);
  return KeyBytes(KeyView(reinterpret_cast<const std::uint8_t*>(bytes.data()), kKeySize));
}

// Each call gives a new, empty catalogue database; saving one writes the all-empty JSON checked in
// FileIsTheSealedCompactJson.
Database fresh() {
  auto db = open_catalogue_db();
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

// Reads the whole file in binary mode; a missing file gives an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a shorter write fully replaces a longer file.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Seals any plaintext as the snapshot of `dir`.
void write_plaintext(const fs::path& dir, const KeyBytes& key, std::string_view plaintext) {
  // Sealing with the kLabelDb subkey yields files that load_snapshot opens, and read_plaintext
  // opens what save_snapshot wrote, so these helpers and the real code agree on the key and
  // format.
  const Key32 db_key = derive_subkey(key, kLabelDb);
  write_bytes(dir / kSnapshotFileName, seal_blob(db_key, plaintext).value());
}

std::string read_plaintext(const fs::path& dir, const KeyBytes& key) {
  const Key32 db_key = derive_subkey(key, kLabelDb);
  // value() throws when the blob does not open, so a test reading a bad file stops with an
  // exception.
  return open_blob(db_key, file_bytes(dir / kSnapshotFileName)).value();
}

// Turns a result into one comparable string, so a mismatch in EXPECT_EQ prints the actual error
// message.
std::string outcome(const std::expected<void, std::string>& r) { return r ? std::string("ok") : r.error(); }

// Loads into a throwaway database and returns only the outcome; "(loaded)" cannot be mistaken for
// a system message.
std::string load_error(const fs::path& dir, const KeyBytes& key) {
  Database db = fresh();
  auto r = load_snapshot(db, dir, key);
  return r ? std::string("(loaded)") : r.error();
}

// A catalogue with every awkward value the records can hold.
VaultSnapshot awkward_catalogue() {
  VaultSnapshot s;
  // The literal is cut to its first 24 characters and the NUL is appended on its own, because a
  // NUL inside the literal would otherwise end the string early.
  const std::string texts = std::string("quote \" backslash \\ nul ", 24) + std::string(1, '\0') +
                            " tab\t nl\n cr\r bell\x07 del\x7f \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7";
  // INT64_MIN and INT64_MAX test both ends of the integer range, and an empty name tests the empty
  // string.
  s.categories = {{"c1", std::nullopt, texts, "ULTRA_PRIVATE", INT64_MIN},
                  {"c2", "c1", "", "NORMAL", INT64_MAX}};
  s.albums = {{"a1", "c1", "album " + texts, -1}};
  s.tags = {{"t1", "plage"}, {"t2", texts}};
  MediaRow m1;
  m1.id = "m1";
  m1.category_id = "c1";
  m1.kind = "photo";
  m1.mime = "image/png";
  m1.object_path = "ab/cdef";
  m1.original_hash = std::string(64, 'a');
  m1.size_bytes = INT64_MAX;
  m1.favorite = true;
  m1.imported_at = INT64_MIN;
  // m2 starts as a copy of m1 and so keeps the same original_hash; that loads only because m2 has
  // deleted_at set, as TrashedAndActiveMediaMayShareAHash shows.
  MediaRow m2 = m1;
  m2.id = "m2";
  m2.album_id = "a1";
  m2.name = texts;
  m2.rating = -3;
  m2.thumbnail_path = "th/umb";
  m2.favorite = false;
  m2.deleted_at = INT64_MAX;
  s.media = {m1, m2};
  // "ghost" matches no media row, so the round trip also shows a media_tags row is kept even when
  // its media is absent.
  s.media_tags = {{"m1", "t1"}, {"m2", "t2"}, {"ghost", "t1"}};
  s.audit_log = {{5, 1, "unlock_success", std::nullopt}, {9, INT64_MIN, "media_import", texts}};
  return s;
}

// The original goes in through to_json and write_plaintext, then out and back through
// save_snapshot and load_snapshot, so both the JSON reader and the writer must keep every value.
TEST(Snapshot, SaveThenLoadGivesBackEveryValue) {
  TempDir dir;
  const KeyBytes key = random_key();
  const VaultSnapshot original = awkward_catalogue();
  write_plaintext(dir.path(), key, to_json(original));
  Database first = fresh();
  ASSERT_EQ(outcome(load_snapshot(first, dir.path(), key)), "ok");
  ASSERT_TRUE(save_snapshot(first, dir.path(), key));

  Database second = fresh();
  ASSERT_EQ(outcome(load_snapshot(second, dir.path(), key)), "ok");
  auto loaded = read_snapshot(second);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, original);

  // Audit ids continue after the greatest stored one.
  ASSERT_TRUE(append_audit(second, 0, "lock", std::nullopt));
  // The greatest stored audit id is 9, so the next append gets 10 even though only two rows exist.
  EXPECT_EQ(read_snapshot(second)->audit_log.back().id, 10);
  // favorite is stored as 1 or 0.
  auto q = second.query("SELECT favorite FROM media ORDER BY id");
  ASSERT_TRUE(q->next().value());
  EXPECT_EQ(q->i64(0).value(), 1);
  ASSERT_TRUE(q->next().value());
  EXPECT_EQ(q->i64(0).value(), 0);
}

TEST(Snapshot, FileIsTheSealedCompactJson) {
  TempDir dir;
  const KeyBytes key = random_key();
  Database db = fresh();
  ASSERT_TRUE(save_snapshot(db, dir.path(), key));
  // Compact means no whitespace and this fixed member order; the whole plaintext must match byte
  // for byte.
  const std::string empty = R"({"categories":[],"albums":[],"tags":[],"media":[],"media_tags":[],"audit_log":[]})";
  EXPECT_EQ(read_plaintext(dir.path(), key), empty);
  // The sealed file is exactly 40 bytes longer than its plaintext, whatever the plaintext's size,
  // as the second check below confirms for a larger catalogue.
  EXPECT_EQ(fs::file_size(dir.path() / kSnapshotFileName), empty.size() + 40);

  write_plaintext(dir.path(), key, to_json(awkward_catalogue()));
  ASSERT_TRUE(load_snapshot(db, dir.path(), key));
  ASSERT_TRUE(save_snapshot(db, dir.path(), key));
  const std::string once = file_bytes(dir.path() / kSnapshotFileName);
  ASSERT_TRUE(save_snapshot(db, dir.path(), key));
  const std::string twice = file_bytes(dir.path() / kSnapshotFileName);
  EXPECT_EQ(once.size(), to_json(awkward_catalogue()).size() + 40);
  EXPECT_EQ(once.size(), twice.size());
  // Equal sizes but different bytes: two seals of the same plaintext never give the same file
  // here.
  EXPECT_NE(once, twice);
  EXPECT_EQ(read_plaintext(dir.path(), key), to_json(awkward_catalogue()));
  EXPECT_FALSE(fs::exists(dir.path() / kSnapshotTempFileName));
}

// A wrong key, flipped bits, an empty file and a 23-byte prefix all give the same
// kSnapshotOpenFailed message, so a caller cannot tell corruption from a wrong key.
TEST(Snapshot, RefusesFilesThatDoNotOpen) {
  TempDir dir;
  const KeyBytes key = random_key();
  Database db = fresh();
  ASSERT_TRUE(save_snapshot(db, dir.path(), key));
  EXPECT_EQ(load_error(dir.path(), random_key()), kSnapshotOpenFailed);

  const std::string good = file_bytes(dir.path() / kSnapshotFileName);
  for (std::size_t bit : {std::size_t{0}, std::size_t{8 * 24 + 3}, 8 * good.size() - 1}) {
    std::string flipped = good;
    // bit / 8 picks the byte and bit % 8 the bit inside it; for example bit 195 flips mask 8 in
    // byte 24.
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    write_bytes(dir.path() / kSnapshotFileName, flipped);
    EXPECT_EQ(load_error(dir.path(), key), kSnapshotOpenFailed) << bit;
  }
  write_bytes(dir.path() / kSnapshotFileName, "");
  EXPECT_EQ(load_error(dir.path(), key), kSnapshotOpenFailed);
  write_bytes(dir.path() / kSnapshotFileName, good.substr(0, 23));
  EXPECT_EQ(load_error(dir.path(), key), kSnapshotOpenFailed);
}

// snapshot_exists returns true or false when it can tell, and the system's message when the folder
// itself cannot be examined.
TEST(Snapshot, TellsWhetherTheFileExists) {
  TempDir dir;
  const KeyBytes key = random_key();
  EXPECT_EQ(snapshot_exists(dir.path()), false);
  // A missing file reaches the loader as the ENOENT text, not as kSnapshotOpenFailed.
  EXPECT_EQ(load_error(dir.path(), key), "No such file or directory");
  Database db = fresh();
  ASSERT_TRUE(save_snapshot(db, dir.path(), key));
  EXPECT_EQ(snapshot_exists(dir.path()), true);
  // A vault "folder" that is a file: the state of the snapshot cannot be told.
  write_bytes(dir.path() / "plain", "x");
  EXPECT_EQ(snapshot_exists(dir.path() / "plain"), std::unexpected(std::string("Not a directory")));
  // A folder where the file should be exists, and reads as the system's message.
  fs::create_directories(dir.path() / "odd" / kSnapshotFileName);
  EXPECT_EQ(snapshot_exists(dir.path() / "odd"), true);
  EXPECT_EQ(load_error(dir.path() / "odd", key), "Is a directory");
}

// Pairs a plaintext with the exact message its load must answer.
struct Refusal {
  const char* plaintext;
  const char* message;
};

TEST(Snapshot, RefusesPlaintextThatIsNoCatalogue) {
  TempDir dir;
  const KeyBytes key = random_key();
  // The reader takes each record either as an object or as a positional array, so five elements
  // are too few and seven leave trailing characters; constraint failures come from the database
  // and carry no position.
  const Refusal cases[] = {
      {R"({"categories":[],"albums":[],"tags":[],"media":[],"media_tags":[]})",
       "missing field `audit_log` at line 1 column 66"},
      {R"([[],[],[],[],[]])", "invalid length 5, expected struct VaultSnapshot with 6 elements at line 1 column 16"},
      {R"([[],[],[],[],[],[],[]])", "trailing characters at line 1 column 20"},
      {R"(null)", "invalid type: null, expected struct VaultSnapshot at line 1 column 4"},
      {R"({"categories":null,"albums":[],"tags":[],"media":[],"media_tags":[],"audit_log":[]})",
       "invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"categories":[],"categories":[]})", "duplicate field `categories` at line 1 column 29"},
      {R"({"categories":[],"albums":[],"tags":["t"],"media":[],"media_tags":[],"audit_log":[]})",
       "invalid type: string \"t\", expected struct TagRow at line 1 column 40"},
      {R"({"categories":[],"albums":[],"tags":[],"media":[{"id":"m","category_id":"c","kind":"photo",)"
       R"("object_path":"o","original_hash":"h","size_bytes":1,"favorite":1,"imported_at":1}],)"
       R"("media_tags":[],"audit_log":[]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 156"},
      {R"({"categories":[],"albums":[],"tags":[["1","x"],["2","x"]],"media":[],"media_tags":[],"audit_log":[]})",
       "UNIQUE constraint failed: tags.name"},
      {R"({"categories":[],"albums":[],"tags":[],"media":[],"media_tags":[],)"
       R"("audit_log":[[1,1,"a",null],[1,2,"b",null]]})",
       "UNIQUE constraint failed: audit_log.id"},
      {R"({"categories":[],"albums":[],"tags":[],"media_tags":[],"audit_log":[],"media":[)"
       R"(["m1","c",null,"photo",null,0,"x","o",null,"h",1,false,1,null],)"
       R"(["m2","c",null,"photo",null,0,"x","o",null,"h",1,false,1,null]]})",
       "UNIQUE constraint failed: media.original_hash"},
      // The reader's refusal outranks an insert that failed before it, and lists insert in table
      // order whatever the order of the members.
      {R"({"categories":[],"albums":[],"tags":[["1","x"],["2","x"]],"media":[],"media_tags":[5],"audit_log":[]})",
       "invalid type: integer `5`, expected struct MediaTagRow at line 1 column 84"},
      {R"({"categories":[],"albums":[],"media":[)"
       R"(["m1","c",null,"photo",null,0,"x","o",null,"h",1,false,1,null],)"
       R"(["m2","c",null,"photo",null,0,"x","o",null,"h",1,false,1,null]],)"
       R"("tags":[["1","x"],["2","x"]],"media_tags":[],"audit_log":[]})",
       "UNIQUE constraint failed: tags.name"},
      {"{\"categories\":[],\"albums\":[],\"tags\":[],\n\"media\":[],\"media_tags\":[],\"audit_log\":[]} x",
       "trailing characters at line 2 column 44"},
  };
  // Every case overwrites the same file and loads into a fresh database, so cases are independent
  // of their order.
  for (const Refusal& c : cases) {
    write_plaintext(dir.path(), key, c.plaintext);
    EXPECT_EQ(load_error(dir.path(), key), c.message) << c.plaintext;
  }
}

// Loading stops at the first failing insert without removing earlier rows: the category and tags
// "1" and "2" stay while tag "3" is refused, so a caller must discard the database after a failed
// load.
TEST(Snapshot, RowsBeforeAFailingInsertStay) {
  TempDir dir;
  const KeyBytes key = random_key();
  write_plaintext(dir.path(), key,
                  R"({"categories":[["c",null,"n","NORMAL",1]],"albums":[],"tags":[["1","x"],["2","y"],["3","x"]],)"
                  R"("media":[],"media_tags":[],"audit_log":[]})");
  Database db = fresh();
  EXPECT_EQ(outcome(load_snapshot(db, dir.path(), key)), "UNIQUE constraint failed: tags.name");
  const VaultSnapshot partial = read_snapshot(db).value();
  EXPECT_EQ(partial.categories.size(), 1u);
  EXPECT_EQ(partial.tags, (std::vector<TagRow>{{"1", "x"}, {"2", "y"}}));
}

TEST(Snapshot, LoadsUnknownMembersAndTheNextSaveDropsThem) {
  TempDir dir;
  const KeyBytes key = random_key();
  // Unknown members at any depth are skipped, members may come in any order, whitespace around the
  // document is accepted, and missing nullable fields (parent_id, detail) load as null.
  write_plaintext(dir.path(), key,
                  R"( {"version":{"any":[1,2,{"deep":null}]},"audit_log":[{"id":1,"ts":2,"event":"e","x":true}],)"
                  R"("media_tags":[],"media":[],"tags":[],"albums":[],)"
                  R"("categories":[{"id":"c","name":"n","confidentiality":"NORMAL","created_at":1,"color":"red"}]} )");
  Database db = fresh();
  ASSERT_EQ(outcome(load_snapshot(db, dir.path(), key)), "ok");
  ASSERT_TRUE(save_snapshot(db, dir.path(), key));
  // The save writes the canonical member order with every field, so the unknown members are gone.
  EXPECT_EQ(read_plaintext(dir.path(), key),
            R"({"categories":[{"id":"c","parent_id":null,"name":"n","confidentiality":"NORMAL","created_at":1}],)"
            R"("albums":[],"tags":[],"media":[],"media_tags":[],"audit_log":[{"id":1,"ts":2,"event":"e","detail":null}]})");
}

// Two media sharing original_hash load when one has deleted_at set; the same pair with both null
// is refused in the refusal cases above.
TEST(Snapshot, TrashedAndActiveMediaMayShareAHash) {
  TempDir dir;
  const KeyBytes key = random_key();
  write_plaintext(dir.path(), key,
                  R"({"categories":[],"albums":[],"tags":[],"media_tags":[],"audit_log":[],"media":[)"
                  R"(["m1","c",null,"photo",null,0,"x","o",null,"h",1,false,1,5],)"
                  R"(["m2","c",null,"photo",null,0,"x","o",null,"h",1,false,1,null]]})");
  EXPECT_EQ(load_error(dir.path(), key), "(loaded)");
}

// Every case must be refused by the JSON reader, which the " at line " in its message shows,
// rather than reaching the inserts or crashing.
TEST(Snapshot, NeverCrashesOnHostilePlaintext) {
  TempDir dir;
  const KeyBytes key = random_key();
  const std::string valid = to_json(awkward_catalogue());
  std::vector<std::string> hostile;
  // Prefixes at every seventh byte, starting with the empty text, cut the document inside strings,
  // numbers and structures.
  for (std::size_t n = 0; n < valid.size(); n += 7) hostile.push_back(valid.substr(0, n));
  // 200 levels of nested arrays and objects test the reader's depth.
  hostile.push_back(R"({"categories":)" + std::string(200, '[') + std::string(200, ']') + "}");
  hostile.push_back(R"({"x":)" + std::string(200, '{') + "}");
  // A 400-digit integer, 1e400 and -0.0 test numbers that do not fit an int64 field.
  hostile.push_back(R"({"categories":[{"id":"c","name":"n","confidentiality":"N","created_at":)" +
                    std::string(400, '9') + "}]}");
  hostile.push_back(R"({"categories":[{"id":"c","name":"n","confidentiality":"N","created_at":1e400}]})");
  hostile.push_back(R"({"categories":[{"id":"c","name":"n","confidentiality":"N","created_at":-0.0}]})");
  hostile.push_back("{\"categories\":[{\"id\":\"\xc0\xaf\"}]}");
  hostile.push_back("{\"categories\":[{\"id\":\"\xed\xa0\x80\"}]}");
  hostile.push_back("{\"categories\":[{\"id\":\"\\udc00\"}]}");
  // The explicit length 27 keeps the raw NUL and the rest of the text, which the literal alone
  // would end at.
  hostile.push_back(std::string("{\"categories\":[{\"id\":\"\0\"}]}", 27));
  for (const std::string& text : hostile) {
    write_plaintext(dir.path(), key, text);
    const std::string message = load_error(dir.path(), key);
    EXPECT_NE(message.find(" at line "), std::string::npos) << text.substr(0, 80) << " -> " << message;
  }
}

using test::FailingOps;

// Each FailingOps case makes one step fail with the given errno, and the save must answer that
// errno's text while the previous snapshot still loads unchanged and no temporary file stays.
TEST(Snapshot, AFailedSaveKeepsThePreviousSnapshot) {
  TempDir dir;
  const KeyBytes key = random_key();
  const VaultSnapshot previous = awkward_catalogue();
  write_plaintext(dir.path(), key, to_json(previous));
  Database changed = fresh();
  ASSERT_TRUE(append_audit(changed, 1, "lock", std::nullopt));
  const struct {
    FailingOps::Step step;
    int error;
    const char* message;
  } cases[] = {{FailingOps::Step::Open, EACCES, "Permission denied"},
               {FailingOps::Step::ShortWrite, ENOSPC, "No space left on device"},
               {FailingOps::Step::Flush, EIO, "Input/output error"},
               {FailingOps::Step::Rename, EXDEV, "Invalid cross-device link"}};
  for (const auto& c : cases) {
    // A new FailingOps for each case, so no state carries over from the previous one.
    FailingOps ops(c.step, c.error);
    EXPECT_EQ(outcome(save_snapshot(changed, dir.path(), key, ops)), c.message);
    Database reloaded = fresh();
    ASSERT_EQ(outcome(load_snapshot(reloaded, dir.path(), key)), "ok") << c.message;
    EXPECT_EQ(read_snapshot(reloaded).value(), previous) << c.message;
    EXPECT_FALSE(fs::exists(dir.path() / kSnapshotTempFileName)) << c.message;
  }
}

// A stale temporary file does not affect loading, and the next save replaces it with a real
// snapshot and leaves no temporary file.
TEST(Snapshot, ATemporaryFileLeftByACrashIsIgnoredThenReplaced) {
  TempDir dir;
  const KeyBytes key = random_key();
  Database db = fresh();
  ASSERT_TRUE(save_snapshot(db, dir.path(), key));
  write_bytes(dir.path() / kSnapshotTempFileName, std::string(100000, 'x'));
  EXPECT_EQ(load_error(dir.path(), key), "(loaded)");
  ASSERT_TRUE(append_audit(db, 1, "lock", std::nullopt));
  ASSERT_TRUE(save_snapshot(db, dir.path(), key));
  EXPECT_FALSE(fs::exists(dir.path() / kSnapshotTempFileName));
  EXPECT_NE(read_plaintext(dir.path(), key).find("\"lock\""), std::string::npos);
}

// Whatever holds the temporary name is removed, never written through: a FIFO would make the
// save wait for a reader, and a link would carry the bytes elsewhere and then be renamed over the
// snapshot itself.
TEST(Snapshot, ASaveReplacesWhateverHoldsTheTemporaryName) {
  // The watchdog is given test::kDeadline and a label, because a save that opened the FIFO for
  // writing would block waiting for a reader.
  const test::Watchdog watchdog(test::kDeadline, "saves over a FIFO or a link");
  TempDir dir;
  const KeyBytes key = random_key();
  Database db = fresh();
  ASSERT_TRUE(append_audit(db, 1, "lock", std::nullopt));
  const fs::path temp = dir.path() / kSnapshotTempFileName;
  const fs::path outside = dir.path() / "outside";
  write_bytes(outside, "keep");
  // The FIFO round goes first; its save removes the temporary name, which lets create_symlink use
  // the same name in the second round.
  for (const bool fifo : {true, false}) {
    if (fifo) {
      ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
    } else {
      fs::create_symlink(outside, temp);
    }
    ASSERT_EQ(outcome(save_snapshot(db, dir.path(), key)), "ok") << fifo;
    // symlink_status looks at the name itself, so a link renamed over the snapshot would fail this
    // check.
    EXPECT_EQ(fs::symlink_status(dir.path() / kSnapshotFileName).type(), fs::file_type::regular) << fifo;
    // exists on the symlink_status checks the temporary name itself, and not whatever a link might
    // point to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << fifo;
    // The link's target must not have been written through.
    EXPECT_EQ(file_bytes(outside), "keep") << fifo;
    EXPECT_EQ(load_error(dir.path(), key), "(loaded)") << fifo;
  }
}

// Texts that the writer escapes (six bytes for each control character) make the JSON far larger
// than the database it comes from: its buffer grows while the tables are written, and every row
// arrives whole.
TEST(Snapshot, ATextFarLargerThanTheDatabaseSavesWhole) {
  // Each tag name has 300 control characters escaped to six bytes each, so each row takes at least
  // 1800 bytes of JSON and 3000 rows give more than 5,400,000 bytes.
  TempDir dir;
  const KeyBytes key = random_key();
  Database db = fresh();
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(db.execute("INSERT INTO tags (id, name) VALUES (?1, ?2)",
                           {"t" + std::to_string(i), std::string(300, '\x01') + std::to_string(i)}));
  ASSERT_EQ(outcome(save_snapshot(db, dir.path(), key)), "ok");
  EXPECT_GT(fs::file_size(dir.path() / kSnapshotFileName), 3000u * 1800);
  Database reloaded = fresh();
  ASSERT_EQ(outcome(load_snapshot(reloaded, dir.path(), key)), "ok");
  EXPECT_EQ(read_snapshot(reloaded).value(), read_snapshot(db).value());
}

// Records which thread runs each call, to show that replacements never interleave.
class LoggingOps : public FileOps {
 public:
  // The mutex and log are shared by reference between threads and must outlive every LoggingOps.
  LoggingOps(std::mutex& mutex, std::vector<int>& log, int who) : mutex_(mutex), log_(log), who_(who) {}
  int open(const char* path, int flags, mode_t mode) override {
    note();
    return FileOps::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    note();
    // Capping each write at 4096 bytes makes a save issue many write calls, giving the other
    // thread many chances to interleave.
    return FileOps::write(fd, data, std::min<std::size_t>(size, 4096));  // many short writes
  }
  int rename(const char* from, const char* to) override {
    note();
    return FileOps::rename(from, to);
  }

 private:
  // Both threads append to one vector, so each entry is pushed under the shared mutex.
  void note() {
    std::lock_guard lock(mutex_);
    log_.push_back(who_);
  }
  std::mutex& mutex_;
  std::vector<int>& log_;
  int who_;
};

// Two threads each save their own 50-row database ten times into one folder, and the log shows
// whether their calls ever mix.
TEST(Snapshot, SavesOfTheSameFolderNeverInterleave) {
  TempDir dir;
  const KeyBytes key = random_key();
  std::mutex mutex;
  std::vector<int> log;
  auto saver = [&](int who) {
    Database db = fresh();
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(append_audit(db, i, "event " + std::to_string(who), std::nullopt));
    LoggingOps ops(mutex, log, who);
    // Each thread uses its own LoggingOps, whose `who` tags every logged call.
    for (int round = 0; round < 10; ++round) ASSERT_TRUE(save_snapshot(db, dir.path(), key, ops));
  };
  std::thread a(saver, 1);
  std::thread b(saver, 2);
  a.join();
  b.join();
  // Each replacement is open (temp), writes, rename, open (folder): a run of one thread's calls.
  std::size_t switches = 0;
  // Counts each place where consecutive logged calls come from different threads.
  for (std::size_t i = 1; i < log.size(); ++i) switches += log[i] != log[i - 1];
  // Twenty saves in all, so if each save's calls form one run there are at most 19 switches
  // between runs.
  EXPECT_LE(switches, 19u);
  // Whichever save finished last must have left a complete snapshot.
  EXPECT_EQ(load_error(dir.path(), key), "(loaded)");
}

}  // namespace
}  // namespace ferrolanth

namespace ferrolanth {
namespace {

// n picks which nullable and varying columns are set: an album for multiples of 3, video for
// multiples of 7, no name for multiples of 5, a thumbnail for odd n, favorite for multiples of 4
// and deleted_at for multiples of 9; for example n = 0 gives a trashed favorite video in album a1
// with no name and no thumbnail.
void insert_media(Database& db, int n, std::string_view name) {
  const std::string id = "media-" + std::to_string(n);
  // Every id, object path and hash includes n, so rows never collide with one another.
  ASSERT_TRUE(db.execute("INSERT INTO media (id, category_id, album_id, kind, name, rating, mime, object_path, "
                         "thumbnail_path, original_hash, size_bytes, favorite, imported_at, deleted_at) "
                         "VALUES (?1, 'c1', ?2, ?3, ?4, ?5, 'image/jpeg', ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                         {id, n % 3 ? Param(std::nullopt) : Param("a1"), n % 7 ? "photo" : "video",
                          n % 5 ? Param(std::string(name) + std::to_string(n)) : Param(std::nullopt), n % 6,
                          "ob/" + id, n % 2 ? Param("th/" + id) : Param(std::nullopt), "hash-" + id, 1000 + n,
                          n % 4 == 0, 1700000000 + n,
                          n % 9 ? Param(std::nullopt) : Param(std::int64_t{1700100000} + n)}));
}

// The snapshot's text as the program's first writer made it: each table read with one plain
// SELECT, in SQLite's order, every row written as it comes.
std::string reference_text(Database& db) {
  VaultSnapshot s;
  // Runs one query and hands each row to `take`; value() throws on any database error.
  auto rows = [&](const char* sql, auto take) {
    Query q = db.query(sql).value();
    while (q.next().value()) take(q);
  };
  // Each field is read by its column position into the row struct's fields in order, and rows
  // arrive in whatever order SQLite returns them without ORDER BY.
  rows("SELECT id, parent_id, name, confidentiality, created_at FROM categories", [&](Query& q) {
    s.categories.push_back({q.text(0).value(), q.optional_text(1).value(), q.text(2).value(), q.text(3).value(),
                            q.i64(4).value()});
  });
  rows("SELECT id, category_id, name, created_at FROM albums", [&](Query& q) {
    s.albums.push_back({q.text(0).value(), q.text(1).value(), q.text(2).value(), q.i64(3).value()});
  });
  rows("SELECT id, name FROM tags", [&](Query& q) { s.tags.push_back({q.text(0).value(), q.text(1).value()}); });
  rows("SELECT id, category_id, album_id, kind, name, rating, mime, object_path, thumbnail_path, original_hash, "
       "size_bytes, favorite, imported_at, deleted_at FROM media",
       [&](Query& q) {
         s.media.push_back({q.text(0).value(), q.text(1).value(), q.optional_text(2).value(), q.text(3).value(),
                            q.optional_text(4).value(), q.i64(5).value(), q.text(6).value(), q.text(7).value(),
                            q.optional_text(8).value(), q.text(9).value(), q.i64(10).value(), q.boolean(11).value(),
                            q.i64(12).value(), q.optional_i64(13).value()});
       });
  rows("SELECT media_id, tag_id FROM media_tags",
       [&](Query& q) { s.media_tags.push_back({q.text(0).value(), q.text(1).value()}); });
  rows("SELECT id, ts, event, detail FROM audit_log", [&](Query& q) {
    s.audit_log.push_back({q.i64(0).value(), q.i64(1).value(), q.text(2).value(), q.optional_text(3).value()});
  });
  return to_json(s);
}

// After every kind of change, a save writes exactly the text that writing every row of the six
// tables gives (the straightforward writer, kept here as the reference): the same JSON in the same
// order, whichever rows the save could reuse from the previous one.
TEST(Snapshot, EverySaveWritesTheRowsAsTheyAreNow) {
  // The database starts from the awkward catalogue plus 300 media, 150 media_tags rows and 50
  // audit rows, then goes through each step below with a save and an exact comparison after every
  // one.
  TempDir dir;
  const KeyBytes key = random_key();
  write_plaintext(dir.path(), key, to_json(awkward_catalogue()));
  Database db = fresh();
  ASSERT_EQ(outcome(load_snapshot(db, dir.path(), key)), "ok");
  for (int n = 0; n < 300; ++n) insert_media(db, n, "Vacances à Évian — \xf0\x9f\x93\xb7 ");
  for (int n = 0; n < 300; n += 2)
    ASSERT_TRUE(db.execute("INSERT INTO media_tags (media_id, tag_id) VALUES (?1, ?2)",
                           {"media-" + std::to_string(n), n % 4 ? "t1" : "t2"}));
  for (int n = 0; n < 50; ++n) ASSERT_TRUE(append_audit(db, n, "media_import", "photo"));

  const struct {
    const char* what;
    std::vector<std::string> statements;
  } steps[] = {
      {"nothing", {}},
      {"nothing again", {}},
      {"one rating", {"UPDATE media SET rating = 5 WHERE id = 'media-17'"}},
      {"a name grows", {"UPDATE media SET name = 'un nom bien plus long, « accentué », \t\n\\' WHERE id = 'm2'"}},
      {"a name goes", {"UPDATE media SET name = NULL WHERE id = 'media-1'"}},
      {"a few rows of every table",
       {"INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES ('c9', 'c1', 'neuf', "
        "'NORMAL', 9)",
        "INSERT INTO albums (id, category_id, name, created_at) VALUES ('a9', 'c9', 'album neuf', 9)",
        "INSERT INTO tags (id, name) VALUES ('t9', 'étiquette neuve')",
        "INSERT INTO media_tags (media_id, tag_id) VALUES ('media-3', 't9')",
        "INSERT INTO media_tags (media_id, tag_id) VALUES ('m1', 't9')",
        "UPDATE media SET favorite = 1, rating = 0 WHERE id = 'media-299'",
        "INSERT INTO audit_log (ts, event, detail) VALUES (1, 'tag_created', NULL)"}},
      {"rows deleted here and there",
       {"DELETE FROM media WHERE id IN ('media-0', 'media-150', 'm1')", "DELETE FROM media_tags WHERE tag_id = 't2'",
        "DELETE FROM categories WHERE id = 'c2'"}},
      {"a row deleted and one of the same id inserted",
       {"DELETE FROM media WHERE id = 'media-20'", "INSERT INTO media (id, category_id, kind, object_path, "
                                                   "original_hash, size_bytes, imported_at) VALUES ('media-20', 'c1', "
                                                   "'photo', 'x', 'h20', 1, 2)"}},
      {"every row updated", {"UPDATE media SET rating = (rating + 1) % 6"}},
      {"a table emptied at once", {"DELETE FROM media_tags", "DELETE FROM albums"}},
      {"rows back after emptying", {"INSERT INTO media_tags (media_id, tag_id) VALUES ('media-5', 't1')"}},
      {"an audit row's id changed", {"UPDATE audit_log SET id = 100000 WHERE id = 5"}},
      {"a row replaced on conflict", {"INSERT OR REPLACE INTO tags (id, name) VALUES ('t1', 'remplacée')"}},
      {"a committed transaction",
       {"BEGIN", "UPDATE media SET rating = 1 WHERE id = 'media-30'", "DELETE FROM media WHERE id = 'media-31'",
        "INSERT INTO tags (id, name) VALUES ('t10', 'dix')", "COMMIT"}},
      {"a rolled-back transaction",
       {"BEGIN", "UPDATE media SET rating = 2 WHERE id = 'media-40'", "DELETE FROM media WHERE id = 'media-41'",
        "INSERT INTO tags (id, name) VALUES ('t11', 'onze')", "DELETE FROM audit_log", "ROLLBACK"}},
      {"a statement that fails half-way (its rows roll back)",
       {"UPDATE media SET original_hash = 'one hash for all', rating = 3 WHERE deleted_at IS NULL"}},
      {"many rows inserted", {}},
      {"every audit row deleted", {"DELETE FROM audit_log"}},
  };
  for (const auto& step : steps) {
    // Results are ignored on purpose: the half-way statement fails on the hash constraint, and its
    // rows must stay as they were before the save.
    for (const std::string& sql : step.statements) (void)db.execute(sql);
    // This step's 600 inserts go through insert_media rather than SQL text.
    if (std::string_view(step.what) == "many rows inserted")
      for (int n = 1000; n < 1600; ++n) insert_media(db, n, "lot ");
    ASSERT_EQ(outcome(save_snapshot(db, dir.path(), key)), "ok") << step.what;
    // Exact text equality with the reference, not only equal rows, so the row order and formatting
    // must also match.
    ASSERT_EQ(read_plaintext(dir.path(), key), reference_text(db)) << step.what;
  }
  // Two statements in one execute_batch call, checked the same way.
  ASSERT_TRUE(db.execute_batch("UPDATE media SET rating = 4 WHERE id = 'media-60'; INSERT INTO tags (id, name) "
                               "VALUES ('t12', 'douze');"));
  ASSERT_EQ(outcome(save_snapshot(db, dir.path(), key)), "ok");
  EXPECT_EQ(read_plaintext(dir.path(), key), reference_text(db)) << "after a batch";
  // A database loaded from the snapshot and saved again must give the same text as the reference
  // taken from the original database.
  Database reloaded = fresh();
  ASSERT_EQ(outcome(load_snapshot(reloaded, dir.path(), key)), "ok");
  ASSERT_EQ(outcome(save_snapshot(reloaded, dir.path(), key)), "ok");
  EXPECT_EQ(read_plaintext(dir.path(), key), reference_text(db)) << "saved again after a reload";
}

}  // namespace
}  // namespace ferrolanth
