/*
 * Checks creating and opening a vault. create_vault writes a key file, "ZRK1" then a 32-byte
 * secret, into the key folder. Into the vault folder it writes a header holding the Argon2id costs
 * and salt, an HKDF salt, a nonce and the wrapped master key, beside three empty subfolders.
 * open_vault reads the header before the key file, derives the wrapping key from the password and
 * the secret, and unwraps the master key; each way of failing maps to its own VaultError. Most
 * tests use the cheap costs {64, 1, 1} so each derivation is quick.
 */
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "crypto/primitives.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace ferrolanth {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

constexpr Argon2Costs kCheap{64, 1, 1};

// Writes bytes the way the header does, as a JSON array of values 0 to 255. The unsigned cast
// makes the byte 0x80 print as 128.
std::string bytes_json(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

std::string key_chars(KeyView key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// Each test gets its own temporary folder with vault and usb inside it. create asserts success,
// and replaced swaps the first match of a piece of the current header text.
class Vault : public ::testing::Test {
 protected:
  fs::path vault() const { return dir_ / "vault"; }
  fs::path usb() const { return dir_ / "usb"; }

  void create(std::string_view password = "mot de passe") {
    ASSERT_TRUE(create_vault_with_costs(vault(), usb(), password, kCheap).has_value());
  }
  std::expected<KeyBytes, VaultError> open(std::string_view password = "mot de passe") {
    return open_vault(vault(), usb(), password);
  }
  std::string header_text() const { return read_bytes(vault() / "vault.header"); }
  void set_header(std::string_view text) const { write_bytes(vault() / "vault.header", text); }
  std::string replaced(std::string_view from, std::string_view to) const {
    std::string s = header_text();
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  }

  TempDir dir_;
};

// The only test of creation and opening at the costs of a new vault.
TEST(VaultAtFullCost, CreatesTheLayoutAndOpensWithTheSameKey) {
  TempDir dir;
  const fs::path vault = dir / "a" / "b" / "vault", usb = dir / "stick" / "keys";
  ASSERT_TRUE(create_vault(vault, usb, "correct horse").has_value());
  for (const char* sub : {"objects", "thumbnails", "trash"}) {
    EXPECT_TRUE(fs::is_directory(vault / sub)) << sub;
    EXPECT_TRUE(fs::is_empty(vault / sub)) << sub;
  }
  const std::string key_file = read_bytes(usb / "ferrolanth.key");
  // 36 bytes: the four-byte tag, then the 32-byte secret that the unwrap test reads from offset 4.
  EXPECT_EQ(key_file.size(), 36u);
  EXPECT_EQ(key_file.substr(0, 4), "ZRK1");

  auto header = parse_vault_header(read_bytes(vault / "vault.header"));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->version, 1u);
  EXPECT_EQ(header->argon2_m_cost, 262144u);
  EXPECT_EQ(header->argon2_t_cost, 3u);
  EXPECT_EQ(header->argon2_p_cost, 4u);
  EXPECT_EQ(header->argon2_salt.size(), 16u);
  EXPECT_EQ(header->hkdf_salt.size(), 32u);
  EXPECT_EQ(header->mk_nonce.size(), 24u);
  // The default costs 262144, 3 and 4 are written. The wrapped key is 48 bytes: the 32-byte master
  // key plus the 16 bytes the cipher adds.
  EXPECT_EQ(header->wrapped_mk.size(), 48u);

  auto first = open_vault(vault, usb, "correct horse");
  ASSERT_TRUE(first.has_value());
  // One changed letter of the password gives BadCredentials, not a corrupt header.
  EXPECT_EQ(open_vault(vault, usb, "correct horsf"), std::unexpected(VaultError::BadCredentials));
}

TEST_F(Vault, OpensRepeatedlyWithTheSameMasterKey) {
  create();
  auto a = open(), b = open();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(std::ranges::equal(a->view(), b->view()));
  EXPECT_FALSE(std::ranges::all_of(a->view(), [](std::uint8_t x) { return x == 0; }));
  EXPECT_TRUE(vault_exists(vault()));
}

TEST_F(Vault, EmptyAndNonAsciiPasswordsWork) {
  ASSERT_TRUE(create_vault_with_costs(vault(), usb(), "", kCheap).has_value());
  EXPECT_TRUE(open_vault(vault(), usb(), "").has_value());
  // A single space is a different password from the empty one.
  EXPECT_EQ(open_vault(vault(), usb(), " "), std::unexpected(VaultError::BadCredentials));
}

TEST_F(Vault, HeaderIsWrittenCompactlyAndItsKeyUnwrapsByHand) {
  create("pw");
  const std::string text = header_text();
  // Matches exactly n byte values 0 to 255 with no leading zeros and no spaces. The whole header
  // must then be compact, in field order and carrying the cheap costs.
  auto list = [&](int n) {
    return R"(\[(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(?:,(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){)" +
           std::to_string(n - 1) + R"(}\])";
  };
  const std::regex shape(R"(\{"version":1,"argon2_salt":)" + list(16) +
                         R"(,"argon2_m_cost":64,"argon2_t_cost":1,"argon2_p_cost":1,"hkdf_salt":)" + list(32) +
                         R"(,"mk_nonce":)" + list(24) + R"(,"wrapped_mk":)" + list(48) + R"(,"created_at":[0-9]+\})");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;

  // Unwrap by the documented steps: Argon2id, HKDF over its output then the secret, then the AEAD.
  const VaultHeader h = parse_vault_header(text).value();
  const std::string key_file = read_bytes(usb() / "ferrolanth.key");
  Key32 secret = test::key_from(key_file.substr(4));
  Key32 stretched{};
  ASSERT_TRUE(argon2id("pw", h.argon2_salt, kCheap, stretched).has_value());
  // The Argon2id output comes first and the key file's secret second; the other order would give a
  // different wrapping key.
  const std::string ikm = key_chars(stretched) + key_chars(secret);
  Key32 kek{};
  ASSERT_TRUE(hkdf_sha256(h.hkdf_salt, std::span(reinterpret_cast<const std::uint8_t*>(ikm.data()), ikm.size()),
                          "ferrolanth-kek-v1", kek));
  std::string master(32, '\0');
  // The nonce is the header's 24 bytes and the associated data is empty; the 48 wrapped bytes
  // decrypt to the 32-byte master key.
  ASSERT_TRUE(xchacha_decrypt(kek, NonceView(reinterpret_cast<const std::uint8_t*>(h.mk_nonce.data()), kNonceSize),
                              "", h.wrapped_mk, master));
  EXPECT_EQ(key_chars(open("pw").value()), master);
}

TEST_F(Vault, OpensAHeaderAndKeyFileWrittenByHand) {
  // Every value chosen here, nothing from create_vault.
  const std::string argon_salt = "0123456789abcdef", hkdf_salt(32, '\x11'), nonce = test::pattern_bytes(24, 5);
  const Key32 secret = test::counting_key(40), master = test::counting_key(90);
  // The costs {32, 2, 4} differ from both the defaults and the cheap ones, so opening must take
  // its costs from the header.
  const Key32 kek = derive_kek("hand", secret, argon_salt, {32, 2, 4}, hkdf_salt).value();
  std::string wrapped(48, '\0');
  ASSERT_TRUE(xchacha_encrypt(kek, NonceView(reinterpret_cast<const std::uint8_t*>(nonce.data()), kNonceSize), "",
                              key_chars(master), wrapped));
  fs::create_directories(vault());
  fs::create_directories(usb());
  set_header(R"({"version":1,"argon2_salt":)" + bytes_json(argon_salt) +
             R"(,"argon2_m_cost":32,"argon2_t_cost":2,"argon2_p_cost":4,"hkdf_salt":)" + bytes_json(hkdf_salt) +
             R"(,"mk_nonce":)" + bytes_json(nonce) + R"(,"wrapped_mk":)" + bytes_json(wrapped) +
             R"(,"created_at":1700000000})");
  write_bytes(usb() / "ferrolanth.key", "ZRK1" + key_chars(secret));
  auto opened = open("hand");
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(std::ranges::equal(opened->view(), master));
}

TEST_F(Vault, CreationRefusesAnExistingVaultAndTouchesNothing) {
  fs::create_directories(vault());
  write_bytes(vault() / "vault.header", "anything");
  // An existing vault.header, whatever it holds, stops creation before any subfolder or the key
  // folder is made.
  EXPECT_EQ(create_vault_with_costs(vault(), usb(), "pw", kCheap), std::unexpected(VaultError::AlreadyExists));
  EXPECT_EQ(read_bytes(vault() / "vault.header"), "anything");
  EXPECT_FALSE(fs::exists(vault() / "objects"));
  EXPECT_FALSE(fs::exists(usb()));
}

TEST_F(Vault, CreationRefusesAKeyFolderThatHoldsAKeyBeforeWritingAnything) {
  fs::create_directories(usb());
  write_bytes(usb() / "ferrolanth.key", "the only key of another vault");
  // An existing key file is refused before the vault folder is made, so the only key of another
  // vault is never overwritten.
  EXPECT_EQ(create_vault_with_costs(vault(), usb(), "pw", kCheap), std::unexpected(VaultError::KeyFileExists));
  EXPECT_EQ(display_text(VaultError::KeyFileExists), "une clé existe déjà dans ce dossier");
  EXPECT_EQ(read_bytes(usb() / "ferrolanth.key"), "the only key of another vault");
  EXPECT_FALSE(fs::exists(vault()));
}

TEST_F(Vault, CreationKeepsOtherFilesOfTheFolder) {
  fs::create_directories(vault() / "objects");
  write_bytes(vault() / "notes.txt", "keep me");
  write_bytes(vault() / "objects" / "old", "me too");
  // Creation works in a folder that already holds files and an objects folder, and leaves them as
  // they were.
  create();
  EXPECT_EQ(read_bytes(vault() / "notes.txt"), "keep me");
  EXPECT_EQ(read_bytes(vault() / "objects" / "old"), "me too");
  EXPECT_TRUE(open().has_value());
}

TEST_F(Vault, CreationFailuresLeaveNoVault) {
  write_bytes(dir_ / "file", "x");
  // A path under a regular file cannot become a folder, which gives Io.
  EXPECT_EQ(create_vault_with_costs(dir_ / "file" / "vault", usb(), "pw", kCheap), std::unexpected(VaultError::Io));
  EXPECT_EQ(create_vault_with_costs(vault(), dir_ / "file" / "usb", "pw", kCheap), std::unexpected(VaultError::Io));
  EXPECT_FALSE(vault_exists(vault()));
  // The second call made the vault's subfolders before failing on the key folder. With no header,
  // the vault still does not count as existing.
  EXPECT_TRUE(fs::is_directory(vault() / "trash")) << "folders made before the failure stay";
  // An Argon2id parallelism of 0 is refused as BadCredentials before the key folder is made. The
  // leftover folders do not block the creation that follows.
  EXPECT_EQ(create_vault_with_costs(vault(), usb(), "pw", {64, 0, 1}), std::unexpected(VaultError::BadCredentials));
  EXPECT_FALSE(fs::exists(usb()));
  create();  // and creation can be tried again
}

TEST_F(Vault, WrongPasswordOrSecretAreBadCredentials) {
  create();
  EXPECT_EQ(open("mot de passf"), std::unexpected(VaultError::BadCredentials));
  // A key file from new_key_file passes the format checks but holds another secret, so it is
  // BadCredentials, not BadKeyFile.
  write_bytes(usb() / "ferrolanth.key", new_key_file());
  EXPECT_EQ(open(), std::unexpected(VaultError::BadCredentials));
}

TEST_F(Vault, MalformedKeyFilesAreBadKeyFile) {
  create();
  const std::string key = read_bytes(usb() / "ferrolanth.key");
  // A 35-byte file, a 37-byte file and a different four-byte tag are each BadKeyFile, as are a
  // missing file and a missing folder.
  const std::string cases[] = {key.substr(0, 35), key + "x", "ZRK2" + key.substr(4)};
  for (const std::string& content : cases) {
    write_bytes(usb() / "ferrolanth.key", content);
    EXPECT_EQ(open(), std::unexpected(VaultError::BadKeyFile)) << content.size();
  }
  fs::remove(usb() / "ferrolanth.key");
  EXPECT_EQ(open(), std::unexpected(VaultError::BadKeyFile));
  EXPECT_EQ(open_vault(vault(), dir_ / "nowhere", "pw"), std::unexpected(VaultError::BadKeyFile));
}

TEST_F(Vault, MissingHeaderIsNotFoundWhateverTheKeyFolderHolds) {
  EXPECT_EQ(open(), std::unexpected(VaultError::NotFound));
  create();
  fs::remove(usb() / "ferrolanth.key");
  fs::remove(vault() / "vault.header");
  EXPECT_EQ(open(), std::unexpected(VaultError::NotFound));
  fs::create_directory(vault() / "vault.header");
  // vault_exists counts such a folder, yet opening still reports NotFound.
  EXPECT_EQ(open(), std::unexpected(VaultError::NotFound)) << "a folder named vault.header";
}

// The key file is removed first, so a case that reached it would report BadKeyFile; CorruptHeader
// shows the header is checked first. The last case adds kMaxVaultHeaderSize spaces, which takes
// the file past the size limit whatever the header's own length.
TEST_F(Vault, CorruptHeadersAreRefusedBeforeTheKeyFileIsRead) {
  create();
  const std::string good = header_text();
  fs::remove(usb() / "ferrolanth.key");
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),
      replaced(good.substr(good.find(",\"created_at\"")), "}"),
      replaced("{\"version\":1,", "{\"version\":1,\"version\":1,"),
      replaced("\"hkdf_salt\":[", "\"hkdf_salt\":[256,"),
      good + "x",
      "\xef\xbb\xbf" + good,
      good + std::string(kMaxVaultHeaderSize, ' '),
  };
  for (const std::string& text : cases) {
    set_header(text);
    EXPECT_EQ(open(), std::unexpected(VaultError::CorruptHeader)) << text.substr(0, 100);
  }
}

TEST_F(Vault, OtherHeaderFormsOpenNormally) {
  create();
  const VaultHeader h = parse_vault_header(header_text()).value();
  const std::string good = header_text();
  const std::string array_form = "[1," + bytes_json(h.argon2_salt) + ",64,1,1," + bytes_json(h.hkdf_salt) + "," +
                                 bytes_json(h.mk_nonce) + "," + bytes_json(h.wrapped_mk) + ",0]";
  const std::string reversed = "{\"created_at\":0,\"wrapped_mk\":" + bytes_json(h.wrapped_mk) +
                               ",\"mk_nonce\":" + bytes_json(h.mk_nonce) + ",\"hkdf_salt\":" + bytes_json(h.hkdf_salt) +
                               ",\"argon2_p_cost\":1,\"argon2_t_cost\":1,\"argon2_m_cost\":64,\"argon2_salt\":" +
                               bytes_json(h.argon2_salt) + ",\"version\":1}";
  // Unknown keys, reversed keys, the array form and version 2 all open. Newline padding to exactly
  // kMaxVaultHeaderSize bytes also opens, so the size limit includes its bound.
  const std::string cases[] = {
      replaced("{", R"({"comment":{"any":["json",1.5,null,true]},)"),
      reversed,
      array_form,
      replaced("{\"version\":1,", "{\"version\":2,"),
      good + std::string(kMaxVaultHeaderSize - good.size(), '\n'),
  };
  for (const std::string& text : cases) {
    set_header(text);
    EXPECT_TRUE(open().has_value()) << text.substr(0, 200);
  }
}

TEST_F(Vault, HeaderValuesTheDerivationRefusesAreBadCredentials) {
  create();
  // Each of these still parses but is refused by the derivation or the unwrap. The cases are a
  // parallelism of 0, a 4-byte Argon2id salt with the real one moved to an unknown key, oversized
  // costs, and a 25-byte nonce.
  const std::string cases[] = {
      replaced("\"argon2_p_cost\":1", "\"argon2_p_cost\":0"),
      replaced("\"argon2_salt\":[", "\"argon2_salt\":[1,2,3,4],\"ignored\":["),
      // A tampered header must neither allocate 4 TiB nor run for days: refused at once.
      replaced("\"argon2_m_cost\":64", "\"argon2_m_cost\":4294967295"),
      replaced("\"argon2_t_cost\":1", "\"argon2_t_cost\":4294967295"),
      replaced("\"argon2_m_cost\":64,\"argon2_t_cost\":1", "\"argon2_m_cost\":4194304,\"argon2_t_cost\":64"),
      replaced("\"mk_nonce\":[", "\"mk_nonce\":[1,"),
  };
  for (const std::string& text : cases) {
    set_header(text);
    EXPECT_EQ(open(), std::unexpected(VaultError::BadCredentials)) << text.substr(0, 200);
  }
}

TEST_F(Vault, FlippedHeaderBitsNeverCrash) {
  create();
  const std::string good = header_text();
  const VaultHeader original = parse_vault_header(good).value();
  // One bit of every byte, a different one from byte to byte: each opening runs a derivation.
  for (std::size_t byte = 0; byte < good.size(); ++byte) {
    // Byte 9, for example, gives 9 * 8 + 1 = 73.
    const std::size_t bit = byte * 8 + byte % 8;
    const std::string flipped = test::flip_bit(good, bit);
    set_header(flipped);
    auto opened = open();
    if (opened) {
      // Only a change the key derivation never sees (version, created_at) may still open.
      VaultHeader parsed = parse_vault_header(flipped).value();
      // Copying back the two fields the derivation ignores leaves any other change visible in the
      // comparison.
      parsed.version = original.version;
      parsed.created_at = original.created_at;
      EXPECT_EQ(parsed, original) << bit;
    } else {
      EXPECT_TRUE(opened.error() == VaultError::CorruptHeader || opened.error() == VaultError::BadCredentials) << bit;
    }
  }
}

// A header is looked for only by name. An empty file or a folder counts, a link counts while its
// target exists, and a dangling link does not.
TEST(VaultExists, FollowsLinksAndCountsAFolder) {
  TempDir dir;
  EXPECT_FALSE(vault_exists(dir.path()));
  EXPECT_FALSE(vault_exists(dir / "missing"));
  write_bytes(dir / "vault.header", "");
  EXPECT_TRUE(vault_exists(dir.path()));

  TempDir other;
  fs::create_directory(other / "vault.header");
  EXPECT_TRUE(vault_exists(other.path()));

  TempDir linked;
  fs::create_symlink(dir / "vault.header", linked / "vault.header");
  EXPECT_TRUE(vault_exists(linked.path()));
  fs::remove(dir / "vault.header");
  EXPECT_FALSE(vault_exists(linked.path())) << "a dangling link";
}

// Each VaultError kind has its own French message for display.
TEST(VaultErrorText, IsTheFrenchTextOfEachKind) {
  const std::pair<VaultError, std::string_view> texts[] = {
      {VaultError::AlreadyExists, "le coffre existe déjà à cet emplacement"},
      {VaultError::NotFound, "aucun coffre trouvé à cet emplacement"},
      {VaultError::BadKeyFile, "clé USB introuvable ou invalide"},
      {VaultError::BadCredentials, "mot de passe ou clé USB incorrect"},
      {VaultError::Io, "erreur disque"},
      {VaultError::CorruptHeader, "en-tête de coffre corrompu"},
      {VaultError::KeyFileExists, "une clé existe déjà dans ce dossier"},
  };
  for (auto [error, text] : texts) {
    EXPECT_EQ(display_text(error), text);
  }
}

}  // namespace
}  // namespace ferrolanth
