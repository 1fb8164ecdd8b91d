// shell/page_extension/messages.hpp
// The names of the user messages between the program and its web process extension
// (page_extension.cpp says what each carries).
#pragma once

namespace ferrolanth::page_extension {

// From the extension, when a page is created: it is there to take large answers.
inline constexpr const char* kReadyMessage = "ferrolanth-extension-ready";
// To the extension: one large answer, (s id, h file).
inline constexpr const char* kAnswerMessage = "ferrolanth-answer";

}  // namespace ferrolanth::page_extension
