/*
 * Reads typed records straight from JSON text and writes parsed JSON trees back out. An entry
 * point sets a body to work on an `In`, requires the text to end after it, and turns a thrown
 * `ReadError` into a failed result. The body's codecs move one shared cursor through the scalar
 * and container methods, so a method must leave the cursor where the next one expects it.
 * Containers keep a fixed order: enter the level, eat the bracket, read the contents, leave the
 * level, take the closing bracket. The mode chosen at construction decides whether faults carry a
 * position.
 */
#include "base/record.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace orvella::base::record {

namespace {

using namespace base::json::messages;

// The reader's own messages come finished, with their position; a value
// reading reports without one.
std::string strip_position(std::string text) {
    const std::size_t at = text.rfind(" at line ");
    if (at != std::string::npos) text.resize(at);
    return text;
}

bool starts_number(unsigned char c) {
    return c == '-' || base::text::is_ascii_digit(static_cast<char>(c));
}

std::string describe_number(const base::json::Number& n) {
    switch (n.kind) {
        case base::json::Number::Kind::Unsigned:
            return base::json::describe_integer(n.u);
        case base::json::Number::Kind::Signed:
            return base::json::describe_integer(n.i);
        case base::json::Number::Kind::Float:
            break;
    }
    return base::json::describe_float(n.f);
}

}  // namespace

// ---------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------

In::In(std::string_view text, Mode mode) : reader_(text), mode_(mode) {}
// Value mode sets the positioned flag although it adds no position. The flag tells
// `read_container` that the fault is finished, so it skips the closing step and the stamp and just
// passes the fault on.
void In::raise(std::string message, bool peek) const {
    if (mode_ == Mode::Value) throw ReadError{std::move(message), true};
    throw ReadError{peek ? reader_.peek_error(message) : reader_.error(message), true};
}

void In::fail_peek(std::string_view message) const {
    raise(std::string(message), true);
}
void In::fail_here(std::string_view message) const {
    raise(std::string(message), false);
}
// Leaves the flag unset, which makes the nearest enclosing `read_container` run its closing step
// and stamp the fault. Outside every container, `run_reading` stamps it instead.
void In::fail_record(std::string message) {
    throw ReadError{std::move(message), false};
}

// The first stamp wins: once the innermost container has set the flag, outer ones that see the
// same exception on its way up leave its text alone. In value mode the flag alone changes.
void In::stamp(ReadError& e) const {
    if (e.positioned) return;
    if (mode_ != Mode::Value) e.text = reader_.error(e.text);
    e.positioned = true;
}

// Unwraps a reader result or throws its error. The reader's text is complete already, so it is
// flagged as positioned; stamping it again would append a second position.
template <class T>
T In::must(base::Result<T>&& r) const {
    if (r) return std::move(*r);
    if (mode_ == Mode::Value) throw ReadError{strip_position(std::move(r.error())), true};
    throw ReadError{std::move(r.error()), true};
}

void In::must(base::Result<void>&& r) const {
    if (r) return;
    if (mode_ == Mode::Value) throw ReadError{strip_position(std::move(r.error())), true};
    throw ReadError{std::move(r.error()), true};
}

unsigned char In::value_start() {
    const auto c = peek_ws();
    if (!c) fail_peek(kEofValue);
    return *c;
}

// A scalar is read through the reader's own checks before it is described, so a broken one such as
// `nul` fails with the reader's syntax error, not with the type message. For `true` where a string
// is expected, the text is "invalid type: boolean `true`, expected a string". The end of the text
// maps to 0 and falls to the default case, where `c` is tested before it is dereferenced.
void In::invalid_type(std::string_view expected) {
    const auto c = peek_ws();
    std::string found;
    switch (c.value_or(0)) {
        case 'n':
            eat();
            must(reader_.read_literal("ull"));
            found = "null";
            break;
        case 't':
            eat();
            must(reader_.read_literal("rue"));
            found = "boolean `true`";
            break;
        case 'f':
            eat();
            must(reader_.read_literal("alse"));
            found = "boolean `false`";
            break;
        case '"': {
            eat();
            found = base::json::describe_string(must(reader_.read_string()));
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (c && starts_number(*c)) {
                found = describe_number(number());
                break;
            }
            fail_peek(kExpectedValue);
    }
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    fail_here(message);
}

// The opening quote must be eaten first, because `read_string` starts with the byte after it. Use
// or copy the view before another string is read.
std::string_view In::string(std::string_view expected) {
    if (value_start() != '"') invalid_type(expected);
    eat();
    return must(reader_.read_string());
}

// The caller must have eaten the `n`, not merely peeked at it: three letters are left to match
// here.
void In::null_literal() {
    must(reader_.read_literal("ull"));
}

bool In::boolean() {
    const unsigned char c = value_start();
    if (c == 't') {
        eat();
        must(reader_.read_literal("rue"));
        return true;
    }
    if (c == 'f') {
        eat();
        must(reader_.read_literal("alse"));
        return false;
    }
    invalid_type("a boolean");
}

// On false just white space has been passed, so the caller can read the value as usual; `Opt`
// relies on this. A word that starts with `n` but is not `null` throws. At the end of the text the
// answer is false, and the next read reports the fault.
bool In::take_null() {
    const auto c = peek_ws();
    if (c != static_cast<unsigned char>('n')) return false;
    eat();
    must(reader_.read_literal("ull"));
    return true;
}

base::json::Number In::number() {
    return must(reader_.read_number());
}

double In::f64(std::string_view expected) {
    const unsigned char c = value_start();
    // The writer gives null for a float that is not finite; it reads back as
    // NaN, so a saved document always opens again.
    if (c == 'n') {
        eat();
        null_literal();
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (!starts_number(c)) invalid_type(expected);
    // Whole numbers are welcome too, so `3` is accepted as readily as `3.5`.
    return number().as_double();
}

float In::f32(std::string_view expected) {
    const double d = f64(expected);
    // Halfway between the largest float and 2^128 and beyond rounds to an
    // infinity; converting such a double directly would be undefined.
    constexpr double kOverflow = 0x1.ffffffp127;
    // NaN and infinities fail the finite test and go to the plain cast, which keeps them. A finite
    // 1e39 is past the threshold and becomes infinity, -1e39 becomes negative infinity, and 1e38
    // is simply rounded to the nearest float.
    if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
        return d > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

// The kind is checked along with the range. With a `max` of 255, an unsigned 255 is returned and
// 256 ends in "invalid value", as does a number of signed kind. A number of float kind is an
// "invalid type" even when its value is whole.
std::uint64_t In::unsigned_int(std::uint64_t max, std::string_view expected) {
    if (!starts_number(value_start())) invalid_type(expected);
    const auto n = number();
    using K = base::json::Number::Kind;
    if (n.kind == K::Unsigned && n.u <= max) return n.u;
    if (n.kind == K::Float) {
        fail_here("invalid type: " + describe_number(n) + ", expected " + std::string(expected));
    }
    fail_here("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
}

std::int64_t In::signed_int(std::int64_t min, std::int64_t max, std::string_view expected) {
    if (!starts_number(value_start())) invalid_type(expected);
    const auto n = number();
    using K = base::json::Number::Kind;
    // A non-negative number may arrive as unsigned, so both kinds are tested. `max` must not be
    // negative: cast to unsigned, -1 would become 2^64-1 and admit every unsigned number. For a
    // 32-bit target, 2147483647 passes here and 2147483648 falls through to "invalid value".
    if (n.kind == K::Unsigned && n.u <= static_cast<std::uint64_t>(max))
        return static_cast<std::int64_t>(n.u);
    if (n.kind == K::Signed && n.i >= min && n.i <= max) return n.i;
    if (n.kind == K::Float) {
        fail_here("invalid type: " + describe_number(n) + ", expected " + std::string(expected));
    }
    fail_here("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
}

// Call this before eating the bracket, so that a depth fault still points at it. It throws without
// a matching `leave`, which is why `read_container` calls it outside its try block.
void In::enter() {
    must(reader_.enter_level());
}

// On true the key's opening quote is still unread and the caller must eat it. In `{"a":1,"b":2}`
// the first call stops at the quote of `a`; the second eats the comma and stops at the quote of
// `b`. In `{"a":1,}` the brace after the comma is a trailing comma, while a comma straight after
// `{` is refused as a key that is not a string.
bool In::key_follows(bool& first) {
    auto c = peek_ws();
    if (!c) fail_peek(kEofObject);
    if (*c == '}') return false;
    if (*c == ',' && !first) {
        eat();
        c = peek_ws();
        if (!c) fail_peek(kEofValue);
    } else if (!first) {
        fail_peek(kExpectedObjectCommaOrEnd);
    }
    first = false;
    if (*c == '"') return true;
    if (*c == '}') fail_peek(kTrailingComma);
    fail_peek(kKeyMustBeString);
}

std::optional<std::string_view> In::next_key(bool& first) {
    if (!key_follows(first)) return std::nullopt;
    eat();
    return must(reader_.read_string());
}

std::optional<std::size_t> In::next_number_key(bool& first) {
    if (!key_follows(first)) return std::nullopt;
    eat();
    // Peeks without skipping white space, because the cursor is inside the quotes: `" 1"` is
    // refused here and `"1 "` at the closing quote check below.
    const auto c = reader_.peek();
    if (!c || !starts_number(*c)) fail_here("invalid value: expected key to be a number in quotes");
    const auto n = number();
    using K = base::json::Number::Kind;
    if (n.kind == K::Float) fail_here("invalid type: " + describe_number(n) + ", expected usize");
    if (n.kind == K::Signed) fail_here("invalid value: " + describe_number(n) + ", expected usize");
    if (reader_.peek() != static_cast<unsigned char>('"')) fail_peek("expected `\"`");
    eat();
    return static_cast<std::size_t>(n.u);
}

void In::colon() {
    const auto c = peek_ws();
    if (!c) fail_peek(kEofObject);
    if (*c != ':') fail_peek(kExpectedColon);
    eat();
}

// The comma is eaten here, so the element reader starts at its value or at white space before it.
// `first` is cleared once an element is found and stays set for `[]`. In `[1,]` the bracket after
// the comma is refused; in `[,1]` the first call returns true and the element's own reader meets
// the comma.
bool In::next_element(bool& first) {
    auto c = peek_ws();
    if (!c) fail_peek(kEofList);
    if (*c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*c != ',') fail_peek(kExpectedListCommaOrEnd);
    eat();
    c = peek_ws();
    if (!c) fail_peek(kEofValue);
    if (*c == ']') fail_peek(kTrailingComma);
    return true;
}

void In::end_object() {
    const auto c = peek_ws();
    if (!c) fail_peek(kEofObject);
    if (*c == '}') {
        eat();
        return;
    }
    fail_peek(*c == ',' ? kTrailingComma : kTrailingCharacters);
}

// Outside value mode, an array form or fixed list stops after its last expected element without
// looking further, so surplus is caught here. With two elements expected, `[1,2,3]` gives trailing
// characters and `[1,2,]` a trailing comma, both placed after the comma.
void In::end_array() {
    const auto c = peek_ws();
    if (!c) fail_peek(kEofList);
    if (*c == ']') {
        eat();
        return;
    }
    if (*c == ',') {
        eat();
        const auto d = peek_ws();
        fail_peek(d == static_cast<unsigned char>(']') ? kTrailingComma : kTrailingCharacters);
    }
    fail_peek(kTrailingCharacters);
}

// When a required key turns out to be missing, `next_key` has left the brace unread. Eating it
// moves the cursor onto the place that `stamp` then reports.
void In::close_object_after_error() {
    if (peek_ws() == static_cast<unsigned char>('}')) eat();
}

void In::close_array_after_error() {
    const auto c = peek_ws();
    if (c == static_cast<unsigned char>(']')) {
        eat();
    } else if (c == static_cast<unsigned char>(',')) {
        eat();
        // Called for its effect on the cursor: `end_array` also looks past white space after a
        // comma, and the stamped place must match.
        peek_ws();
    }
}

void In::skip_value() {
    must(reader_.skip_value());
}

std::string_view In::capture_value() {
    value_start();
    // Taken after `value_start` has skipped leading white space, so `  [1, 2] ,` gives `[1, 2]`.
    // The view points into the source text itself, which is why the progress hook must not release
    // those bytes while it is in use. The `true` passed below makes nesting count, unlike the
    // plain `skip_value`.
    const std::size_t start = reader_.index();
    must(reader_.skip_value(true));
    return reader_.text().substr(start, reader_.index() - start);
}

void In::finish() {
    must(reader_.finish());
}

// A step of 0 is raised to 1. Marks are counted from the index actually reached, not from the mark
// that was passed: set at index 10 with step 100, the hook is due from 110 on, and if `progress`
// is next called at 130, the mark after that is 230. An empty hook turns the reports off.
void In::on_progress(std::function<void(std::size_t)> hook, std::size_t step) {
    hook_ = std::move(hook);
    hook_step_ = std::max<std::size_t>(step, 1);
    next_hook_ = reader_.index() + hook_step_;
}

void In::fire_progress() {
    // Positions of later faults must not need the bytes the hook gives back.
    reader_.note_prefix(reader_.index());
    hook_(reader_.index());
    next_hook_ = reader_.index() + hook_step_;
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

std::string expected_names(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() >= 3) out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " or " : ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}
std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// `read` counts the elements already taken. For `[1,2,3,4]` after two of them, the loop skips 3
// and 4, reaches a total of 4 and reports "invalid length 4, expected fewer elements in array".
// Each element must be skipped before `next_element` can look for the next comma. At the closing
// bracket it returns quietly and leaves the bracket unread.
void fail_if_more_elements(In& in, bool& first, std::size_t read) {
    if (!in.next_element(first)) return;
    std::size_t total = read;
    do {
        in.skip_value();
        ++total;
    } while (in.next_element(first));
    In::fail_record(invalid_length(total, "fewer elements in array"));
}

RecordWords record_words(std::string_view name, std::size_t fields, bool variant) {
    RecordWords w;
    w.object = (variant ? "struct variant " : "struct ") + std::string(name);
    w.array =
        w.object + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
    return w;
}

// ---------------------------------------------------------------------------
// Maps and enumerations
// ---------------------------------------------------------------------------

namespace {

// `next` must leave the cursor behind the key's closing quote, and `member` must consume exactly
// one value, or the following comma check fails. The loop tests whether a key is present, not its
// value, so the number key 0 does not end it.
template <class Next, class Member>
void read_object_members(In& in, Next&& next, Member&& member) {
    if (in.value_start() != '{') in.invalid_type("a map");
    read_container(in, true, [&] {
        bool first = true;
        while (auto key = next(first)) {
            in.colon();
            member(*key);
        }
    });
}

}  // namespace

void read_map_with(In& in, const std::function<void(std::string_view key)>& member) {
    // The key's view lives in the reader's scratch, which the value may reuse.
    read_object_members(
        in,
        [&](bool& first) -> std::optional<std::string> {
            auto k = in.next_key(first);
            if (!k) return std::nullopt;
            return std::string(*k);
        },
        [&](const std::string& key) { member(key); });
}

void read_number_map_with(In& in, const std::function<void(std::size_t key)>& member) {
    read_object_members(
        in, [&](bool& first) { return in.next_number_key(first); },
        [&](std::size_t key) { member(key); });
}

namespace {

// A long name is cut to `kDescribedChars`, and the ellipsis appears only when something was cut.
// The name is copied into the message before the fault is raised, at the last byte of the string
// just read.
[[noreturn]] void unknown_variant(In& in, std::string_view found,
                                  std::span<const std::string_view> names) {
    std::string message = "unknown variant `";
    const std::string_view shown = base::text::first_chars(found, base::json::kDescribedChars);
    message += shown;
    message += shown.size() < found.size() ? "`…, expected " : "`, expected ";
    message += expected_names(names);
    in.fail_here(message);
}

// Names and aliases give indexes into the same list, and the first match wins, so an alias equal
// to a name has no effect. `name` may be a view into the reader's scratch; no further string is
// read while it is compared.
std::size_t match_variant(In& in, const EnumInfo& info, std::string_view name) {
    for (std::size_t i = 0; i < info.names.size(); ++i) {
        if (info.names[i] == name) return i;
    }
    for (const auto& [alias, index] : info.aliases) {
        if (alias == name) return index;
    }
    unknown_variant(in, name, info.message_names.empty() ? info.names : info.message_names);
}

}  // namespace

// A bare name enters no level and needs no closing call. For `{"Name": 3}` the level is entered
// and the cursor ends behind the colon, so the caller must read one value and then call
// `close_variant`. A bare name for a variant that carries something is a fault without a position,
// left to the enclosing container to stamp.
std::size_t open_variant(In& in, const EnumInfo& info, bool& bare) {
    const auto c = in.peek_ws();
    if (!c) in.fail_peek(kEofValue);
    if (*c == '"') {
        bare = true;
        const std::size_t idx = match_variant(in, info, in.string());
        switch (info.shape(idx)) {
            case Shape::Unit:
                return idx;
            case Shape::Newtype:
                In::fail_record("invalid type: unit variant, expected newtype variant");
            case Shape::Struct:
                In::fail_record("invalid type: unit variant, expected struct variant");
        }
        return idx;
    }
    if (*c != '{') {
        if (in.value_mode()) in.invalid_type("string or map");
        in.fail_peek(kExpectedValue);
    }
    bare = false;
    in.enter();
    in.eat();
    const auto k = in.peek_ws();
    if (!k) in.fail_peek(kEofObject);
    if (*k == '}') {
        if (in.value_mode()) in.fail_here("invalid value: map, expected map with a single key");
        in.fail_peek(kExpectedValue);
    }
    if (*k != '"') in.fail_peek(kKeyMustBeString);
    const std::size_t idx = match_variant(in, info, in.string());
    in.colon();
    return idx;
}

// Gives back the level taken by `open_variant`. Just the closing brace may follow the value, so a
// second key, as in `{"A":1,"B":2}`, is refused at the comma.
void close_variant(In& in) {
    in.leave();
    const auto close = in.peek_ws();
    if (!close) in.fail_here(kEofObject);
    if (*close != '}') {
        if (in.value_mode()) in.fail_here("invalid value: map, expected map with a single key");
        in.fail_here(kExpectedValue);
    }
    in.eat();
}

// Null is the one content a unit variant may have: `{"Name": {}}` fails with "invalid type: map,
// expected unit".
void read_unit_content(In& in) {
    if (in.value_start() != 'n') in.invalid_type("unit");
    in.eat();
    in.null_literal();
}

// `body` may be empty when every variant is a unit, as `UnitEnum` does by passing `nullptr`. With
// another shape an empty one would throw `std::bad_function_call`, which `run_reading` does not
// catch.
std::size_t read_enum(In& in, const EnumInfo& info, const std::function<void(std::size_t)>& body) {
    bool bare = false;
    const std::size_t idx = open_variant(in, info, bare);
    if (bare) return idx;
    if (info.shape(idx) == Shape::Unit)
        read_unit_content(in);
    else
        body(idx);
    close_variant(in);
    return idx;
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

namespace {

// `finish` runs inside the try block so that leftover text also becomes an error result. The stamp
// serves faults raised outside every container; finished ones pass through it unchanged. Whatever
// `body` had stored before a fault stays stored, so callers should discard it on failure, as
// `from_text` does.
base::Result<void> run_reading(In& in, const std::function<void(In&)>& body) {
    try {
        body(in);
        in.finish();
    } catch (ReadError& e) {
        in.stamp(e);
        return base::fail(std::move(e.text));
    }
    return {};
}

}  // namespace

base::Result<void> read_text(std::string_view text, const std::function<void(In&)>& body) {
    In in(text);
    return run_reading(in, body);
}

base::Result<void> read_with(In& in, const std::function<void(In&)>& body) {
    return run_reading(in, body);
}

void Codec<base::JsonValue>::read(In& in, base::JsonValue& v) {
    // The text was checked and its nesting counted as it was read over, so
    // the parse below cannot fail on depth.
    const std::string_view text = in.capture_value();
    auto parsed = base::json::parse(text, std::numeric_limits<int>::max());
    if (!parsed) In::fail_record(std::move(parsed.error()));
    // Assigned last, so a failed capture or parse leaves the old value in place.
    v = base::JsonValue(std::move(*parsed));
}

void Codec<base::JsonValue>::write(Out& out, const base::JsonValue& v) {
    write_json(out, v.get());
}

// Recurses once per nesting level. Unsigned and signed integers go out by separate calls, so a
// value such as 2^63, too large for a signed 64-bit integer, keeps its magnitude. The default case
// writes null for a null value and for the kinds JSON has no form for, such as binary.
void write_json(Out& out, const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object:
            out.begin_object();
            for (const auto& [key, member] : v.items()) {
                out.key(key);
                write_json(out, member);
            }
            out.end_object();
            return;
        case nlohmann::json::value_t::array:
            out.begin_array();
            for (const auto& element : v) write_json(out, element);
            out.end_array();
            return;
        case nlohmann::json::value_t::string:
            out.string(v.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::boolean:
            out.boolean(v.get<bool>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            out.u64(v.get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_integer:
            out.i64(v.get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            out.f64(v.get<double>());
            return;
        default:
            out.null();
            return;
    }
}

nlohmann::json value_of_text(std::string_view compact) {
    // The writer's text is always well formed; its nesting was bounded when
    // it was read or built.
    auto parsed = base::json::parse(compact, std::numeric_limits<int>::max());
    // A failed parse yields a JSON null, which the caller cannot tell from the text `null`.
    return parsed ? std::move(*parsed) : nlohmann::json();
}

base::Result<void> read_value_text(std::string_view compact, const std::function<void(In&)>& body) {
    In in(compact, Mode::Value);
    return run_reading(in, body);
}

// The value is dumped without indentation and with non-ASCII characters left unescaped, then read
// like any text. Positions in that temporary text would mean nothing to the caller, hence value
// mode. `compact` must outlive the reading, since the reader looks into it. A float that is not
// finite is dumped as null and comes back through `f64` as NaN.
base::Result<void> read_json_value(const nlohmann::json& value,
                                   const std::function<void(In&)>& body) {
    // Parsed values hold valid text already; the replacement only guards
    // against a value built in memory with broken bytes.
    const std::string compact =
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return read_value_text(compact, body);
}

}  // namespace orvella::base::record
