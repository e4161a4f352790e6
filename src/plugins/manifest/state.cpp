// state.json and the block list's entries, both read through the record
// engine so their messages are the manifest reader's.
#include "plugins/manifest/state.hpp"

#include <algorithm>
#include <stdexcept>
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

namespace lenient {

bool text_value(record::In& in, std::string& out) {
    if (in.value_start() != '"') {
        in.capture_value();
        return false;
    }
    out.assign(in.string());
    return true;
}

bool read_record_form(record::In& in, std::span<const std::string_view> keys,
                      std::span<bool> present, const std::function<bool(std::size_t)>& member) {
    const std::size_t n = keys.size();
    // Whether the value that counts of each key was of the right kind.
    if (n > kMaxRecordKeys) throw std::logic_error("a record form has more keys than it can read");
    bool good_buffer[kMaxRecordKeys];
    const std::span<bool> good(good_buffer, n);
    std::fill(present.begin(), present.end(), false);
    bool readable = true;
    const unsigned char c = in.value_start();
    if (c == '{') {
        record::read_container(in, true, [&] {
            bool first = true;
            while (const auto key = in.next_key(first)) {
                std::size_t i = 0;
                while (i < good.size() && keys[i] != *key) ++i;
                in.colon();
                if (i == good.size()) {
                    in.capture_value();
                    continue;
                }
                present[i] = true;
                good[i] = member(i);
            }
        });
    } else if (c == '[') {
        record::read_container(in, false, [&] {
            bool first = true;
            std::size_t i = 0;
            while (in.next_element(first)) {
                if (i >= good.size()) {
                    readable = false;
                    in.capture_value();
                    continue;
                }
                present[i] = true;
                good[i] = member(i);
                ++i;
            }
        });
    } else {
        in.capture_value();
        return false;
    }
    if (!readable) return false;
    for (std::size_t i = 0; i < good.size(); ++i)
        if (present[i] && !good[i]) return false;
    return true;
}

void read_capped_list(record::In& in, std::size_t limit, const std::function<void()>& element) {
    std::size_t looked_at = 0;
    record::read_list_with(in, [&] {
        if (looked_at >= limit) {
            in.capture_value();
            return;
        }
        ++looked_at;
        element();
    });
}

ListShape read_listed(record::In& in, std::string_view name, const std::function<void()>& list,
                      const std::function<void()>& reset) {
    const unsigned char c = in.value_start();
    if (c == '[') {
        list();
        return ListShape::Bare;
    }
    if (c != '{') {
        in.capture_value();
        return ListShape::Other;
    }
    ListShape shape = ListShape::Object;
    // Of a member given twice the last counts, as a parsed document would
    // hold it.
    record::read_map_with(in, [&](std::string_view key) {
        const bool named = key == name;
        if (named && in.value_start() == '[') {
            list();
            shape = ListShape::Member;
            return;
        }
        if (named) {
            reset();
            shape = ListShape::Object;
        }
        // Read over with its nesting counted, as any other part of the
        // document.
        in.capture_value();
    });
    return shape;
}

}  // namespace lenient

namespace {

// One member of an entry by its position in the order id, sha256, reason;
// false when the value is of the wrong kind.
bool entry_member(record::In& in, std::size_t index, Blocked& entry) {
    switch (index) {
        case 0:
            return lenient::text_value(in, entry.id);
        case 1:
            if (in.take_null()) {
                entry.sha256.reset();
                return true;
            }
            entry.sha256.emplace();
            return lenient::text_value(in, *entry.sha256);
        default:
            return lenient::text_value(in, entry.reason);
    }
}

constexpr std::string_view kBlockedKeys[] = {"id", "sha256", "reason"};

// The entries of the array at the reader, of its first `kMaxBlockedEntries`
// elements.
void read_entries(record::In& in, std::vector<Blocked>& out) {
    out.clear();
    lenient::read_capped_list(in, kMaxBlockedEntries, [&] {
        Blocked entry;
        bool present[3];
        if (!lenient::read_record_form(in, kBlockedKeys, present,
                                       [&](std::size_t i) { return entry_member(in, i, entry); }))
            return;
        if (!present[0]) return;
        out.push_back(std::move(entry));
    });
}

}  // namespace

base::Result<std::vector<Blocked>> read_blocklist(std::string_view text) {
    std::vector<Blocked> entries;
    auto r = record::read_text(text, [&](record::In& in) {
        lenient::read_listed(
            in, "blocked", [&] { read_entries(in, entries); }, [&] { entries.clear(); });
    });
    if (!r) return base::fail(std::move(r.error()));
    return entries;
}

}  // namespace orvella::plugins
