// Locator files: made from a layer by the locator share, searched by
// locator.find (cmd/share_locator.cpp).
#include "engine/share/locator.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"
#include "engine/describe.hpp"
#include "engine/project/doc_catalogue.hpp"
#include "engine/session.hpp"
#include "engine/share/share.hpp"
#include "geom/geometry.hpp"
#include "map/layer.hpp"

namespace orvella::engine {

namespace locator {

namespace {

// The words of the shape faults; the reader adds the place.
constexpr std::string_view kNotObject = "a locator is a JSON object";
constexpr std::string_view kNameText = "name must be a text";
constexpr std::string_view kFieldsTexts = "fields must be a list of texts";
constexpr std::string_view kEntriesList = "entries must be a list";
constexpr std::string_view kEntryShape = "an entry must be [text, x, y]";

// Some word of `text` (the runs of alphabetic and numeric characters)
// begins with `query`.
bool word_starts_with(std::string_view text, std::string_view query) {
    // A word that fails the test is jumped over whole, so a match can't begin in its middle. In
    // "new york" the query "york" is compared with "new" (bytes 0 to 3) and then with "york"
    // (bytes 4 to 8).
    std::size_t i = 0;
    bool in_word = false;
    while (i < text.size()) {
        const base::text::Decoded d = base::text::decode_one(text.substr(i));
        const bool word_char = base::text::is_alphanumeric(d.cp);
        if (word_char && !in_word) {
            // The word runs to the next character outside the classes; it
            // must hold the whole query.
            std::size_t end = i;
            while (end < text.size()) {
                const base::text::Decoded e = base::text::decode_one(text.substr(end));
                if (!base::text::is_alphanumeric(e.cp)) break;
                end += e.len;
            }
            // The word is cut at its end before the comparison, so a query that holds a space
            // can't match here. "new y" in "old new york" is left to the plain search in
            // rank_match.
            if (text.substr(i, end - i).starts_with(query)) return true;
            i = end;
            continue;
        }
        in_word = word_char;
        i += d.len;
    }
    return false;
}

// The pull reader of the second pass: the text is known to be well-formed
// JSON, so only the shape is checked here and the punctuation is taken as it
// comes.
class FileReader {
  public:
    explicit FileReader(std::string_view text) : r_(text) {}

    // Members are taken in whatever order the file has them. Entries go out through the callback
    // as they are met, so a fault further on, such as a second name, comes back after some entries
    // have already been handed over; the caller must drop them then.
    base::Result<void> run(Locator& head, const std::function<void(LocatorEntry&&)>& entry) {
        if (peek() != '{') return fault(kNotObject);
        r_.eat();
        bool have_name = false;
        bool have_fields = false;
        bool have_entries = false;
        if (peek() != '}') {
            for (;;) {
                peek();
                r_.eat();  // the key's quote
                auto key = r_.read_string();
                if (!key) return base::fail(std::move(key.error()));
                const std::string k(*key);
                peek();
                r_.eat();  // ':'
                base::Result<void> member;
                if (k == "name") {
                    // The flag is set on first sight, before the value is read. A repeat is
                    // refused with its value still unread, so a second list can't add to the
                    // first.
                    member = once(have_name) ? name(head) : given_twice(k);
                } else if (k == "fields") {
                    member = once(have_fields) ? fields(head) : given_twice(k);
                } else if (k == "entries") {
                    member = once(have_entries) ? entries(entry) : given_twice(k);
                } else {
                    // Other programs may add members of their own.
                    member = r_.skip_value();
                }
                if (!member) return member;
                if (peek() == '}') break;
                r_.eat();  // ','
            }
        }
        // A missing member is reported at the closing brace.
        for (const auto& [have, key] :
             {std::pair{have_name, "name"}, std::pair{have_fields, "fields"},
              std::pair{have_entries, "entries"}}) {
            if (!have) return fault("missing member `" + std::string(key) + "`");
        }
        r_.eat();  // '}'
        return {};
    }

  private:
    int peek() {
        // Whitespace is passed over here, which lets the callers compare the next character
        // directly. The end of the text becomes -1, which equals none of the characters they test
        // for.
        const auto c = r_.peek_after_whitespace();
        return c ? *c : -1;
    }
    base::Result<void> fault(std::string_view message) const {
        return base::fail(r_.peek_error(message));
    }
    base::Result<void> given_twice(std::string_view key) const {
        return fault("member `" + std::string(key) + "` given twice");
    }
    // Marks a member as read; false when it was read before.
    static bool once(bool& seen) {
        if (seen) return false;
        seen = true;
        return true;
    }

    // A text at the reader, or none (the reader left at it) when something
    // else stands there.
    base::Result<std::optional<std::string>> text() {
        // Two kinds of failure are kept apart: a string that can't be read is an error, while a
        // value of another type is an empty optional, so that each caller words its own fault. For
        // "name": 5 the reader still stands at the 5 when the fault is made.
        if (peek() != '"') return std::optional<std::string>();
        r_.eat();
        auto s = r_.read_string();
        if (!s) return base::fail(std::move(s.error()));
        return std::optional<std::string>(std::string(*s));
    }

    // Calls `element` for each element of the list at the reader.
    template <class Element>
    base::Result<void> each_element(std::string_view not_list, Element element) {
        if (peek() != '[') return fault(not_list);
        r_.eat();
        if (peek() == ']') {
            r_.eat();
            return {};
        }
        for (;;) {
            // The callback must consume exactly one value. What comes next is then a comma or the
            // closing bracket, as the syntax pass has already established, so whatever is not a
            // comma is taken as the end of the list.
            if (auto e = element(); !e) return e;
            const int c = peek();
            r_.eat();  // ',' or ']'
            if (c != ',') return {};
        }
    }

    base::Result<void> name(Locator& head) {
        auto s = text();
        if (!s) return base::fail(std::move(s.error()));
        if (!*s) return fault(kNameText);
        head.name = std::move(**s);
        return {};
    }

    base::Result<void> fields(Locator& head) {
        head.fields.clear();
        return each_element(kFieldsTexts, [&]() -> base::Result<void> {
            auto s = text();
            if (!s) return base::fail(std::move(s.error()));
            if (!*s) return fault(kFieldsTexts);
            head.fields.push_back(std::move(**s));
            return {};
        });
    }

    // A coordinate: a number, or null for one that is not finite.
    base::Result<double> coordinate() {
        const int c = peek();
        // In well-formed JSON a value that begins with n can only be null. The NaN it becomes here
        // is turned back into null by match_json.
        if (c == 'n') {
            r_.eat();
            if (auto r = r_.read_literal("ull"); !r) return base::fail(std::move(r.error()));
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (c != '-' && !base::text::is_ascii_digit(static_cast<char>(c))) {
            return base::fail(r_.peek_error(kEntryShape));
        }
        auto n = r_.read_number();
        if (!n) return base::fail(std::move(n.error()));
        return n->as_double();
    }

    // The separator between the elements of an entry.
    base::Result<void> comma() {
        if (peek() != ',') return fault(kEntryShape);
        r_.eat();
        return {};
    }

    base::Result<void> entries(const std::function<void(LocatorEntry&&)>& entry) {
        return each_element(kEntriesList, [&]() -> base::Result<void> {
            if (peek() != '[') return fault(kEntryShape);
            r_.eat();
            LocatorEntry e;
            auto s = text();
            if (!s) return base::fail(std::move(s.error()));
            if (!*s) return fault(kEntryShape);
            e.text = std::move(**s);
            if (auto c = comma(); !c) return c;
            auto x = coordinate();
            if (!x) return base::fail(std::move(x.error()));
            if (auto c = comma(); !c) return c;
            auto y = coordinate();
            if (!y) return base::fail(std::move(y.error()));
            // Exactly three elements are taken: once ["a", 1, 2, 3] has given its 2, the comma
            // found here is a fault. An entry that is too short fails earlier, in comma.
            if (peek() != ']') return fault(kEntryShape);
            r_.eat();
            e.lon = *x;
            e.lat = *y;
            entry(std::move(e));
            return {};
        });
    }

    base::json::Reader r_;
};

}  // namespace

std::optional<Match> rank_match(std::string_view lowered_query, LocatorEntry entry) {
    // Only this copy is lowered; the entry keeps its own spelling for the results. The query is
    // compared as it stands, so it must come in lowered already.
    const std::string t = base::text::to_lower(entry.text);
    int level = 0;
    // The tests run from the narrowest to the widest, since a whole match is also a start and a
    // start is also found inside; a wider test placed earlier would swallow the better grades. For
    // the query "york", "York" is 0, "Yorkshire" 1, "New York" 2 and "Newyorker" 3.
    if (t == lowered_query) {
        level = 0;
    } else if (t.starts_with(lowered_query)) {
        level = 1;
    } else if (word_starts_with(t, lowered_query)) {
        level = 2;
    } else if (t.find(lowered_query) != std::string::npos) {
        level = 3;
    } else {
        return std::nullopt;
    }
    return Match{level, std::move(entry)};
}

void match_json(std::span<const Match> matches, nlohmann::json& out) {
    // A value that is not yet a list is replaced by an empty one, so a search without matches
    // still gives a list; an existing list is added to.
    if (!out.is_array()) out = nlohmann::json::array();
    for (const Match& m : matches) {
        out.push_back({{"text", m.entry.text},
                       {"lon", number_or_null(m.entry.lon)},
                       {"lat", number_or_null(m.entry.lat)},
                       {"score", 100 - 25 * m.level}});
    }
}

std::string write_file(const Locator& locator) {
    return doc::to_text(locator);
}

base::Result<void> read_file(std::string_view text, Locator& head,
                             const std::function<void(LocatorEntry&&)>& entry) {
    // The syntax first, in one pass that keeps nothing, so that the shape
    // reader after it never meets a broken text.
    base::json::Reader syntax(text);
    if (auto r = syntax.skip_value(true); !r) return r;
    // FileReader stops at the closing brace and looks at nothing after it, so whatever trails the
    // object is a matter for this call.
    if (auto r = syntax.finish(); !r) return r;
    return FileReader(text).run(head, entry);
}

base::Result<Locator> read_file(std::string_view text) {
    Locator loc;
    std::vector<LocatorEntry> entries;
    auto r = read_file(text, loc, [&](LocatorEntry&& e) { entries.push_back(std::move(e)); });
    if (!r) return base::fail(std::move(r.error()));
    loc.entries = std::move(entries);
    return loc;
}

}  // namespace locator

namespace sharing {

base::Result<SharedContent> locator(Session& s, const nlohmann::json& params) {
    auto layer = feature_layer_param(s, params);
    if (!layer) return base::fail(std::move(layer.error()));
    const data::Dataset& ds = layer->dataset;

    // The searched fields: those named, in the order named, else every text
    // field.
    std::vector<std::size_t> columns;
    const nlohmann::json* chosen = nullptr;
    if (params.is_object()) {
        // Only a list counts as a choice. When fields is absent or something else, the text fields
        // are used, while an empty list stays a choice and ends in the error about picking fields.
        if (const auto it = params.find("fields"); it != params.end() && it->is_array()) {
            chosen = &*it;
        }
    }
    if (chosen) {
        for (const nlohmann::json& f : *chosen) {
            if (!f.is_string()) continue;
            const auto& want = f.get_ref<const std::string&>();
            const auto found = std::find_if(ds.fields.begin(), ds.fields.end(), [&](const auto& d) {
                return base::text::eq_ignore_ascii_case(d.name, want);
            });
            if (found == ds.fields.end()) {
                return base::fail("'" + layer->name + "' has no field '" +
                                  base::text::quoted_prefix(want) + "'");
            }
            columns.push_back(static_cast<std::size_t>(found - ds.fields.begin()));
        }
    } else {
        for (std::size_t i = 0; i < ds.fields.size(); ++i) {
            if (ds.fields[i].ty == data::FieldType::Text) columns.push_back(i);
        }
    }
    if (columns.empty()) {
        return base::fail(std::string("pick the fields to search (the layer has no text fields)"));
    }

    Locator loc;
    loc.name = layer->name;
    for (const std::size_t c : columns) loc.fields.push_back(ds.fields[c].name);
    const auto& features = ds.features();
    // The cap counts the features looked at, so those skipped for want of a geometry or an extent
    // use it up too.
    const std::size_t n = std::min(features.size(), locator::kMaxFeatures);
    for (std::size_t i = 0; i < n; ++i) {
        const data::Feature& f = features[i];
        if (!f.geometry) continue;
        const geom::Extent ext = f.geometry->extent();
        if (ext.is_empty()) continue;
        // The middle of the bounding box: 10 to 20 by 40 to 50 gives 15, 45. For a bent line or a
        // hollow shape it may lie off the feature itself.
        double x = (ext.min_x + ext.max_x) * 0.5;
        double y = (ext.min_y + ext.max_y) * 0.5;
        if (const auto* p = std::get_if<geom::Point>(&f.geometry->value)) {
            x = p->c.x;
            y = p->c.y;
        }
        for (const std::size_t c : columns) {
            // A feature may carry fewer values than the layer has fields, so the column is checked
            // before it is used.
            if (c >= f.attrs.size() || f.attrs[c].is_null()) continue;
            const std::string shown = f.attrs[c].to_text();
            // The trimmed text is a view into `shown`, which has to stay alive until the entry has
            // made its own copy.
            const std::string_view t = base::text::trim(shown);
            if (t.empty()) continue;
            // A feature gives one entry for each chosen column with a value, all at the same
            // point. The text is trimmed before it is cut, so leading blanks don't use up its
            // length.
            loc.entries.push_back(
                {std::string(base::text::first_chars(t, locator::kMaxTextChars)), x, y});
        }
    }
    // A locator is made from the features in memory only: say when that is
    // not the whole layer.
    if (features.size() > n) {
        s.message(layer->name + "'s locator holds its first " + std::to_string(n) + " features; " +
                      std::to_string(features.size() - n) + " were left out.",
                  MessageLevel::Info);
    }
    if (layer->is_read_in_place()) {
        s.message(layer->name + " is read in place from its source: its locator holds the " +
                      std::to_string(n) + " features read so far.",
                  MessageLevel::Info);
    }
    return SharedContent{layer->name, locator::write_file(loc), layer->name};
}

}  // namespace sharing

}  // namespace orvella::engine
