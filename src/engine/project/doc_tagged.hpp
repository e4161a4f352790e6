#pragma once
// Internally tagged enumerations: one JSON object whose tag key names the
// variant and whose other keys are the variant's own, e.g.
//   {"kind": "page", "title": "Intro", "text": "...", "end": false}
// The tag may stand anywhere among the keys, so the object is read whole
// first: the tag is taken, every other member is put aside as the bytes of
// its value, and the variant is read from those afterwards. An array is
// accepted too: its first element is the tag, the others the variant's values
// in key order.
//
// Faults of the object itself (not an object or array, no tag, an unknown or
// repeated tag) name their place in it. Faults of the variant's own keys are
// found only after the object has closed; they carry no position and are
// placed by the enclosing record's or list's closing step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/project/doc.hpp"

namespace orvella::base::record {

// One tagged enumeration: its tag key, the tag value of each variant in
// declaration order, and how messages name it ("internally tagged enum
// PageKind").
struct TaggedInfo {
    std::string_view tag;
    std::span<const std::string_view> names;
    std::string_view expecting;
};

// A tagged value read over: the variant named by its tag and the rest of it,
// as (key, value bytes) members of the object form or as the elements after
// the tag of the array form. The views point into the reader's text.
//
// What is put aside stays small whatever the value holds: only members whose
// key some variant has, and of those only the first two of each key (a second
// one is refused as a repeat already), and only as many elements as the
// largest variant reads (the others are only counted, for the fault that
// names their number).
struct TaggedContent {
    std::size_t variant = 0;
    bool array = false;
    std::vector<std::pair<std::string, std::string_view>> members;
    std::vector<std::string_view> elements;
    std::size_t element_count = 0;
};

// The keys of all variants and the largest variant's key count: what reading
// a tagged value needs to know of what it may keep.
struct TaggedKeys {
    std::vector<std::string_view> keys;
    std::size_t max_fields = 0;
};

// Reads a tagged value at the reader up to its closing bracket.
TaggedContent read_tagged_content(In& in, const TaggedInfo& info, const TaggedKeys& keys);

// "N elements in sequence" ("1 element in sequence"): what a buffered array
// with values left over expected.
std::string elements_in_sequence(std::size_t n);

// An array of exactly `n` values inside buffered content: `element(i)` reads
// each; fewer is "invalid length k, expected <words>", more "invalid length
// k, expected n elements in sequence".
template <class F>
void read_buffered_fixed(In& in, std::size_t n, std::string_view words, F&& element) {
    if (in.value_start() != '[') in.invalid_type(words);
    std::size_t count = 0;
    read_container(in, false, [&] {
        bool first = true;
        while (in.next_element(first)) {
            if (count < n)
                element(count);
            else
                in.skip_value();
            ++count;
        }
        if (count < n) In::fail_record(invalid_length(count, words));
        if (count > n) In::fail_record(invalid_length(count, elements_in_sequence(n)));
    });
}

namespace detail {

// Table helpers for records read from buffered pieces rather than straight
// from the text: a key's field, one field's value, the required check.

// Reads field `idx` of T with its codec at the reader.
template <class T>
void read_field(In& in, std::size_t idx, T& rec) {
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            ((i++ == idx ? (std::remove_cvref_t<decltype(f)>::codec::read(in, f.get(rec)), 0) : 0),
             ...);
        },
        Schema<T>::fields);
}

// Reads one buffered value into field `idx`. The value was checked as it was
// read over; it is read like a value already parsed (no positions), and its
// fault is left without one.
template <class T>
void read_buffered_field(std::string_view bytes, std::size_t idx, T& rec) {
    In sub(bytes, Mode::Value);
    try {
        read_field(sub, idx, rec);
    } catch (ReadError& e) {
        e.positioned = false;
        throw;
    }
}

template <class T>
void read_variant_members(const TaggedContent& c, T& rec) {
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<T>::fields)>>;
    static_assert(n <= 64, "a variant holds at most 64 keys");
    std::uint64_t seen = 0;
    for (const auto& [key, bytes] : c.members) {
        const std::size_t idx = field_index<T>(key);
        if (idx == n) continue;
        const std::uint64_t bit = std::uint64_t{1} << idx;
        if (seen & bit) In::fail_record(duplicate_field(key));
        seen |= bit;
        read_buffered_field(bytes, idx, rec);
    }
    fail_if_missing<T>(seen);
}

template <class T>
void read_variant_elements(const TaggedContent& c, T& rec) {
    constexpr auto& fields = Schema<T>::fields;
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            auto one = [&](const auto& fd) {
                const std::size_t pos = i++;
                if (pos < c.elements.size()) {
                    read_buffered_field(c.elements[pos], pos, rec);
                } else if (fd.presence == Presence::Required || fd.required_in_array) {
                    In::fail_record(invalid_length(pos, words_of<T>().array));
                }
            };
            (one(f), ...);
        },
        fields);
    if (c.element_count > n)
        In::fail_record(invalid_length(c.element_count, elements_in_sequence(n)));
}

template <class V, std::size_t... I>
void emplace_tagged(const TaggedContent& c, V& value, std::index_sequence<I...>) {
    ((c.variant == I ? (
                           [&] {
                               using Alt = std::variant_alternative_t<I, V>;
                               Alt& rec = value.template emplace<I>(blank_of<Alt>());
                               if (c.array)
                                   read_variant_elements(c, rec);
                               else
                                   read_variant_members(c, rec);
                               after_read(rec);
                           }(),
                           0)
                     : 0),
     ...);
}

template <class V, std::size_t... I>
TaggedKeys tagged_keys(std::index_sequence<I...>) {
    TaggedKeys k;
    auto add = [&](const auto& fields) {
        std::apply([&](const auto&... f) { (k.keys.push_back(f.key), ...); }, fields);
        k.max_fields =
            std::max(k.max_fields, std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>);
    };
    (add(Schema<std::variant_alternative_t<I, V>>::fields), ...);
    return k;
}

}  // namespace detail

// Reads a tagged value into the variant whose alternatives are, in order,
// the records the tag values name (each with its `Schema`).
template <class V>
void read_tagged(In& in, const TaggedInfo& info, V& value) {
    static const TaggedKeys keys =
        detail::tagged_keys<V>(std::make_index_sequence<std::variant_size_v<V>>{});
    const TaggedContent c = read_tagged_content(in, info, keys);
    detail::emplace_tagged(c, value, std::make_index_sequence<std::variant_size_v<V>>{});
}

// Writes the tag first, then the variant's keys in table order.
template <class V>
void write_tagged(Out& out, const TaggedInfo& info, const V& value) {
    out.begin_object();
    out.key(info.tag);
    out.string(info.names[value.index()]);
    std::visit([&](const auto& rec) { write_members(out, rec); }, value);
    out.end_object();
}

}  // namespace orvella::base::record
