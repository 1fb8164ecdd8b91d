// json/reader.hpp
// The strict JSON reader for the program's own files (the vault header, the lockout state, the
// catalogue snapshot). A document is one JSON value, read straight into a C++ record described by
// a table of fields:
//   - a record is a JSON object (members in any order; a key that names no field is skipped with
//     its value; a key given twice is refused; an absent required field is refused, an absent
//     optional one keeps the value the record was constructed with) or a JSON array of its field
//     values in table order (too few or too many values are refused);
//   - nothing is converted between JSON types: a text only from a string, a boolean only from true
//     or false, an integer only from a number without fraction or exponent within the field's range;
//   - only white space (space, tab, line feed, carriage return) may surround the value; a UTF-8
//     byte-order mark is refused; strings must be valid UTF-8; at most 127 containers (objects and
//     arrays) may be open at once.
//
// A refusal is one message followed by " at line L column C", the place where reading stopped:
// L counts lines from 1 (a line ends with its line feed), C the bytes of line L read up to and
// including the byte named below ("before" it: that byte not included), so 0 before a line's first
// byte. E.g. "missing field `name` at line 1 column 10" for {"id":"a"}. The messages, and where:
//   the record's own
//     "missing field `KEY`"                         at the closing brace of the object
//     "duplicate field `KEY`"                       at the closing quote of the key given again
//     "invalid length N, expected struct NAME with M elements"
//                                                   array form with N of its M values (N < M), at
//                                                   the closing bracket
//     "trailing characters"                         array form with a value past the last field, at
//                                                   that value's first byte
//   a value that its place does not take (FOUND and EXPECTED as json/describe.hpp words them:
//   EXPECTED is "a string", "a boolean", "i64", "u32", "u64", "u8" for an element of a byte array,
//   "a sequence" for a list or a byte array, "struct NAME" for a record)
//     "invalid type: FOUND, expected EXPECTED"      at the value's last byte; an object or an array,
//                                                   before its opening bracket
//     "invalid value: FOUND, expected EXPECTED"     an integer outside the field's range, at its last
//                                                   byte
//   the text
//     "trailing characters"                         something other than white space after the
//                                                   value, at its first byte
//     "recursion limit exceeded"                    at the opening bracket of the 128th open container
//     "EOF while parsing a value" ("a string", "an object", "a list": what was open)
//                                                   the text ended early, at its last byte
//     "number out of range"                         a number beyond a double's range, at its last byte
//     "expected value", "expected ident" (a misspelt true, false or null), "expected `:`",
//     "expected `,` or `}`", "expected `,` or `]`", "trailing comma", "key must be a string",
//     "invalid number" (a digit after a leading zero), "invalid escape", "invalid unicode code
//     point" (bytes that are not UTF-8), "lone leading surrogate in hex escape",
//     "control character (\u0000-\u001F) found while parsing a string"
//                                                   at the first byte that the grammar does not allow
//                                                   there
//   A text that starts with a byte-order mark gets "expected value at line 1 column 1".
//
// Describing a record:
//   struct TagRow { std::string id; std::string name; };
//   inline constexpr auto kTagRowRecord = json::record<TagRow>(
//       "TagRow", json::text<&TagRow::id>("id"), json::text<&TagRow::name>("name"));
//   std::expected<TagRow, json::ReadError> row = json::read(text, kTagRowRecord);
// The description must be a constexpr (static) object: lists of records point into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ferrolanth::json {

// A refusal of the reader: the whole message, position included.
struct ReadError {
  std::string message;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// What a field accepts (the JSON type and, for integers, the range).
enum class FieldKind : std::uint8_t {
  Text,          // std::string from a string
  OptionalText,  // std::optional<std::string> from null or a string
  I64,           // std::int64_t from an integer in the signed 64-bit range
  OptionalI64,   // std::optional<std::int64_t> from null or such an integer
  Bool,          // bool from true or false
  U32,           // std::uint32_t from an integer 0..4294967295
  U64,           // std::uint64_t from an integer 0..18446744073709551615
  Bytes,         // std::string of bytes from an array of integers 0..255
  List,          // std::vector<Record> from an array of records
};

struct FieldSpec;

// A record's description: its name (messages say "struct NAME") and its fields in order.
struct RecordSpec {
  std::string_view name;
  const FieldSpec* fields = nullptr;
  std::size_t count = 0;
};

// One field. Built by the functions below; the setters cast the record pointer back to the type
// the field was made for, which record<T>() checks at compile time.
struct FieldSpec {
  std::string_view key;
  FieldKind kind = FieldKind::Text;
  bool required = true;        // object form: an absent key is refused
  bool array_may_end = false;  // array form: the array may end here (the field keeps its value)
  void (*set_string)(void* record, std::string&& value) = nullptr;
  void (*set_int)(void* record, std::int64_t value) = nullptr;
  void (*set_uint)(void* record, std::uint64_t value) = nullptr;
  void (*set_bool)(void* record, bool value) = nullptr;
  void (*set_none)(void* record) = nullptr;
  void* (*append)(void* record) = nullptr;  // List: the element to fill next
  void (*begin)(void* record) = nullptr;     // List: called when the list opens (may be null)
  void (*done)(void* record) = nullptr;      // List: called when an element is complete (may be null)
  RecordSpec element;                        // List: the element's description
};

// A field typed by the record it belongs to.
template <class T>
struct Field {
  FieldSpec spec;

  // The field may be absent from the object form and the array form may end at it (and at any
  // later field so marked): it then keeps the value the record was constructed with.
  constexpr Field defaulted() const {
    Field f = *this;
    f.spec.required = false;
    f.spec.array_may_end = true;
    return f;
  }
};

template <class T, std::size_t N>
struct Record {
  std::string_view name;
  std::array<FieldSpec, N> fields;
  constexpr RecordSpec spec() const { return RecordSpec{name, fields.data(), N}; }
};

namespace detail {
template <auto M>
struct MemberTraits;
template <class C, class V, V C::*M>
struct MemberTraits<M> {
  using Class = C;
  using Value = V;
};
template <auto M>
using ClassOf = typename MemberTraits<M>::Class;
template <auto M>
using ValueOf = typename MemberTraits<M>::Value;
template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};

template <auto M, class V>
constexpr void check_member() {
  static_assert(std::is_same_v<ValueOf<M>, V>, "the member's type does not fit this kind of field");
}
}  // namespace detail

// A description of record T with its fields in order (at most 64).
template <class T, class... F>
constexpr Record<T, sizeof...(F)> record(std::string_view name, Field<F>... fields) {
  static_assert((std::is_same_v<T, F> && ...), "every field must belong to the record");
  static_assert(sizeof...(F) <= 64, "a record has at most 64 fields");
  return Record<T, sizeof...(F)>{name, {fields.spec...}};
}

template <auto M>
constexpr Field<detail::ClassOf<M>> text(std::string_view key) {
  using C = detail::ClassOf<M>;
  detail::check_member<M, std::string>();
  FieldSpec f{key, FieldKind::Text};
  // Copied, not moved: the lexer keeps its buffer and a reused record keeps its text's storage,
  // so reading many records allocates next to nothing per text.
  f.set_string = [](void* r, std::string&& v) { (static_cast<C*>(r)->*M).assign(v); };
  return {f};
}

// Absent from the object form: none.
template <auto M>
constexpr Field<detail::ClassOf<M>> optional_text(std::string_view key) {
  using C = detail::ClassOf<M>;
  detail::check_member<M, std::optional<std::string>>();
  FieldSpec f{key, FieldKind::OptionalText, false};
  f.set_string = [](void* r, std::string&& v) {  // copied, as for text()
    auto& into = static_cast<C*>(r)->*M;
    if (into) {
      into->assign(v);
    } else {
      into.emplace(v);
    }
  };
  f.set_none = [](void* r) { (static_cast<C*>(r)->*M).reset(); };
  return {f};
}

template <auto M>
constexpr Field<detail::ClassOf<M>> i64(std::string_view key) {
  using C = detail::ClassOf<M>;
  detail::check_member<M, std::int64_t>();
  FieldSpec f{key, FieldKind::I64};
  f.set_int = [](void* r, std::int64_t v) { static_cast<C*>(r)->*M = v; };
  return {f};
}

// Absent from the object form: none.
template <auto M>
constexpr Field<detail::ClassOf<M>> optional_i64(std::string_view key) {
  using C = detail::ClassOf<M>;
  detail::check_member<M, std::optional<std::int64_t>>();
  FieldSpec f{key, FieldKind::OptionalI64, false};
  f.set_int = [](void* r, std::int64_t v) { static_cast<C*>(r)->*M = v; };
  f.set_none = [](void* r) { (static_cast<C*>(r)->*M).reset(); };
  return {f};
}

template <auto M>
constexpr Field<detail::ClassOf<M>> boolean(std::string_view key) {
  using C = detail::ClassOf<M>;
  detail::check_member<M, bool>();
  FieldSpec f{key, FieldKind::Bool};
  f.set_bool = [](void* r, bool v) { static_cast<C*>(r)->*M = v; };
  return {f};
}

template <auto M>
constexpr Field<detail::ClassOf<M>> u32(std::string_view key) {
  using C = detail::ClassOf<M>;
  detail::check_member<M, std::uint32_t>();
  FieldSpec f{key, FieldKind::U32};
  f.set_uint = [](void* r, std::uint64_t v) { static_cast<C*>(r)->*M = static_cast<std::uint32_t>(v); };
  return {f};
}

template <auto M>
constexpr Field<detail::ClassOf<M>> u64(std::string_view key) {
  using C = detail::ClassOf<M>;
  detail::check_member<M, std::uint64_t>();
  FieldSpec f{key, FieldKind::U64};
  f.set_uint = [](void* r, std::uint64_t v) { static_cast<C*>(r)->*M = v; };
  return {f};
}

// A byte string written as an array of byte values, e.g. [1,2,255]; any length.
template <auto M>
constexpr Field<detail::ClassOf<M>> bytes(std::string_view key) {
  using C = detail::ClassOf<M>;
  detail::check_member<M, std::string>();
  FieldSpec f{key, FieldKind::Bytes};
  f.set_string = [](void* r, std::string&& v) { static_cast<C*>(r)->*M = std::move(v); };
  return {f};
}

// A list of records of the element description (which must outlive every read: a constexpr).
template <auto M, class E, std::size_t N>
constexpr Field<detail::ClassOf<M>> list(std::string_view key, const Record<E, N>& element) {
  using C = detail::ClassOf<M>;
  detail::check_member<M, std::vector<E>>();
  FieldSpec f{key, FieldKind::List};
  f.append = [](void* r) -> void* { return &(static_cast<C*>(r)->*M).emplace_back(); };
  f.element = element.spec();
  return {f};
}

// A list that the record consumes as it is read instead of keeping it: `begin(record)` when the
// list opens, `next(record)` for the element to fill (an E, holding its default values), and
// `done(record)` once that element is complete. Lets a large document be processed element by
// element; an element that fails to read reaches no `done`.
template <class C, class E, std::size_t N>
constexpr Field<C> list_with(std::string_view key, const Record<E, N>& element, void (*begin)(void* record),
                             void* (*next)(void* record), void (*done)(void* record)) {
  FieldSpec f{key, FieldKind::List};
  f.begin = begin;
  f.append = next;
  f.done = done;
  f.element = element.spec();
  return {f};
}

// Reads `text` as one record of `spec` into `out`, which holds the values that absent optional
// fields keep. On failure `out` is partly filled and must be discarded.
[[nodiscard]] std::expected<void, ReadError> read_into(std::string_view text, const RecordSpec& spec, void* out);

// Reads `text` as one record of type T.
template <class T, std::size_t N>
[[nodiscard]] std::expected<T, ReadError> read(std::string_view text, const Record<T, N>& record) {
  static_assert(std::is_default_constructible_v<T>, "records are read into their default value");
  T value{};
  if (auto r = read_into(text, record.spec(), &value); !r) return std::unexpected(std::move(r).error());
  return value;
}

// Checks that `text` is one JSON value under the same rules (white space, byte-order mark, UTF-8,
// nesting), without reading it into anything.
[[nodiscard]] std::expected<void, ReadError> validate(std::string_view text);

namespace detail {
// read_into done by nlohmann's parser alone: slower, with the same answers. The reader relies on
// it to word syntax errors; tests compare the two.
[[nodiscard]] std::expected<void, ReadError> read_into_reference(std::string_view text, const RecordSpec& spec,
                                                                 void* out);
}  // namespace detail

}  // namespace ferrolanth::json
