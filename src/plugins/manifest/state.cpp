// state.json and the block list's entries, both read through the record
// engine so their messages are the manifest reader's.
#include "plugins/manifest/state.hpp"

#include <tuple>

#include "base/record.hpp"

namespace orvella::base::record {

template <>
struct Schema<plugins::PluginState> {
    static constexpr std::string_view name = "PluginState";
    static constexpr auto fields = std::tuple{
        def("disabled", &plugins::PluginState::disabled),
        def("folders", &plugins::PluginState::folders),
    };
};

}  // namespace orvella::base::record

namespace orvella::plugins {

namespace record = base::record;

base::Result<PluginState> PluginState::parse(std::string_view text) {
    return record::from_text<PluginState, record::Rec<PluginState>>(text);
}

std::string PluginState::to_text() const {
    // The indented layout is the file's: two spaces a level, one string a
    // line, "[]" for an empty list and no line feed at the end.
    return record::to_text<PluginState, record::Rec<PluginState>>(*this, record::Style::Indented);
}

namespace {

// The value at the reader as a text, or false (read over) when it is of
// another kind. Only bad syntax throws.
bool text_value(record::In& in, std::string& out) {
    if (in.value_start() != '"') {
        in.capture_value();
        return false;
    }
    out.assign(in.string());
    return true;
}

// One member of an entry by its position in the order id, sha256, reason;
// false when the value is of the wrong kind.
bool entry_member(record::In& in, std::size_t index, Blocked& entry) {
    switch (index) {
        case 0:
            return text_value(in, entry.id);
        case 1:
            if (in.take_null()) {
                entry.sha256.reset();
                return true;
            }
            entry.sha256.emplace();
            return text_value(in, *entry.sha256);
        default:
            return text_value(in, entry.reason);
    }
}

constexpr std::string_view kBlockedKeys[] = {"id", "sha256", "reason"};

// One element, read over whole in every case so the document's syntax and
// nesting are checked; the entry when it reads as one. Of a key given twice
// the last value counts, as in a parsed document, and only that value's kind
// matters.
std::optional<Blocked> read_entry(record::In& in) {
    const unsigned char c = in.value_start();
    Blocked entry;
    bool present[3] = {false, false, false};
    bool good[3] = {true, true, true};
    bool readable = true;
    if (c == '{') {
        record::read_container(in, true, [&] {
            bool first = true;
            while (const auto key = in.next_key(first)) {
                std::size_t index = 0;
                while (index < 3 && kBlockedKeys[index] != *key) ++index;
                in.colon();
                if (index == 3) {
                    in.capture_value();
                    continue;
                }
                present[index] = true;
                good[index] = entry_member(in, index, entry);
            }
        });
    } else if (c == '[') {
        record::read_container(in, false, [&] {
            bool first = true;
            std::size_t index = 0;
            while (in.next_element(first)) {
                if (index >= 3) {
                    readable = false;
                    in.capture_value();
                    continue;
                }
                present[index] = true;
                good[index] = entry_member(in, index, entry);
                ++index;
            }
        });
    } else {
        in.capture_value();
        return std::nullopt;
    }
    if (!readable || !present[0] || !good[0] || !good[1] || !good[2]) return std::nullopt;
    if (!present[1]) entry.sha256.reset();
    if (!present[2]) entry.reason.clear();
    return entry;
}

// Reads the elements of the array at the reader: the first
// `kMaxBlockedEntries` as entries (each on its own, so a bad one is dropped
// alone), the rest only read over so the document's syntax and nesting are
// still checked.
void read_entries(record::In& in, std::vector<Blocked>& out) {
    out.clear();
    std::size_t looked_at = 0;
    record::read_list_with(in, [&] {
        if (looked_at >= kMaxBlockedEntries) {
            in.capture_value();
            return;
        }
        ++looked_at;
        if (auto entry = read_entry(in)) out.push_back(std::move(*entry));
    });
}

}  // namespace

base::Result<std::vector<Blocked>> read_blocklist(std::string_view text) {
    std::vector<Blocked> entries;
    auto r = record::read_text(text, [&](record::In& in) {
        const unsigned char c = in.value_start();
        if (c == '[') {
            read_entries(in, entries);
        } else if (c == '{') {
            // A `blocked` given twice counts as its last value, as a parsed
            // document would hold it.
            record::read_map_with(in, [&](std::string_view key) {
                if (key == "blocked" && in.value_start() == '[') {
                    read_entries(in, entries);
                } else {
                    if (key == "blocked") entries.clear();
                    // Read over with its nesting counted, as any other part
                    // of the document.
                    in.capture_value();
                }
            });
        } else {
            in.capture_value();
        }
    });
    if (!r) return base::fail(std::move(r.error()));
    return entries;
}

}  // namespace orvella::plugins
