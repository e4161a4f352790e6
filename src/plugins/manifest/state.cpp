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

template <>
struct Schema<plugins::Blocked> {
    static constexpr std::string_view name = "Blocked";
    static constexpr auto fields = std::tuple{
        req("id", &plugins::Blocked::id),
        opt("sha256", &plugins::Blocked::sha256),
        def("reason", &plugins::Blocked::reason),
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

// Reads the elements of the array at the reader: the first
// `kMaxBlockedEntries` as entries (each on its own, so a bad one is dropped
// alone), the rest only read over so the document's syntax and nesting are
// still checked.
void read_entries(record::In& in, std::vector<Blocked>& out) {
    out.clear();
    std::size_t looked_at = 0;
    record::read_list_with(in, [&] {
        const std::string_view element = in.capture_value();
        if (looked_at >= kMaxBlockedEntries) return;
        ++looked_at;
        Blocked entry;
        const auto r =
            record::read_text(element, [&](record::In& one) { record::read_record(one, entry); });
        if (r) out.push_back(std::move(entry));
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
