// shell/answer_store.hpp
// Large call answers held in memory for the page that asked. The script-message reply carries a
// string of tens of megabytes into the page slowly: so the reply to such a call only names its
// answer by an id. A page whose web process has the program's extension gets the answer beside the
// reply; any other reads it once through the page's own scheme (answer_path), from this store. An
// answer lives only here, in the program's memory: it is handed over once and forgotten, and
// forgotten unread after its lifetime, when its page goes and when every held answer is dropped
// (at a lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolanth {

// Answers of this many bytes or more go to the page beside the reply or through its scheme;
// smaller ones travel in the reply, where a resource load would cost more than it saves.
inline constexpr std::size_t kHeldAnswerMinBytes = 256 * 1024;

// Where the page's scheme serves held answers: this prefix and the id.
inline constexpr std::string_view kAnswerPathPrefix = "/answer/";

// The id of an answer as the path of the page's scheme names it, or none for another path.
std::optional<std::string_view> answer_id_of_path(std::string_view path);

// A new id for an answer: 128 random bits from the crypto module's random source, in hexadecimal.
std::string new_answer_id();

// The answers held for the pages, each under an unguessable id (128 random bits from the crypto
// module's random source, in hexadecimal) and for one web view, its owner. Thread-safe: answers
// may be kept from any thread; they are taken and forgotten on the main thread.
class AnswerStore {
 public:
  using Clock = std::chrono::steady_clock;
  // The web view that the answer is for; only compared, never dereferenced.
  using Owner = const void*;

  explicit AnswerStore(Clock::duration lifetime) : lifetime_(lifetime) {}
  AnswerStore(const AnswerStore&) = delete;
  AnswerStore& operator=(const AnswerStore&) = delete;

  Clock::duration lifetime() const { return lifetime_; }

  // Holds `text` for `owner` until `now` + lifetime and answers its new id. The text is moved in,
  // not copied.
  std::string keep(Owner owner, std::string text, Clock::time_point now);

  // The answer under `id` when it is held for `owner` and its lifetime has not ended. A held
  // answer is handed over once: it is no longer held afterwards. An id held for another owner is
  // left as it is and answers none, as an id that is not held does.
  std::optional<std::string> take(Owner owner, std::string_view id, Clock::time_point now);

  // Forgets the answers whose lifetime ended by `now`; those of `owner`; all of them.
  void forget_expired(Clock::time_point now);
  void forget_owner(Owner owner);
  void clear();

  std::size_t size() const;

 private:
  struct Held {
    Owner owner;
    Clock::time_point deadline;
    std::string text;
  };

  const Clock::duration lifetime_;
  mutable std::mutex mutex_;
  std::map<std::string, Held, std::less<>> held_;
};

// A request of the page's scheme for a held answer, as the shell sees it.
struct AnswerRequest {
  AnswerStore::Owner view;                       // the web view that sent it
  bool view_shows_own_page;                      // that view shows a page of the application's origin
  std::optional<std::string_view> origin;        // its Origin header, when it has one
  std::string_view id;
};

struct AnswerResponse {
  int status;        // 200 with the answer; 403 refused; 404 nothing held under the id for the view
  std::string body;  // the answer's JSON text, or a short plain text
};

// Hands the answer over to the application's own page: a request of a view that shows another
// page, or that names another origin (an opaque one included: a sandboxed frame's "null"), is
// refused and leaves the answer held. Otherwise the answer is taken (answered once).
AnswerResponse serve_answer_request(AnswerStore& store, const AnswerRequest& request, std::string_view own_origin,
                                    AnswerStore::Clock::time_point now);

}  // namespace ferrolanth
