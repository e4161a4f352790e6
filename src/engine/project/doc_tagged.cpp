/*
 * Reads a tagged value in a single pass, before the variant's record exists. The tag becomes an
 * index into info.names, and the remaining values are kept as undecoded views. The header's
 * read_tagged then hands the result to emplace_tagged, which picks the alternative by that index
 * and decodes the views. The text behind the reader must therefore outlive the returned content.
 */
#include "engine/project/doc_tagged.hpp"

#include <algorithm>
#include <cstdint>

namespace orvella::base::record {

namespace {

// The tag's value: exactly one of the tag values, case and all.
std::size_t read_tag(In& in, const TaggedInfo& info) {
    const std::string_view name = in.string("variant identifier");
    for (std::size_t i = 0; i < info.names.size(); ++i) {
        // The position is the result, so names must stand in the order of the variant's
        // alternatives; the second name selects alternative 1.
        if (info.names[i] == name) return i;
    }
    std::string message = "unknown variant `";
    message += name;
    message += "`, expected ";
    message += expected_names(info.names);
    in.fail_here(message);
}

}  // namespace

std::string elements_in_sequence(std::size_t n) {
    return n == 1 ? std::string("1 element in sequence")
                  : std::to_string(n) + " elements in sequence";
}

TaggedContent read_tagged_content(In& in, const TaggedInfo& info, const TaggedKeys& keys) {
    TaggedContent c;
    // Occurrences of each known key so far, by its place in `keys`.
    std::vector<std::uint8_t> seen(keys.keys.size(), 0);
    const unsigned char start = in.value_start();
    if (start == '{') {
        bool has_tag = false;
        read_container(in, true, [&] {
            bool first = true;
            while (const auto key = in.next_key(first)) {
                if (*key == info.tag) {
                    if (has_tag) In::fail_record(duplicate_field(info.tag));
                    has_tag = true;
                    in.colon();
                    c.variant = read_tag(in, info);
                    continue;
                }
                const auto known = std::find(keys.keys.begin(), keys.keys.end(), *key);
                // Repeats are not refused here, since the key may belong to another variant and is
                // then ignored. Stopping at 2 keeps enough for read_variant_members to report the
                // duplicate, and keeps the byte counter from overflowing.
                if (known == keys.keys.end() || seen[known - keys.keys.begin()] == 2) {
                    // Read over as buffering would (nesting counted), not kept.
                    in.colon();
                    in.capture_value();
                    continue;
                }
                ++seen[known - keys.keys.begin()];
                // The key's view lives only until the next string is read.
                std::string k(*key);
                in.colon();
                c.members.emplace_back(std::move(k), in.capture_value());
            }
            if (!has_tag) In::fail_record(missing_field(info.tag));
        });
    } else if (start == '[') {
        c.array = true;
        read_container(in, false, [&] {
            bool first = true;
            if (!in.next_element(first)) In::fail_record(missing_field(info.tag));
            c.variant = read_tag(in, info);
            while (in.next_element(first)) {
                // With max_fields 3 and five values after the tag, three are kept but
                // element_count reaches 5, the length the later fault reports.
                if (c.elements.size() < keys.max_fields)
                    c.elements.push_back(in.capture_value());
                else
                    in.capture_value();
                ++c.element_count;
            }
        });
    } else {
        in.invalid_type(info.expecting);
    }
    return c;
}

}  // namespace orvella::base::record
