#include "json/reader.hpp"

#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/describe.hpp"
#include "json/event_parser.hpp"

// The events of a parser (our own event parser, or nlohmann's SAX parser when a syntax error needs
// wording) are turned into records here, and every refusal gets the message and the position that
// reader.hpp gives it: the line (1-based) and the number of bytes of that line that had been read
// when the reader stopped.

namespace ferrolanth::json {
namespace {

// The containers a document may open at once: the 128th is refused.
constexpr std::size_t kDepthLimit = 128;

// An input iterator over the text that publishes how far the lexer has read, so that each SAX
// event can be placed in the text (nlohmann gives positions only to its error callback).
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    *cursor_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** cursor_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What a value is read into.
enum class SlotKind : std::uint8_t { Field, Record, Byte, Skip };

struct Slot {
  SlotKind kind;
  const FieldSpec* field = nullptr;  // Field
  const RecordSpec* record = nullptr;  // Record
  void* target = nullptr;            // the record that holds the field, or the record to fill
};

enum class FrameKind : std::uint8_t { ObjectRecord, ArrayRecord, List, Bytes, Skip };

// Where the parser stands inside the innermost open container, for wording syntax errors.
enum class Phase : std::uint8_t { Start, AfterKey, AfterValue };

struct Frame {
  FrameKind kind;
  bool is_object;  // the JSON container is an object (else an array)
  Phase phase = Phase::Start;
  const RecordSpec* record = nullptr;  // ObjectRecord, ArrayRecord; List: the element
  const FieldSpec* field = nullptr;    // List, Bytes: the field being filled
  void* target = nullptr;              // the record being filled, or the record holding the field
  std::uint64_t seen = 0;              // ObjectRecord: fields whose key was read
  std::size_t index = 0;               // ArrayRecord: values read
  const FieldSpec* pending = nullptr;  // ObjectRecord: the field of the last key; null skips
  std::size_t next_key = 0;            // ObjectRecord: where the key lookup starts (after the last match)
  std::string bytes;                   // Bytes: collected so far
};

class Handler {
 public:
  using json = nlohmann::json;

  Handler(std::string_view text, const RecordSpec* top, void* top_target, const char* const* cursor)
      : text_(text), top_(top), top_target_(top_target), cursor_(cursor) {}

  // SAX interface.
  bool null() { return scalar(Scalar::Null); }
  bool boolean(bool v) {
    bool_ = v;
    return scalar(Scalar::Bool);
  }
  bool number_integer(json::number_integer_t v) {
    // Only "-0" arrives here without being negative: it is the integer 0, in every integer field.
    if (v >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(v));
    int_ = v;
    return scalar(Scalar::Int);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    uint_ = v;
    return scalar(Scalar::UInt);
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    float_ = v;
    return scalar(Scalar::Float);
  }
  bool string(json::string_t& v) {
    string_ = &v;
    return scalar(Scalar::String);
  }
  bool binary(json::binary_t&) { return false; }  // never produced by the JSON lexer
  bool start_object(std::size_t) { return start(true); }
  bool start_array(std::size_t) { return start(false); }
  bool key(json::string_t& k);
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex);

  bool done() const { return done_; }
  std::size_t value_end() const { return prev_end_; }
  const std::optional<ReadError>& error() const { return error_; }

  // Refuses at byte offset `index` of the text: the position is where reading stopped there.
  bool fail(std::string message, std::size_t index);

 private:
  enum class Scalar : std::uint8_t { Null, Bool, Int, UInt, Float, String };

  std::size_t consumed() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }
  // The offset just after the current scalar. The lexer reads one character past a number to see
  // where it ends, so a number's end is found again from its start by the JSON grammar.
  std::size_t scalar_end(Scalar s, std::size_t start) const {
    if (s != Scalar::Int && s != Scalar::UInt && s != Scalar::Float) return consumed();
    std::size_t i = start;
    auto digits = [&] {
      while (i < text_.size() && is_digit(text_[i])) ++i;
    };
    if (i < text_.size() && text_[i] == '-') ++i;
    if (i < text_.size() && text_[i] == '0') {
      ++i;
    } else {
      digits();
    }
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      digits();
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      digits();
    }
    return i;
  }
  // The offset of the token after the previous one: past white space and one separator.
  std::size_t token_start() const;

  Slot next_slot(std::size_t value_start, bool& ok);
  bool scalar(Scalar s);
  bool start(bool is_object);
  bool end();
  void value_done() {
    if (frames_.empty()) {
      done_ = true;
    } else {
      frames_.back().phase = Phase::AfterValue;
    }
  }
  std::string found(Scalar s) const;
  bool store(const FieldSpec& f, void* target, Scalar s, std::size_t end);
  bool store_byte(Frame& frame, Scalar s, std::size_t end);
  std::string syntax_message(const std::string& lexer_message, std::size_t& index) const;

  std::string_view text_;
  const RecordSpec* top_;  // null: only validate
  void* top_target_;
  const char* const* cursor_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::size_t prev_end_ = 0;  // offset just after the last token that had an event
  bool done_ = false;
  std::optional<ReadError> error_;

  bool bool_ = false;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  json::string_t* string_ = nullptr;
};

bool Handler::fail(std::string message, std::size_t index) {
  if (index > text_.size()) index = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  message += " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
  error_ = ReadError{std::move(message)};
  return false;
}

std::size_t Handler::token_start() const {
  std::size_t i = prev_end_;
  while (i < text_.size() && is_space(text_[i])) ++i;
  if (i < text_.size() && (text_[i] == ',' || text_[i] == ':') && !frames_.empty() &&
      frames_.back().phase != Phase::Start) {
    ++i;
    while (i < text_.size() && is_space(text_[i])) ++i;
  }
  return i;
}

std::string Handler::found(Scalar s) const {
  switch (s) {
    case Scalar::Null: return std::string(kFoundNull);
    case Scalar::Bool: return found_bool(bool_);
    case Scalar::Int: return found_signed(int_);
    case Scalar::UInt: return found_unsigned(uint_);
    case Scalar::Float: return found_float(float_);
    case Scalar::String: return found_string(*string_);
  }
  return {};
}

// Decides what the next value is read into, from the innermost open container.
Slot Handler::next_slot(std::size_t value_start, bool& ok) {
  ok = true;
  if (frames_.empty()) {
    if (top_ == nullptr) return Slot{SlotKind::Skip};
    return Slot{SlotKind::Record, nullptr, top_, top_target_};
  }
  Frame& f = frames_.back();
  switch (f.kind) {
    case FrameKind::Skip: return Slot{SlotKind::Skip};
    case FrameKind::Bytes: return Slot{SlotKind::Byte};
    case FrameKind::List: return Slot{SlotKind::Record, nullptr, f.record, f.field->append(f.target)};
    case FrameKind::ObjectRecord:
      if (f.pending == nullptr) return Slot{SlotKind::Skip};
      return Slot{SlotKind::Field, f.pending, nullptr, f.target};
    case FrameKind::ArrayRecord:
      if (f.index >= f.record->count) {
        ok = fail("trailing characters", value_start + 1);
        return Slot{SlotKind::Skip};
      }
      return Slot{SlotKind::Field, &f.record->fields[f.index++], nullptr, f.target};
  }
  return Slot{SlotKind::Skip};
}

bool Handler::store(const FieldSpec& f, void* target, Scalar s, std::size_t end) {
  auto wrong_type = [&](std::string_view expected) { return fail(invalid_type(found(s), expected), end); };
  switch (f.kind) {
    case FieldKind::Text:
    case FieldKind::OptionalText:
      if (s == Scalar::String) {
        f.set_string(target, std::move(*string_));
        return true;
      }
      if (s == Scalar::Null && f.kind == FieldKind::OptionalText) {
        f.set_none(target);
        return true;
      }
      return wrong_type(kExpectString);
    case FieldKind::I64:
    case FieldKind::OptionalI64:
      if (s == Scalar::Int) {
        f.set_int(target, int_);
        return true;
      }
      if (s == Scalar::UInt) {
        if (uint_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return fail(invalid_value(found(s), kExpectI64), end);
        f.set_int(target, static_cast<std::int64_t>(uint_));
        return true;
      }
      if (s == Scalar::Null && f.kind == FieldKind::OptionalI64) {
        f.set_none(target);
        return true;
      }
      return wrong_type(kExpectI64);
    case FieldKind::Bool:
      if (s == Scalar::Bool) {
        f.set_bool(target, bool_);
        return true;
      }
      return wrong_type(kExpectBool);
    case FieldKind::U32:
    case FieldKind::U64: {
      const std::string_view expected = f.kind == FieldKind::U32 ? kExpectU32 : kExpectU64;
      const std::uint64_t max =
          f.kind == FieldKind::U32 ? std::numeric_limits<std::uint32_t>::max() : std::numeric_limits<std::uint64_t>::max();
      if (s == Scalar::UInt && uint_ <= max) {
        f.set_uint(target, uint_);
        return true;
      }
      if (s == Scalar::UInt || s == Scalar::Int) return fail(invalid_value(found(s), expected), end);
      return wrong_type(expected);
    }
    case FieldKind::Bytes:
    case FieldKind::List: return wrong_type(kExpectSequence);
  }
  return wrong_type(kExpectString);
}

bool Handler::store_byte(Frame& frame, Scalar s, std::size_t end) {
  if (s == Scalar::UInt && uint_ <= 255) {
    frame.bytes.push_back(static_cast<char>(static_cast<unsigned char>(uint_)));
    return true;
  }
  if (s == Scalar::UInt || s == Scalar::Int) return fail(invalid_value(found(s), kExpectU8), end);
  return fail(invalid_type(found(s), kExpectU8), end);
}

bool Handler::scalar(Scalar s) {
  const std::size_t start = token_start();
  const std::size_t end = scalar_end(s, start);
  // The lexer ends a number before a digit only after a leading zero ("01").
  if (end < text_.size() && is_digit(text_[end])) return fail("invalid number", end + 1);
  bool ok = true;
  const Slot slot = next_slot(start, ok);
  if (!ok) return false;
  switch (slot.kind) {
    case SlotKind::Skip: break;
    case SlotKind::Byte:
      if (!store_byte(frames_.back(), s, end)) return false;
      break;
    case SlotKind::Field:
      if (!store(*slot.field, slot.target, s, end)) return false;
      break;
    case SlotKind::Record:
      return fail(invalid_type(found(s), "struct " + std::string(slot.record->name)), end);
  }
  prev_end_ = end;
  value_done();
  return true;
}

bool Handler::start(bool is_object) {
  const std::size_t end = consumed();  // just after the bracket
  const std::size_t bracket = end - 1;
  bool ok = true;
  const Slot slot = next_slot(bracket, ok);
  if (!ok) return false;
  Frame frame{FrameKind::Skip, is_object};
  std::string_view wrong;  // what the slot expected, when it takes no container of this kind
  switch (slot.kind) {
    case SlotKind::Skip: break;
    case SlotKind::Byte: wrong = kExpectU8; break;
    case SlotKind::Record:
      frame.kind = is_object ? FrameKind::ObjectRecord : FrameKind::ArrayRecord;
      frame.record = slot.record;
      frame.target = slot.target;
      break;
    case SlotKind::Field:
      switch (slot.field->kind) {
        case FieldKind::Text:
        case FieldKind::OptionalText: wrong = kExpectString; break;
        case FieldKind::I64:
        case FieldKind::OptionalI64: wrong = kExpectI64; break;
        case FieldKind::Bool: wrong = kExpectBool; break;
        case FieldKind::U32: wrong = kExpectU32; break;
        case FieldKind::U64: wrong = kExpectU64; break;
        case FieldKind::Bytes:
        case FieldKind::List:
          if (is_object) {
            wrong = kExpectSequence;
          } else {
            frame.kind = slot.field->kind == FieldKind::List ? FrameKind::List : FrameKind::Bytes;
            frame.field = slot.field;
            frame.record = &slot.field->element;
            frame.target = slot.target;
          }
          break;
      }
      break;
  }
  if (!wrong.empty()) {
    // Refused before the bracket: the bracket is looked at, not read, when the place takes no
    // container of this kind.
    return fail(invalid_type(is_object ? kFoundMap : kFoundSequence, wrong), bracket);
  }
  if (++depth_ >= kDepthLimit) return fail("recursion limit exceeded", end);
  prev_end_ = end;
  if (frame.kind == FrameKind::List && frame.field->begin != nullptr) frame.field->begin(frame.target);
  frames_.push_back(std::move(frame));
  return true;
}

bool Handler::key(json::string_t& k) {
  const std::size_t end = consumed();
  prev_end_ = end;
  Frame& f = frames_.back();
  f.phase = Phase::AfterKey;
  if (f.kind != FrameKind::ObjectRecord) return true;
  f.pending = nullptr;
  // Keys mostly come in field order, so the search starts after the last match and wraps around.
  const std::size_t count = f.record->count;
  for (std::size_t n = 0, i = f.next_key; n < count; ++n, i = i + 1 == count ? 0 : i + 1) {
    const FieldSpec& field = f.record->fields[i];
    if (field.key != k) continue;
    if (f.seen & (std::uint64_t{1} << i)) return fail("duplicate field `" + k + "`", end);
    f.seen |= std::uint64_t{1} << i;
    f.pending = &field;
    f.next_key = i + 1 == count ? 0 : i + 1;
    break;
  }
  return true;
}

bool Handler::end() {
  const std::size_t end = consumed();  // just after the bracket
  Frame& f = frames_.back();
  switch (f.kind) {
    case FrameKind::Skip:
    case FrameKind::List: break;
    case FrameKind::Bytes: f.field->set_string(f.target, std::move(f.bytes)); break;
    case FrameKind::ObjectRecord:
      for (std::size_t i = 0; i < f.record->count; ++i) {
        const FieldSpec& field = f.record->fields[i];
        if (field.required && !(f.seen & (std::uint64_t{1} << i)))
          return fail("missing field `" + std::string(field.key) + "`", end);
      }
      break;
    case FrameKind::ArrayRecord:
      for (std::size_t i = f.index; i < f.record->count; ++i) {
        if (f.record->fields[i].array_may_end) continue;
        return fail("invalid length " + std::to_string(f.index) + ", expected struct " + std::string(f.record->name) +
                        " with " + std::to_string(f.record->count) + " elements",
                    end);
      }
      break;
  }
  const bool was_record = f.kind == FrameKind::ObjectRecord || f.kind == FrameKind::ArrayRecord;
  frames_.pop_back();
  --depth_;
  prev_end_ = end;
  value_done();
  if (was_record && !frames_.empty() && frames_.back().kind == FrameKind::List && frames_.back().field->done)
    frames_.back().field->done(frames_.back().target);
  return true;
}

// Words a syntax error with the messages of reader.hpp, from where the parser stood and what the
// lexer saw.
// `index` comes in as nlohmann's position (past the end when the text ran out) and leaves as the
// position to report.
std::string Handler::syntax_message(const std::string& lexer_message, std::size_t& index) const {
  const bool at_eof = index > text_.size();
  const bool lexer_error = lexer_message.find(" - invalid ") != std::string::npos;
  auto in_message = [&](const char* piece) { return lexer_message.find(piece) != std::string::npos; };

  // The offending token, and the separator the parser accepted before it.
  const Phase phase = frames_.empty() ? Phase::Start : frames_.back().phase;
  const bool is_object = !frames_.empty() && frames_.back().is_object;
  std::size_t t = prev_end_;
  while (t < text_.size() && is_space(text_[t])) ++t;
  char sep = '\0';
  if (t < text_.size() && phase != Phase::Start && (text_[t] == ',' || text_[t] == ':')) {
    sep = text_[t++];
    while (t < text_.size() && is_space(text_[t])) ++t;
  }
  const bool has_token = t < text_.size();
  const char c = has_token ? text_[t] : '\0';

  auto located = [&](std::string message) {
    index = t + 1;
    return message;
  };
  auto eof = [&](std::string_view what) {
    index = text_.size();
    return "EOF while parsing " + std::string(what);
  };
  auto string_error = [&]() -> std::string {
    if (at_eof) return eof("a string");
    if (in_message("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (in_message("ill-formed UTF-8")) return "invalid unicode code point";
    if (in_message("surrogate")) return "lone leading surrogate in hex escape";
    return "invalid escape";
  };

  if (!frames_.empty()) {
    if (phase == Phase::AfterKey && sep != ':') return has_token ? located("expected `:`") : eof("an object");
    if (phase == Phase::AfterValue && sep != ',') {
      if (!has_token) return eof(is_object ? "an object" : "a list");
      return located(is_object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    if (phase == Phase::AfterValue && c == (is_object ? '}' : ']')) return located("trailing comma");
    if (is_object && phase != Phase::AfterKey) {  // a key is expected
      if (!has_token) return eof(phase == Phase::Start ? "an object" : "a value");
      if (c != '"') return located("key must be a string");
      return string_error();
    }
  }
  // A value is expected at t.
  if (!has_token) return eof(frames_.empty() || sep != '\0' ? "a value" : "a list");
  if (c == '"' && lexer_error) return string_error();
  if (at_eof) return eof("a value");
  if (lexer_error && (c == '-' || is_digit(c))) return "invalid number";
  if (lexer_error && (c == 't' || c == 'f' || c == 'n')) return "expected ident";
  return located("expected value");
}

bool Handler::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
  if (error_) return false;  // already refused by a callback
  std::size_t index = position;
  if (ex.id == 406) {  // a number too large for a double
    return fail("number out of range", index);
  }
  std::string message = syntax_message(ex.what(), index);
  return fail(std::move(message), index);
}

enum class Parser : std::uint8_t {
  Events,    // our event parser; nlohmann's words the text that is not JSON
  Nlohmann,  // nlohmann's SAX parser alone
};

std::expected<void, ReadError> run(std::string_view text, const RecordSpec* spec, void* out, Parser parser) {
  // The lexer would skip a byte-order mark; the reader refuses it as a byte that starts no value.
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF)
    return std::unexpected(ReadError{"expected value at line 1 column 1"});
  // Unreachable in practice: every stop is reported through a callback, and both parsers agree.
  const ReadError unexplained{"EOF while parsing a value at line 1 column 0"};
  const char* cursor = text.data();
  Handler handler(text, spec, out, &cursor);
  bool parsed = false;
  if (parser == Parser::Nlohmann) {
    TrackingIterator first(text.data(), &cursor);
    TrackingIterator last(text.data() + text.size(), &cursor);
    // Not strict: the parser stops after the first value, and what follows is checked here.
    parsed = nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                       /*strict=*/false, /*ignore_comments=*/false);
  } else {
    const EventParse outcome = EventParser<Handler>(text, handler, cursor).parse();
    if (outcome == EventParse::NotJson) {
      // The events before the fault were the same for both parsers and the handler took them all,
      // so nlohmann's parser, only validating, stops at the same fault and words it.
      auto reference = run(text, nullptr, nullptr, Parser::Nlohmann);
      if (!reference) return reference;
      return std::unexpected(unexplained);
    }
    parsed = outcome == EventParse::Done;
  }
  if (handler.error()) return std::unexpected(*handler.error());
  if (!parsed || !handler.done()) return std::unexpected(unexplained);
  // Only white space may follow the value.
  std::size_t i = handler.value_end();
  while (i < text.size() && is_space(text[i])) ++i;
  if (i < text.size()) {
    handler.fail("trailing characters", i + 1);
    return std::unexpected(*handler.error());
  }
  return {};
}

}  // namespace

std::expected<void, ReadError> read_into(std::string_view text, const RecordSpec& spec, void* out) {
  return run(text, &spec, out, Parser::Events);
}

std::expected<void, ReadError> validate(std::string_view text) { return run(text, nullptr, nullptr, Parser::Events); }

std::expected<void, ReadError> detail::read_into_reference(std::string_view text, const RecordSpec& spec, void* out) {
  return run(text, &spec, out, Parser::Nlohmann);
}

}  // namespace ferrolanth::json
