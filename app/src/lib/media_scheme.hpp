// lib/media_scheme.hpp
// The handler of the `media` URL scheme: "/thumb/<token>" answers the decrypted JPEG thumbnail of
// the token's media, "/stream/<token>" its decrypted content, whole or one byte range. Only the
// path and the Range header of a request are read; every method is answered alike.
//
// Checks run in this order, each failure answered with text_response and nothing else done:
//   400 "requête invalide"          the path is not "thumb" or "stream", "/", a non-empty token
//   403 "token invalide ou expiré"  the token is unknown or expired (expired tokens are purged first)
//   403 "coffre verrouillé"         no master key, vault folder or database
//   404 "média introuvable"         no active media has the token's id, or the lookup failed
//   404 "pas de miniature"          a thumbnail is asked of a media without one
//   500 "chemin invalide"           the stored relative path is refused by safe_join
//   500 "fichier illisible"         the thumbnail file, or the object's header, cannot be read
//   500 "déchiffrement échoué"      the thumbnail does not open, or the range does not decrypt
// Successful answers carry "Cache-Control: no-store", so decrypted media never reach a disk cache.
// A stream answer gives everything it is asked: the whole media without Range (200), the whole
// range with one (206), open-ended or not. Its body holds the part of the first chunk, and `rest`
// hands out the others one at a time as they are sent, each decrypted on a thread of its own
// while the one before goes out, so that an answer of any length holds about two chunks in
// memory. A stream whose later chunk fails once its answer has started cannot turn
// into a 500: its body ends early instead (BodyStream), and the shell closes the connection. So
// does a stream at its first piece after a lock, which then wipes its key: a stream belongs to the
// session (AppState's session number) it was opened in, and an unlock that follows the lock at
// once opens another.
// `rest` refers to the handle's AppState, which outlives it.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/media_http.hpp"
#include "lib/media_tokens.hpp"

namespace ferrolanth {

// A response with `status`, the single header Content-Type "text/plain; charset=utf-8" and the
// UTF-8 bytes of `text` as body.
[[nodiscard]] MediaResponse text_response(int status, std::string_view text);

// Answers one request of the scheme; never fails (errors are HTTP statuses with a French text).
// Safe on any thread, beside commands and locks: finds AppState through the handle (its absence
// ends the process) and shares nothing else. Takes media_tokens, master_key, vault_dir and db one
// after the other, each released before the next; files are read and decrypted with no mutex
// held. `now` gives the time tokens are checked at.
[[nodiscard]] MediaResponse handle_media_request(AppHandle& app, const MediaRequest& request);
[[nodiscard]] MediaResponse handle_media_request(AppHandle& app, const MediaRequest& request, const UnixClock& now);

}  // namespace ferrolanth
