/*
 * Answers the framework's own calls in place of a plugin. The "app" commands read their text from
 * the context, and the "event" commands check their JSON arguments before adding or removing a
 * listener. Every path ends in exactly one answer through `pending`: either a JSON text, or an
 * error text in the framework's invalid-arguments or not-found form.
 */
#include "shell/core_calls.hpp"

#include <nlohmann/json.hpp>

#include "shell/json_dump.hpp"

namespace ferrolanth {

using Json = nlohmann::json;

bool is_core_call(const PluginCommand& call) { return call.plugin == "event" || call.plugin == "app"; }

// Event names follow the same character rule as window labels, so an empty name is refused as
// well.
bool is_event_name(std::string_view name) { return is_window_label(name); }

void answer_core_call(const PluginCommand& pc, const std::string& payload, const AppContext& context,
                      EventListeners& listeners, PendingReply& pending) {
  const std::string name = "plugin:" + pc.plugin + "|" + pc.command;
  const auto invalid = [&](std::string_view key, std::string_view problem) {
    pending.answer(std::unexpected("invalid args `" + std::string(key) + "` for command `" + name + "`: " +
                                   std::string(problem)));
  };
  if (pc.plugin == "app") {
    if (pc.command == "name") return pending.answer(json_string(context.product_name));
    if (pc.command == "version") return pending.answer(json_string(context.version_text));
    if (pc.command == "identifier") return pending.answer(json_string(context.identifier));
    return pending.answer(std::unexpected(not_found_text(name)));
  }
  if (pc.command != "listen" && pc.command != "unlisten") return pending.answer(std::unexpected(not_found_text(name)));
  // Parsing without exceptions turns malformed JSON into a discarded value, which is not an object
  // and so fails the next check.
  Json args = Json::parse(payload, nullptr, false);
  if (!args.is_object()) return invalid("event", "expected an object");
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) return invalid("event", "expected a string");
  if (!is_event_name(event->get<std::string>()))
    return invalid("event", "event names may hold only letters, digits and - / : _");
  // "listen" carries its id as "handler" and "unlisten" as "eventId". A negative or fractional
  // number fails the unsigned check.
  const char* id_key = pc.command == "listen" ? "handler" : "eventId";
  auto id = args.find(id_key);
  if (id == args.end() || !id->is_number_unsigned()) return invalid(id_key, "expected an unsigned integer");
  if (pc.command == "listen") {
    listeners.add(event->get<std::string>(), id->get<std::uint64_t>());
    // The answer is the id as the page sent it, e.g. {"event":"x","handler":7} answers 7.
    return pending.answer(id->dump());
  }
  listeners.remove(event->get<std::string>(), id->get<std::uint64_t>());
  pending.answer("null");
}

}  // namespace ferrolanth
