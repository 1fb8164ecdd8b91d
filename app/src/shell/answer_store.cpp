/*
 * Implements the held-answer store as one mutex over a map keyed by id, with transparent
 * comparison so that take can search with a string_view. serve_answer_request checks the request's
 * view and origin before it takes anything.
 */
#include "shell/answer_store.hpp"

#include <algorithm>
#include <utility>

#include "common/hex.hpp"
#include "crypto/crypto.hpp"

namespace ferrolanth {

namespace {

constexpr std::size_t kIdBytes = 16;

// An id is exactly 32 lowercase hexadecimal digits, the form that new_answer_id produces;
// uppercase digits or any other length are not ids.
bool is_id(std::string_view text) {
  return text.size() == 2 * kIdBytes &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::string_view> answer_id_of_path(std::string_view path) {
  if (!path.starts_with(kAnswerPathPrefix)) return std::nullopt;
  path.remove_prefix(kAnswerPathPrefix.size());
  if (!is_id(path)) return std::nullopt;
  return path;
}

std::string new_answer_id() { return to_hex(random_bytes(kIdBytes)); }

std::string AnswerStore::keep(Owner owner, std::string text, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::string id;
  // 128 random bits do not repeat in practice; the loop only makes a repeat harmless.
  do id = new_answer_id();
  while (held_.contains(id));
  held_.emplace(id, Held{owner, now + lifetime_, std::move(text)});
  return id;
}

std::optional<std::string> AnswerStore::take(Owner owner, std::string_view id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(id);
  // An id held for another owner is not extracted, so it stays held for its own view.
  if (it == held_.end() || it->second.owner != owner) return std::nullopt;
  // Extracted before the deadline check, so an expired answer is removed by this read as well as
  // refused.
  auto node = held_.extract(it);
  // An answer kept at time t with lifetime L is refused from t + L on, the deadline itself
  // included.
  if (node.mapped().deadline <= now) return std::nullopt;
  return std::move(node.mapped().text);
}

void AnswerStore::forget_expired(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::erase_if(held_, [now](const auto& entry) { return entry.second.deadline <= now; });
}

void AnswerStore::forget_owner(Owner owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(held_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

void AnswerStore::clear() {
  // The texts are released outside the lock: freeing tens of megabytes need not hold up a keep.
  std::map<std::string, Held, std::less<>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(held_);
  }
}

std::size_t AnswerStore::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

AnswerResponse serve_answer_request(AnswerStore& store, const AnswerRequest& request, std::string_view own_origin,
                                    AnswerStore::Clock::time_point now) {
  // Refused before take, so a forbidden request does not consume the answer; a request without an
  // Origin header passes the origin test.
  if (!request.view_shows_own_page || (request.origin && *request.origin != own_origin)) return {403, "forbidden"};
  std::optional<std::string> text = store.take(request.view, request.id, now);
  if (!text) return {404, "not found"};
  return {200, std::move(*text)};
}

}  // namespace ferrolanth
