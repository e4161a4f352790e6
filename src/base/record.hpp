#pragma once
// The record engine: records read from and written to JSON text through one
// table per record (the project document and its item files, plugin
// manifests, small state files).
//
// Every record is described once, as a table of fields (key, member, codec,
// presence, write rule); one generic reader and one generic writer walk that
// table, so the two can never drift apart. Reading pulls straight from the
// text (no tree is built in between) and reports the first fault in the
// document's own wording, with " at line L column C" naming the byte where
// the reader stopped; writing streams into one growing buffer.
//
// Faults travel as a thrown `ReadError` inside a reading and come out of the
// entry points (`read_text`, `read_value_text`, `read_json_value`) as an
// error text. Record-level
// faults (a missing or repeated key, an array form too short, a failed
// conversion) carry no position of their own: the innermost record or list
// that is being read takes them through its closing step and stamps the place
// it reached, so a missing key names the record's closing brace.
//
// A module's record tables are specialisations of `Schema` and `Codec`, so
// they are written inside this namespace (C++ wants specialisations there);
// include this header only where record tables are written or read, never in
// widely included headers.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/json_out.hpp"
#include "base/json_value.hpp"
#include "base/result.hpp"

namespace orvella::base::record {

using Out = base::json::Writer;
using Style = base::json::Style;

// A reading fault. `text` already ends with the position suffix when
// `positioned` is set.
struct ReadError {
    std::string text;
    bool positioned = false;
};

// Where the bytes come from: a document text (messages carry positions) or a
// value the caller already parsed and handed over as compact text (no
// positions; an array form with elements left over is "expected fewer
// elements in array"; an enumerated value of the wrong kind names "string or
// map").
enum class Mode : std::uint8_t { Text, Value };

// The pull reader every codec reads from. Errors are thrown, never returned.
class In {
  public:
    explicit In(std::string_view text, Mode mode = Mode::Text);

    Mode mode() const { return mode_; }
    bool value_mode() const { return mode_ == Mode::Value; }
    std::size_t index() const { return reader_.index(); }
    std::string_view text() const { return reader_.text(); }

    // ---- bytes ----
    // Skips white space; the next byte, or nothing at the end of the text.
    std::optional<unsigned char> peek_ws() { return reader_.peek_after_whitespace(); }
    // Skips white space; the byte that starts a value. The end of the text is
    // "EOF while parsing a value".
    unsigned char value_start();
    void eat() { reader_.eat(); }
    // Takes `literal` when the text goes on with exactly those bytes (no
    // white space is skipped): a fast road for the forms the writer gives,
    // taken only where the ordinary reading would take the same bytes.
    bool take_literal(std::string_view literal) { return reader_.take_literal(literal); }

    // ---- faults ----
    // At the next byte (the text's last byte at its end).
    [[noreturn]] void fail_peek(std::string_view message) const;
    // At the last byte taken.
    [[noreturn]] void fail_here(std::string_view message) const;
    // Without a position: the enclosing record or list stamps one.
    [[noreturn]] static void fail_record(std::string message);
    // The value at the reader, described ("invalid type: null, expected
    // a string"); scalars are read over first so the fault names their last
    // byte, an array or object is not entered.
    [[noreturn]] void invalid_type(std::string_view expected);
    // Stamps an unpositioned fault with the place reached.
    void stamp(ReadError& e) const;

    // ---- scalars ----
    std::string_view string(std::string_view expected = "a string");
    bool boolean();
    // After 'n' was seen: the literal null.
    void null_literal();
    // Skips white space; when null stands here it is read and true is
    // returned.
    bool take_null();
    // A number; null (what the writer gives for a float that is not finite)
    // reads as NaN.
    double f64(std::string_view expected = "f64");
    float f32(std::string_view expected = "f32");
    std::uint64_t unsigned_int(std::uint64_t max, std::string_view expected);
    std::int64_t signed_int(std::int64_t min, std::int64_t max, std::string_view expected);
    // A whole number at the reader, any kind: unsigned, signed or float.
    base::json::Number number();

    // ---- containers ----
    // The nesting counter: entering fails at 1 with "recursion limit
    // exceeded", placed at the bracket.
    void enter();
    void leave() { reader_.leave_level(); }
    // Inside an object: the next key, read, or nothing at the closing brace
    // (left for `end_object`). `first` is cleared by the call. The view lives
    // until the next string is read.
    std::optional<std::string_view> next_key(bool& first);
    // The same for maps whose keys are whole numbers written in quotes.
    std::optional<std::size_t> next_number_key(bool& first);
    // The colon after a key.
    void colon();
    // Inside an array: whether another element follows (the closing bracket
    // is left for `end_array`).
    bool next_element(bool& first);
    void end_object();
    void end_array();
    // The closing steps taken when the form failed: as the successful ones,
    // but taking what they would take and failing nowhere, so an unpositioned
    // fault is stamped where they stopped.
    void close_object_after_error();
    void close_array_after_error();
    // Reads over one value, any kind, checking its syntax; nesting inside it
    // is not counted.
    void skip_value();
    // Reads over one value as reading it would (nesting counted, strings and
    // numbers checked) without building it; gives the bytes it spans.
    std::string_view capture_value();

    // The whole text read: only white space may follow.
    void finish();

    // Lets the owner of the text give back what was read: `hook` is called
    // with the index reached, at most once every `step` bytes, from
    // `progress`. That index is the oldest byte still looked at: readers call
    // `progress` only where nothing before it is needed again (between the
    // features of a list, each copied into its own values, and never while a
    // view from `capture_value` or `next_key` is still to be used).
    void on_progress(std::function<void(std::size_t)> hook, std::size_t step);
    void progress() {
        if (hook_ && reader_.index() >= next_hook_) fire_progress();
    }

  private:
    // The comma and brace logic before a key; false at the closing brace.
    bool key_follows(bool& first);
    template <class T>
    T must(base::Result<T>&& r) const;
    void must(base::Result<void>&& r) const;
    [[noreturn]] void raise(std::string message, bool peek) const;

    void fire_progress();

    base::json::Reader reader_;
    Mode mode_;
    std::function<void(std::size_t)> hook_;
    std::size_t hook_step_ = 0;
    std::size_t next_hook_ = 0;
};

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t n, std::string_view expected);

// ---------------------------------------------------------------------------
// Codecs: how one in-memory type reads and writes. `Codec<T>` is the usual
// form of T; other forms are codec types of their own with the same two
// functions.
// ---------------------------------------------------------------------------

template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
    static void read(In& in, std::string& v) { v.assign(in.string()); }
    static void write(Out& out, const std::string& v) { out.string(v); }
};
template <>
struct Codec<bool> {
    static void read(In& in, bool& v) { v = in.boolean(); }
    static void write(Out& out, bool v) { out.boolean(v); }
};
template <>
struct Codec<double> {
    static void read(In& in, double& v) { v = in.f64(); }
    static void write(Out& out, double v) { out.f64(v); }
};
template <>
struct Codec<float> {
    static void read(In& in, float& v) { v = in.f32(); }
    static void write(Out& out, float v) { out.f32(v); }
};

// Any JSON value, held as it was read: integers stay integers, object members
// come out in key order (a repeated key keeps its last value); nesting inside
// counts against the document's limit. Written back the way it is held, a
// float that is not finite as null.
template <>
struct Codec<base::JsonValue> {
    static void read(In& in, base::JsonValue& v);
    static void write(Out& out, const base::JsonValue& v);
};
// The same writing for a value the caller holds directly.
void write_json(Out& out, const nlohmann::json& v);

// The integer kinds and the words messages use for them.
template <class T>
constexpr std::string_view int_word() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return "i64";
    else
        return "usize";
}
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static void read(In& in, T& v) {
        if constexpr (std::is_unsigned_v<T>) {
            v = static_cast<T>(in.unsigned_int(std::numeric_limits<T>::max(), int_word<T>()));
        } else {
            v = static_cast<T>(in.signed_int(std::numeric_limits<T>::min(),
                                             std::numeric_limits<T>::max(), int_word<T>()));
        }
    }
    static void write(Out& out, T v) {
        if constexpr (std::is_unsigned_v<T>)
            out.u64(v);
        else
            out.i64(v);
    }
};
// `std::size_t` is `unsigned long` like `std::uint64_t` here; messages for an
// index name "usize", so index members use this codec.
struct Index {
    static void read(In& in, std::size_t& v) {
        v = static_cast<std::size_t>(
            in.unsigned_int(std::numeric_limits<std::uint64_t>::max(), "usize"));
    }
    static void write(Out& out, std::size_t v) { out.u64(v); }
};

template <class T, class C = Codec<T>>
struct Opt {
    static void read(In& in, std::optional<T>& v) {
        if (in.take_null()) {
            v.reset();
            return;
        }
        T x{};
        C::read(in, x);
        v = std::move(x);
    }
    static void write(Out& out, const std::optional<T>& v) {
        if (v)
            C::write(out, *v);
        else
            out.null();
    }
};
template <class T>
struct Codec<std::optional<T>> : Opt<T> {};

template <class T, class C = Codec<T>>
struct List {
    static void read(In& in, std::vector<T>& v);
    static void write(Out& out, const std::vector<T>& v) {
        out.begin_array();
        for (const auto& x : v) C::write(out, x);
        out.end_array();
    }
};
template <class T>
struct Codec<std::vector<T>> : List<T> {};

// Reads the object or array the reader stands at: enters a nesting level,
// takes the bracket, runs `body`, then leaves and takes the closing bracket.
// A fault without a position is stamped where the closing step stopped, as
// for every record and list. With `opened`, the caller took the level and
// the bracket already.
template <class F>
void read_container(In& in, bool object, F&& body, bool opened = false) {
    if (!opened) {
        in.enter();
        in.eat();
    }
    try {
        body();
    } catch (ReadError& e) {
        in.leave();
        if (!e.positioned) {
            if (object)
                in.close_object_after_error();
            else
                in.close_array_after_error();
            in.stamp(e);
        }
        throw;
    }
    in.leave();
    if (object)
        in.end_object();
    else
        in.end_array();
}

// Reads the elements of a list, calling `element` for each with the reader at
// it; the list's brackets, nesting and closing step are handled here.
template <class F>
void read_list_with(In& in, F&& element) {
    if (in.value_start() != '[') in.invalid_type("a sequence");
    read_container(in, false, [&] {
        bool first = true;
        while (in.next_element(first)) element();
    });
}

template <class T, class C>
void List<T, C>::read(In& in, std::vector<T>& v) {
    v.clear();
    read_list_with(in, [&] {
        v.emplace_back();
        C::read(in, v.back());
    });
}

// A parsed value has no "trailing characters": an array with elements left
// after `read` of them fails naming its whole length.
void fail_if_more_elements(In& in, bool& first, std::size_t read);

// A fixed number of elements: "an array of length N" or "a tuple of size N".
template <class F>
void read_fixed_with(In& in, std::size_t n, std::string_view words, F&& element) {
    if (in.value_start() != '[') in.invalid_type(words);
    read_container(in, false, [&] {
        bool first = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (!in.next_element(first)) In::fail_record(invalid_length(i, words));
            element(i);
        }
        if (in.value_mode()) fail_if_more_elements(in, first, n);
    });
}

template <class T, std::size_t N, class C = Codec<T>>
struct Fixed {
    static void read(In& in, std::array<T, N>& v) {
        static constexpr std::string_view words[] = {
            "", "", "an array of length 2", "an array of length 3", "an array of length 4"};
        read_fixed_with(in, N, words[N], [&](std::size_t i) { C::read(in, v[i]); });
    }
    static void write(Out& out, const std::array<T, N>& v) {
        out.begin_array();
        for (const auto& x : v) C::write(out, x);
        out.end_array();
    }
};
template <class T, std::size_t N>
struct Codec<std::array<T, N>> : Fixed<T, N> {};

template <class A, class B, class CA = Codec<A>, class CB = Codec<B>>
struct Pair {
    static void read(In& in, std::pair<A, B>& v) {
        read_fixed_with(in, 2, "a tuple of size 2", [&](std::size_t i) {
            if (i == 0)
                CA::read(in, v.first);
            else
                CB::read(in, v.second);
        });
    }
    static void write(Out& out, const std::pair<A, B>& v) {
        out.begin_array();
        CA::write(out, v.first);
        CB::write(out, v.second);
        out.end_array();
    }
};
template <class A, class B>
struct Codec<std::pair<A, B>> : Pair<A, B> {};

// Reads the members of a map whose keys are texts; `member(key)` is called
// with the reader at the value. The brackets, nesting and closing step are
// handled here.
void read_map_with(In& in, const std::function<void(std::string_view key)>& member);
// The same for keys that are whole numbers written in quotes.
void read_number_map_with(In& in, const std::function<void(std::size_t key)>& member);

// Text keys; a key given twice keeps its later value.
template <class V, class C = Codec<V>>
struct TextMap {
    static void read(In& in, std::map<std::string, V>& m) {
        m.clear();
        read_map_with(in, [&](std::string_view key) {
            V v{};
            C::read(in, v);
            m.insert_or_assign(std::string(key), std::move(v));
        });
    }
    static void write(Out& out, const std::map<std::string, V>& m) {
        out.begin_object();
        for (const auto& [k, v] : m) {
            out.key(k);
            C::write(out, v);
        }
        out.end_object();
    }
};
template <class V>
struct Codec<std::map<std::string, V>> : TextMap<V> {};

// Whole-number keys written in quotes ("0", "1", ...).
template <class V, class C = Codec<V>>
struct NumberMap {
    static void read(In& in, std::map<std::size_t, V>& m) {
        m.clear();
        read_number_map_with(in, [&](std::size_t key) {
            V v{};
            C::read(in, v);
            m.insert_or_assign(key, std::move(v));
        });
    }
    static void write(Out& out, const std::map<std::size_t, V>& m) {
        out.begin_object();
        for (const auto& [k, v] : m) {
            out.key(std::to_string(k));
            C::write(out, v);
        }
        out.end_object();
    }
};
template <class V>
struct Codec<std::map<std::size_t, V>> : NumberMap<V> {};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

enum class Presence : std::uint8_t {
    Required,   // refused when absent
    Defaulted,  // absent: the record's blank value; null refused
    Optional,   // absent or null: none
};

// When a key is left out of the written record.
enum class Omit : std::uint8_t {
    Never,
    IfNone,   // an optional without a value
    IfEmpty,  // an empty list, text or map
    IfFalse,  // false
    IfBlank,  // equal to the record's blank value (±0 equal to 0)
    IfPredicate,
};

template <class Rec, class Acc, class C>
struct Field {
    std::string_view key;
    Acc acc;
    Presence presence;
    Omit omit = Omit::Never;
    bool (*skip)(const Rec&) = nullptr;  // Omit::IfPredicate
    // An optional field that the array form must still give.
    bool required_in_array = false;

    using codec = C;
    decltype(auto) get(Rec& r) const { return std::invoke(acc, r); }
    decltype(auto) get(const Rec& r) const { return std::invoke(acc, r); }
};

// The member type an accessor reaches.
template <class Rec, class Acc>
using member_t = std::remove_cvref_t<std::invoke_result_t<Acc, Rec&>>;

// Field makers. The codec defaults to the member type's usual one.
template <class C = void, class Rec, class M>
constexpr auto req(std::string_view key, M Rec::*m) {
    using Cd = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<Rec, M Rec::*, Cd>{key, m, Presence::Required};
}
template <class C = void, class Rec, class M>
constexpr auto def(std::string_view key, M Rec::*m, Omit omit = Omit::Never) {
    using Cd = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<Rec, M Rec::*, Cd>{key, m, Presence::Defaulted, omit};
}
template <class C = void, class Rec, class M>
constexpr auto opt(std::string_view key, M Rec::*m, Omit omit = Omit::Never) {
    using Cd = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<Rec, M Rec::*, Cd>{key, m, Presence::Optional, omit};
}
// The same with an accessor (a lambda taking the record by reference and
// giving the member by reference) for members that sit deeper.
template <class C, class Rec, class Acc>
constexpr auto field(std::string_view key, Acc acc, Presence presence, Omit omit = Omit::Never) {
    return Field<Rec, Acc, C>{key, acc, presence, omit};
}
// How a record shows in messages: "struct Map" and "struct Map with 20
// elements", or "struct variant SavedCrs::Proj with 2 elements".
struct RecordWords {
    std::string object;
    std::string array;
};
RecordWords record_words(std::string_view name, std::size_t fields, bool variant);

// A record's table. Specialise `Schema<T>` with
//   static constexpr std::string_view name = "Map";
//   static constexpr bool variant = false;           (optional)
//   static T blank();                                 (optional: the defaults)
//   static constexpr auto fields = std::tuple{ req("name", &T::name), ... };
//   static void after_read(T&);                       (optional, cannot fail)
template <class T>
struct Schema;

namespace detail {

// Whether `==` really compiles for a type: the standard containers declare it
// for any element type and fail only when it is used.
template <class T>
constexpr bool comparable = requires(const T& a) {
    a == a;
};
template <class T, class A>
constexpr bool comparable<std::vector<T, A>> = comparable<T>;
template <class T>
constexpr bool comparable<std::optional<T>> = comparable<T>;

template <class S>
constexpr bool is_variant() {
    if constexpr (requires { S::variant; })
        return S::variant;
    else
        return false;
}

template <class T>
const RecordWords& words_of() {
    using S = Schema<T>;
    static const RecordWords w = record_words(
        S::name, std::tuple_size_v<std::remove_cvref_t<decltype(S::fields)>>, is_variant<S>());
    return w;
}

template <class T>
T blank_of() {
    if constexpr (requires { Schema<T>::blank(); })
        return Schema<T>::blank();
    else
        return T{};
}

template <class T>
const T& blank_instance() {
    static const T b = blank_of<T>();
    return b;
}

template <class T>
void after_read(T& rec) {
    if constexpr (requires { Schema<T>::after_read(rec); }) Schema<T>::after_read(rec);
}

template <class T>
void fail_if_missing(std::uint64_t seen) {
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            ((f.presence == Presence::Required && !(seen & (std::uint64_t{1} << i))
                  ? In::fail_record(missing_field(f.key))
                  : void(),
              ++i),
             ...);
        },
        Schema<T>::fields);
}

template <class T>
void read_object_form(In& in, T& rec) {
    constexpr auto& fields = Schema<T>::fields;
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    static_assert(n <= 64, "a record holds at most 64 keys");
    std::uint64_t seen = 0;
    bool first = true;
    for (;;) {
        const auto key = in.next_key(first);
        if (!key) break;
        std::size_t idx = n;
        std::apply(
            [&](const auto&... f) {
                std::size_t i = 0;
                ((idx == n && f.key == *key ? (idx = i, ++i) : ++i), ...);
            },
            fields);
        if (idx == n) {
            in.colon();
            in.skip_value();
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << idx;
        if (seen & bit) In::fail_record(duplicate_field(*key));
        seen |= bit;
        in.colon();
        std::apply(
            [&](const auto&... f) {
                std::size_t i = 0;
                ((i++ == idx ? (std::remove_cvref_t<decltype(f)>::codec::read(in, f.get(rec)), 0)
                             : 0),
                 ...);
            },
            fields);
    }
    fail_if_missing<T>(seen);
}

template <class T>
void read_array_form(In& in, T& rec) {
    constexpr auto& fields = Schema<T>::fields;
    bool first = true;
    bool ended = false;
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            auto one = [&](const auto& fd) {
                const std::size_t pos = i++;
                if (!ended && !in.next_element(first)) ended = true;
                if (ended) {
                    if (fd.presence == Presence::Required || fd.required_in_array)
                        In::fail_record(invalid_length(pos, words_of<T>().array));
                    return;
                }
                std::remove_cvref_t<decltype(fd)>::codec::read(in, fd.get(rec));
            };
            (one(f), ...);
        },
        fields);
    if (!ended && in.value_mode())
        fail_if_more_elements(in, first, std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>);
}

}  // namespace detail

// Reads one record, object or array form, at the reader.
template <class T>
void read_record(In& in, T& rec) {
    const unsigned char c = in.value_start();
    if (c == '{') {
        read_container(in, true, [&] { detail::read_object_form(in, rec); });
    } else if (c == '[') {
        read_container(in, false, [&] { detail::read_array_form(in, rec); });
    } else {
        in.invalid_type(detail::words_of<T>().object);
    }
    detail::after_read(rec);
}

// Reads one record over its blank value, so the keys it lacks take their
// defaults whatever the target held before.
template <class T>
void read_fresh(In& in, T& v) {
    v = detail::blank_of<T>();
    read_record(in, v);
}

// The position of `key` among T's fields, or the field count when it names
// none (for hand-written readers that put keys aside).
template <class T>
std::size_t field_index(std::string_view key) {
    constexpr auto& fields = Schema<T>::fields;
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    std::size_t idx = n;
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            ((idx == n && f.key == key ? (idx = i, ++i) : ++i), ...);
        },
        fields);
    return idx;
}

// The key of T's field `idx`.
template <class T>
std::string_view field_key(std::size_t idx) {
    std::string_view key;
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            ((i++ == idx ? (key = f.key, 0) : 0), ...);
        },
        Schema<T>::fields);
    return key;
}

// Writes the members of a record into an object the caller opened (flat
// records share one object this way).
template <class T>
void write_members(Out& out, const T& rec) {
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fd) {
                const auto& v = fd.get(rec);
                switch (fd.omit) {
                    case Omit::Never:
                        break;
                    case Omit::IfNone:
                        if constexpr (requires { v.has_value(); }) {
                            if (!v.has_value()) return;
                        }
                        break;
                    case Omit::IfEmpty:
                        if constexpr (requires {
                                          { v.empty() } -> std::convertible_to<bool>;
                                      }) {
                            if (v.empty()) return;
                        }
                        break;
                    case Omit::IfFalse:
                        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, bool>) {
                            if (!v) return;
                        }
                        break;
                    case Omit::IfBlank:
                        if constexpr (detail::comparable<std::remove_cvref_t<decltype(v)>>) {
                            if (v == fd.get(detail::blank_instance<T>())) return;
                        }
                        break;
                    case Omit::IfPredicate:
                        if (fd.skip && fd.skip(rec)) return;
                        break;
                }
                out.key(fd.key);
                std::remove_cvref_t<decltype(fd)>::codec::write(out, v);
            };
            (one(f), ...);
        },
        Schema<T>::fields);
}

template <class T>
void write_record(Out& out, const T& rec) {
    out.begin_object();
    write_members(out, rec);
    out.end_object();
}

// The codec of a record described by its schema. Record codecs that live in
// another translation unit are declared as `Codec<T>` specialisations with
// these two functions and defined there through `read_record`/`write_record`.
template <class T>
struct Rec {
    static void read(In& in, T& v) { read_record(in, v); }
    static void write(Out& out, const T& v) { write_record(out, v); }
};

// A field whose presence rule is "left out when the predicate holds".
template <class Rec, class Acc, class C>
constexpr Field<Rec, Acc, C> omit_if(Field<Rec, Acc, C> f, bool (*pred)(const Rec&)) {
    f.omit = Omit::IfPredicate;
    f.skip = pred;
    return f;
}
// An optional field the array form must still give.
template <class Rec, class Acc, class C>
constexpr Field<Rec, Acc, C> array_required(Field<Rec, Acc, C> f) {
    f.required_in_array = true;
    return f;
}

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

enum class Shape : std::uint8_t {
    Unit,     // a bare name (or {"Name": null})
    Newtype,  // {"Name": value}
    Struct,   // {"Name": {record}} or {"Name": [record]}
};

// One enumeration: its names in declaration order and what each carries.
// `aliases` are further accepted names (name, variant index), matched after
// the names and listed in messages where `message_names` says.
struct EnumInfo {
    std::span<const std::string_view> names;
    std::span<const Shape> shapes;  // empty: every variant is a unit
    std::span<const std::pair<std::string_view, std::size_t>> aliases = {};
    // The names listed by "unknown variant" (empty: `names`).
    std::span<const std::string_view> message_names = {};

    Shape shape(std::size_t i) const { return shapes.empty() ? Shape::Unit : shapes[i]; }
};

// Reads an enumerated value: a bare name or an object with one key. For a
// variant that carries something, `body(index)` is called with the reader at
// the value. Gives the variant's index.
std::size_t read_enum(In& in, const EnumInfo& info, const std::function<void(std::size_t)>& body);
// The two halves of `read_enum`, for readers of hot enumerations that call
// no function object. A bare name gives its variant with `bare` set (a name
// whose variant carries something is refused); an object gives the variant
// of its one key, with one nesting level entered and the reader at the
// key's value: the caller reads the value (`read_unit_content` for a variant
// that carries nothing) and calls `close_variant`.
std::size_t open_variant(In& in, const EnumInfo& info, bool& bare);
void close_variant(In& in);
void read_unit_content(In& in);

// Writes a variant that carries something: {"Name": ...}; `body` writes the
// value.
template <class F>
void write_variant(Out& out, std::string_view name, F&& body) {
    out.begin_object();
    out.key(name);
    body();
    out.end_object();
}

// An enum class whose variants carry nothing, numbered from 0 in name order.
template <class E, const EnumInfo& Info>
struct UnitEnum {
    static void read(In& in, E& v) { v = static_cast<E>(read_enum(in, Info, nullptr)); }
    static void write(Out& out, E v) { out.string(Info.names[static_cast<std::size_t>(v)]); }
};

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

// Runs `body` over a whole text (only white space may follow what it reads);
// the fault's text on failure.
base::Result<void> read_text(std::string_view text, const std::function<void(In&)>& body);
// The same on a reader the caller set up (a progress hook, say).
base::Result<void> read_with(In& in, const std::function<void(In&)>& body);
// Runs `body` over a value already parsed, given as its compact text.
base::Result<void> read_value_text(std::string_view compact, const std::function<void(In&)>& body);

template <class T, class C = Codec<T>>
base::Result<T> from_text(std::string_view text) {
    T v{};
    if (auto r = read_text(text, [&](In& in) { C::read(in, v); }); !r)
        return base::fail(std::move(r.error()));
    return v;
}

// Runs `body` over a parsed value (its members in the value's key order).
base::Result<void> read_json_value(const nlohmann::json& value,
                                   const std::function<void(In&)>& body);

template <class T, class C = Codec<T>>
base::Result<T> from_value(const nlohmann::json& value) {
    T v{};
    if (auto r = read_json_value(value, [&](In& in) { C::read(in, v); }); !r)
        return base::fail(std::move(r.error()));
    return v;
}

template <class T, class C = Codec<T>>
std::string to_text(const T& v, Style style = Style::Compact) {
    std::string s;
    Out out(s, style);
    C::write(out, v);
    return s;
}

// A compact text this program wrote, as a generic JSON value.
nlohmann::json value_of_text(std::string_view compact);

// A record as a generic JSON value (for command results and files printed
// from values): its written form read back, so the keys and the keys left
// out are the writer's, and objects list their keys in byte order.
template <class T, class C = Codec<T>, class Json = nlohmann::json>
Json to_value(const T& v) {
    return value_of_text(to_text<T, C>(v));
}

}  // namespace orvella::base::record
