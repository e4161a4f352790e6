/*
 * Turns layers, classified grids, feature rows and free text into the small results that other
 * engine code works with. The functions keep no state between calls: they return their answer,
 * except that the extent walk writes into the caller's map and the class raster step also shortens
 * the caller's span. That step is meant to be called repeatedly, one raster a call, until it gives
 * an empty optional or an error. Address masking works in two levels: the text is split at white
 * space, then each word is cut into addresses and the characters around them, and the addresses
 * alone go through the redaction call.
 */
#include "engine/gp/shared.hpp"

#include <nlohmann/json.hpp>

#include "analysis/tool.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "engine/sources.hpp"
#include "map/layer.hpp"

namespace orvella::engine::gp {

namespace text = base::text;

void extent_candidates(const geom::Extent& extent, const map::Layer* layer,
                       const OverrideDatasets& overrides, ExtentCandidates& candidates) {
    // Returning here leaves `candidates` untouched, so an entry already stored under this name
    // stays.
    if (layer == nullptr || layer->is_raster() || !layer->selection.empty()) return;
    std::string key = text::ascii_lowercase(layer->name);
    const auto stand_in = overrides.find(key);
    const data::Dataset& dataset = stand_in != overrides.end() ? stand_in->second : layer->dataset;
    std::vector<std::uint64_t> rows;
    const std::vector<data::Feature>& features = dataset.features();
    for (std::size_t i = 0; i < features.size(); ++i) {
        const auto& geometry = features[i].geometry;
        // Positions are pushed in rising order, and a feature without geometry still uses up its
        // number: if features 0 and 2 meet the extent and 1 has no geometry, the rows are 0, 2.
        if (geometry && geometry->extent().touches_or_overlaps(extent)) rows.push_back(i);
    }
    // The entry is stored even when no row qualified, so an empty list (looked at, nothing inside)
    // differs from a missing key (not looked at).
    candidates.insert_or_assign(std::move(key), std::move(rows));
}

std::string class_raster_name(std::string_view base_name, std::optional<float> value) {
    std::string name(base_name);
    if (value) {
        name += " class ";
        base::append_plain_number_f32(name, *value);
    }
    return name;
}

base::Result<std::optional<data::RasterGrid>> class_raster_next(std::span<ClassItem>& items,
                                                                std::string_view base_name,
                                                                const data::RasterGrid& source,
                                                                std::uint32_t width,
                                                                std::uint32_t height) {
    if (items.empty()) return std::optional<data::RasterGrid>();
    ClassItem& item = items.front();
    // Only the view shrinks; the item stays in the caller's storage, so the reference taken above
    // remains valid. The item is used up even if building the raster fails below.
    items = items.subspan(1);
    data::GridParts parts;
    parts.name = class_raster_name(base_name, item.value);
    parts.width = width;
    parts.height = height;
    parts.bands.push_back(std::move(item.samples));
    parts.georef = source.georef;
    parts.crs = source.crs;
    parts.nodata = std::nullopt;
    parts.sample_type = "Float32";
    auto grid = data::RasterGrid::make(std::move(parts));
    if (!grid) return base::fail(std::move(grid.error()));
    return std::optional<data::RasterGrid>(std::move(*grid));
}

namespace {

// The characters that close a sentence or a bracket after an address and so
// are not part of it.
constexpr std::string_view kAddressClosers[] = {
    ":",      ",", ";", ".", ")", "]", ">", "\"", "'",
    "\u00BB",  // »
    "\u203A",  // ›
    "\u201D",  // ”
    "\u2019",  // ’
};

bool is_scheme_byte(char c) {
    return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// Where the address holding the "://" at `sep` starts: after the nearest
// byte before it that cannot be part of a scheme, never before `from`.
std::size_t scheme_start(std::string_view word, std::size_t from, std::size_t sep) {
    std::size_t start = sep;
    while (start > from && is_scheme_byte(word[start - 1])) --start;
    return start;
}

// Appends one word with each address in it replaced by its shown form. An
// address runs to the end of the word less the closing punctuation, or up to
// the scheme of the next address in the same word: two addresses joined by a
// comma or a bracket are two, each cleaned of its own password.
void append_word(std::string& out, std::string_view word) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t sep = word.find("://", from);
        if (sep == std::string_view::npos) {
            out.append(word.substr(from));
            return;
        }
        const std::size_t start = scheme_start(word, from, sep);
        std::size_t limit = word.size();
        if (const std::size_t next = word.find("://", sep + 3); next != std::string_view::npos) {
            limit = scheme_start(word, sep + 3, next);
        }
        std::size_t end = limit;
        for (bool cut = true; cut;) {
            cut = false;
            for (std::string_view closer : kAddressClosers) {
                if (end >= sep + 3 + closer.size() &&
                    word.substr(end - closer.size(), closer.size()) == closer) {
                    end -= closer.size();
                    cut = true;
                    break;
                }
            }
        }
        out.append(word.substr(from, start - from));
        out.append(sources::redact_address(word.substr(start, end - start)));
        // The trimmed closers go back unchanged, so only the address itself can differ from the
        // input.
        out.append(word.substr(end, limit - end));
        // The limit is at least three past `sep`, so each round moves forward and the loop ends.
        from = limit;
    }
}

}  // namespace

std::string redact_addresses_in_text(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t word_start = 0;
    std::size_t at = 0;
    while (at < in.size()) {
        const text::Decoded d = text::decode_one(in.substr(at));
        // A zero length still advances one byte, or the loop would not end. Bytes that do not
        // decode never split a word.
        const std::size_t len = d.len == 0 ? 1 : d.len;
        if (d.valid && text::is_white_space(d.cp)) {
            append_word(out, in.substr(word_start, at - word_start));
            out.append(in.substr(at, len));
            word_start = at + len;
        }
        at += len;
    }
    // The last word has no white space after it to trigger the append in the loop.
    append_word(out, in.substr(word_start));
    return out;
}

bool is_raster_tool(const analysis::ToolSpec& tool) {
    return text::to_lower(tool.toolbox).find("raster") != std::string::npos;
}

std::vector<std::string> row_address_texts(const data::Feature& row,
                                           std::span<const std::size_t> address_fields) {
    std::vector<std::string> parts;
    for (const std::size_t field : address_fields) {
        // The range test must come first, as the null test reads the element. Skipped parts leave
        // no gap, so the result's indexes need not match those of `address_fields`.
        if (field >= row.attrs.size() || row.attrs[field].is_null()) continue;
        std::string part = text::trimmed(row.attrs[field].to_text());
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

std::vector<std::pair<std::string, std::optional<std::size_t>>> field_positions(
    std::span<const data::Field> fields, std::span<const std::string> names) {
    std::vector<std::pair<std::string, std::optional<std::size_t>>> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        std::optional<std::size_t> position;
        // Stops at the first match. Each name gives one pair, repeated and unmatched names
        // included, so the output lines up with `names`.
        for (std::size_t i = 0; i < fields.size() && !position; ++i) {
            if (text::eq_ignore_ascii_case(fields[i].name, name)) position = i;
        }
        out.emplace_back(name, position);
    }
    return out;
}

std::vector<std::pair<std::string, nlohmann::json>> feature_attribute_texts(
    std::span<const data::Field> fields, const data::Feature& feature) {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    out.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Stands in for the value when the row has fewer attributes than there are fields, so each
        // field still gets a pair. It is declared before the reference because that may bind to
        // it.
        const data::Value none;
        const data::Value& value = i < feature.attrs.size() ? feature.attrs[i] : none;
        out.emplace_back(fields[i].name, nlohmann::json(value.to_text()));
    }
    return out;
}

std::string error_with_name(std::string_view name, std::string_view error) {
    std::string out(name);
    out += ": ";
    out.append(error);
    return out;
}

}  // namespace orvella::engine::gp
