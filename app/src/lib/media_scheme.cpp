#include "lib/media_scheme.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/clock.hpp"
#include "common/fatal.hpp"
#include "common/posix_file.hpp"
#include "crypto/crypto.hpp"
#include "lib/app_state.hpp"
#include "lib/parse_range.hpp"
#include "storage/chunked_file.hpp"
#include "storage/paths.hpp"

namespace ferrolanth {
namespace {

// A sealed thumbnail is a JPEG of at most 400 pixels a side; anything this large is not one.
constexpr std::size_t kMaxThumbnailFile = 64u * 1024 * 1024;

struct MediaPaths {
  std::string object_path;
  std::optional<std::string> thumbnail_path;
  std::string mime;
};

std::optional<MediaPaths> find_active_media(Database& db, const std::string& media_id) {
  // Kept compiled: a gallery asks this once per tile drawn, with no change of the catalogue between.
  auto query = db.query("SELECT object_path, thumbnail_path, mime FROM media WHERE id = ?1 AND deleted_at IS NULL",
                        {media_id}, StatementReuse::keep);
  if (!query) return std::nullopt;
  auto row = query->next();
  if (!row || !*row) return std::nullopt;
  auto object_path = query->text(0);
  auto thumbnail_path = query->optional_text(1);
  auto mime = query->text(2);
  if (!object_path || !thumbnail_path || !mime) return std::nullopt;
  return MediaPaths{std::move(*object_path), std::move(*thumbnail_path), std::move(*mime)};
}

// Every byte a tab or visible ASCII: anything else in a Range value is ignored, not parsed.
bool plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

MediaResponse serve_thumbnail(KeyView master_key, const std::filesystem::path& vault_dir,
                              const std::string& thumbnail_path) {
  auto path = safe_join(vault_dir / "thumbnails", thumbnail_path);
  if (!path) return text_response(500, "chemin invalide");
  auto sealed = read_file_prefix(*path, kMaxThumbnailFile + 1);
  if (!sealed || sealed->size() > kMaxThumbnailFile) return text_response(500, "fichier illisible");
  const Key32 key = derive_subkey(master_key, kLabelThumbnails);
  auto jpeg = open_blob(key, *sealed);
  if (!jpeg) return text_response(500, "déchiffrement échoué");
  MediaResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", "image/jpeg"},
                      {"Content-Length", std::to_string(jpeg->size())},
                      {"Cache-Control", "no-store"}};
  response.body = std::move(*jpeg);
  return response;
}

// The end of the chunk that holds byte `offset`: pieces of a body end there, so that each is
// decrypted from one chunk.
std::uint64_t chunk_end(std::uint64_t offset) { return (offset / kChunkSize + 1) * kChunkSize; }

// The rest of a stream answer after its first piece, decrypted one chunk at a time as the
// connection drains. It keeps its own copy of the media key, wiped when the answer ends, and ends
// short at the first piece after a lock, also when an unlock has followed it: an answer may last as
// long as its media plays, and a lock must not leave the key, or decrypted bytes, going out behind
// it. So a stream belongs to the session it was opened in, not to whichever vault is open now.
//
// The piece after the one being handed out is decrypted ahead on a thread of its own, so that
// decryption overlaps the sending of the piece before it and the listener's thread, which serves
// every connection in turn, mostly finds a piece ready. At most one piece is ahead: the answer
// still holds about two chunks whatever its length, and a player that stops reading costs one
// decryption.
class ChunkStream : public BodyStream {
 public:
  ChunkStream(AppState& state, std::uint64_t session, KeyView key, std::filesystem::path path, std::uint64_t from,
              std::uint64_t end)
      : state_(state), session_(session), key_(key), path_(std::move(path)), next_(from), end_(end) {
    read_ahead();
  }

  std::expected<std::string, BodyFailure> next() override {
    if (next_ >= end_) return std::string();
    // The key's presence as well: a lock wipes it before the session's number changes.
    if (!state_.master_key.lock()->has_value() || state_.session.load() != session_)
      return std::unexpected(BodyFailure{});
    const std::uint64_t piece_end = std::min(end_, chunk_end(next_));
    auto piece = ahead_.valid() ? ahead_.get() : decrypt_piece(next_, piece_end);
    // A file that now ends sooner than its header said at the start is a failure too.
    if (!piece || piece->size() != piece_end - next_) return std::unexpected(BodyFailure{});
    next_ = piece_end;
    read_ahead();
    return std::move(*piece);
  }

 private:
  using Piece = std::expected<std::string, StorageError>;

  Piece decrypt_piece(std::uint64_t from, std::uint64_t to) const { return decrypt_range(key_, path_, from, to); }

  // Starts decrypting the piece at `next_`, if any. Without a thread to do it, next() decrypts it
  // itself, as it would have without read-ahead.
  void read_ahead() {
    if (next_ >= end_) return;
    const std::uint64_t from = next_;
    const std::uint64_t to = std::min(end_, chunk_end(from));
    try {
      ahead_ = std::async(std::launch::async, [this, from, to] { return decrypt_piece(from, to); });
    } catch (const std::system_error&) {
      ahead_ = {};
    }
  }

  AppState& state_;
  const std::uint64_t session_;
  KeyBytes key_;
  std::filesystem::path path_;
  std::uint64_t next_;
  std::uint64_t end_;
  // Last, so that it goes first: its destructor waits for the decryption that reads the members above.
  std::future<Piece> ahead_;
};

MediaResponse serve_stream(AppState& state, std::uint64_t session, KeyView master_key,
                           const std::filesystem::path& vault_dir, const MediaPaths& media,
                           const std::optional<std::string>& range_header) {
  auto path = safe_join(vault_dir / "objects", media.object_path);
  if (!path) return text_response(500, "chemin invalide");
  auto total = encrypted_plaintext_len(*path);
  if (!total) return text_response(500, "fichier illisible");

  int status = 200;
  ByteRange range{0, *total};
  if (range_header && plain_header_value(*range_header)) {
    if (auto asked = parse_range(*range_header, *total)) {
      status = 206;
      range = *asked;
    }
  }

  // The body goes out a chunk at a time: the first piece is decrypted here, so that its failure
  // still answers 500, and the others as the connection drains.
  const std::uint64_t length = range.end > range.start ? range.end - range.start : 0;
  const std::uint64_t first_end = std::min(range.end, chunk_end(range.start));
  const Key32 key = derive_subkey(master_key, kLabelMedia);
  auto body = decrypt_range(key, *path, range.start, first_end);
  if (!body) return text_response(500, "déchiffrement échoué");
  MediaResponse response;
  response.status = status;
  response.headers = {{"Accept-Ranges", "bytes"},
                      {"Content-Length", std::to_string(length)},
                      {"Content-Type", media.mime},
                      {"Cache-Control", "no-store"}};
  if (status == 206) {
    const std::uint64_t last = range.end == 0 ? 0 : range.end - 1;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                       std::to_string(last) + "/" + std::to_string(*total));
  }
  if (length > body->size())
    response.rest =
        std::make_unique<ChunkStream>(state, session, key, *path, range.start + body->size(), range.start + length);
  response.body = std::move(*body);
  return response;
}

}  // namespace

MediaResponse text_response(int status, std::string_view text) {
  MediaResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  response.body = std::string(text);
  return response;
}

MediaResponse handle_media_request(AppHandle& app, const MediaRequest& request, const UnixClock& now) {
  AppState* state = app.state().try_get<AppState>();
  if (state == nullptr) fatal("state not managed: AppState");

  // "/kind/token": the path without its query, leading slashes skipped, split at the first slash.
  std::string_view path = request.path;
  path = path.substr(0, path.find('?'));
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  const std::size_t slash = path.find('/');
  const std::string_view kind = path.substr(0, slash);
  if ((kind != "thumb" && kind != "stream") || slash == std::string_view::npos || slash + 1 == path.size())
    return text_response(400, "requête invalide");
  const std::string_view token = path.substr(slash + 1);

  const std::int64_t checked_at = now();
  std::optional<std::string> media_id;
  {
    auto tokens = state->media_tokens.lock();
    purge_expired_tokens(*tokens, checked_at);
    media_id = resolve_media_token(*tokens, token, checked_at);
  }
  if (!media_id) return text_response(403, "token invalide ou expiré");

  // Before the key, so that the key is of this session or a later one (then the stream ends early).
  const std::uint64_t session = state->session.load();
  std::optional<KeyBytes> master_key;
  {
    auto key = state->master_key.lock();
    if (!*key) return text_response(403, "coffre verrouillé");
    master_key = **key;
  }
  std::filesystem::path vault_dir;
  {
    auto dir = state->vault_dir.lock();
    if (!*dir) return text_response(403, "coffre verrouillé");
    vault_dir = **dir;
  }
  std::optional<MediaPaths> media;
  {
    auto db = state->db.lock();
    if (!*db) return text_response(403, "coffre verrouillé");
    media = find_active_media(**db, *media_id);
  }
  if (!media) return text_response(404, "média introuvable");

  if (kind == "thumb") {
    if (!media->thumbnail_path) return text_response(404, "pas de miniature");
    return serve_thumbnail(*master_key, vault_dir, *media->thumbnail_path);
  }
  return serve_stream(*state, session, *master_key, vault_dir, *media, request.range);
}

MediaResponse handle_media_request(AppHandle& app, const MediaRequest& request) {
  return handle_media_request(app, request, unix_now);
}

}  // namespace ferrolanth
