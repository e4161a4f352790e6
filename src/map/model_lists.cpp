// Small list filters and conversions shared by the map model, the style and
// project imports and the data readers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "map/model_filters.hpp"

namespace orvella::map {

namespace {

// The predicate names what stays, the reverse of what std::erase_if expects, hence the negation.
// Kept elements keep their order.
template <class T, class Keep>
void keep_if(std::vector<T>& list, Keep keep) {
    std::erase_if(list, [&](const T& v) { return !keep(v); });
}

// Builds the row of one listed class. The label map is keyed by the class value: a value without
// an entry is shown as it stands, while an entry is used even when its text is empty.
LegendRow row_for(const Renderer::UniqueClass& c,
                  const std::map<std::string, std::string>& labels) {
    LegendRow r;
    const auto it = labels.find(c.value);
    r.label = it != labels.end() ? it->second : c.value;
    r.symbol = c.symbol;
    r.is_other = false;
    return r;
}

}  // namespace

bool is_http_address(std::string_view s) {
    return base::text::starts_with_ignore_case(s, "http://") ||
           base::text::starts_with_ignore_case(s, "https://");
}

std::vector<geom::Coord> geometry::finite_points(std::span<const geom::Coord> points) {
    std::vector<geom::Coord> out;
    for (const auto& p : points) {
        if (std::isfinite(p.x) && std::isfinite(p.y)) out.push_back(p);
    }
    return out;
}

void tile_layer::keep_layer_names(std::vector<std::string>& names) {
    keep_if(names, [](const std::string& name) {
        // The limit counts bytes, not characters, so 100 two-byte letters just fit. Trimming
        // serves the blank test only.
        if (name.size() > 200 || base::text::trim(name).empty()) return false;
        std::string_view rest = name;
        while (!rest.empty()) {
            const auto d = base::text::decode_one(rest);
            // Bytes that don't decode are no reason to drop a name; only a decoded control
            // character is.
            if (d.valid && base::text::is_control(d.cp)) return false;
            // At least one byte goes per round, so the loop ends even if a decode reports a length
            // of 0.
            rest.remove_prefix(std::max<std::size_t>(d.len, 1));
        }
        return true;
    });
}

void tile_layer::keep_subdomains(std::vector<std::string>& subdomains) {
    keep_if(subdomains, [](const std::string& s) {
        if (s.empty() || s.size() > 32) return false;
        // Plain ranges rather than std::isalnum, so the outcome doesn't depend on the locale and a
        // negative char is simply refused.
        return std::all_of(s.begin(), s.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-';
        });
    });
}

void tile_layer::keep_time_urls(std::vector<std::pair<double, std::string>>& time_urls) {
    keep_if(time_urls, [](const std::pair<double, std::string>& p) {
        // A NaN time equals nothing, itself included, so dedup_times could not merge it; it has to
        // go here.
        return std::isfinite(p.first) && is_http_address(p.second) && p.second.size() <= 4096;
    });
}

// Compares each entry with the last one kept and closes the gaps in the same pass. Times 1, 1, 2
// keep the entries at 0 and 2, the latter moved to index 1. Equal times that aren't neighbours
// both stay, so the list must be sorted first.
void tile_layer::dedup_times(std::vector<std::pair<double, std::string>>& time_urls) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < time_urls.size(); ++i) {
        if (out > 0 && time_urls[i].first == time_urls[out - 1].first) continue;
        if (out != i) time_urls[out] = std::move(time_urls[i]);
        ++out;
    }
    time_urls.erase(time_urls.begin() + static_cast<std::ptrdiff_t>(out), time_urls.end());
}

void qgis::drop_layerid_parts(std::vector<std::string>& parts) {
    // The comparison is case-sensitive and looks at the very start, so a part with a leading space
    // stays.
    keep_if(parts, [](const std::string& p) { return !p.starts_with("layerid="); });
}

void raster_source::query_pairs(std::span<const std::pair<std::string, std::uint64_t>> pairs,
                                std::string_view own_name, std::vector<std::string>& out) {
    for (const auto& [name, number] : pairs) {
        if (name == own_name) continue;
        // Appends to what `out` already holds, so a caller can gather several sources in one list.
        out.push_back(name + "=" + std::to_string(number));
    }
}

base::Result<std::vector<double>> numbers_from_texts(std::span<const std::string> texts) {
    std::vector<double> out;
    out.reserve(texts.size());
    for (const auto& t : texts) {
        const auto v = base::parse_f64(base::text::trim(t));
        // The message quotes the text untrimmed, as it was given. Numbers read so far are
        // discarded with `out`.
        if (!v) return base::fail("not a number: '" + t + "'");
        out.push_back(*v);
    }
    return out;
}

std::optional<std::string> photos::exif_ascii(std::span<const std::uint8_t> buffer,
                                              const ExifEntry& entry) {
    constexpr std::uint16_t kAscii = 2;
    if (entry.type != kAscii) return std::nullopt;
    // The cap comes before the bounds check: an entry with a count of 1000 needs only its first
    // 256 bytes inside the buffer.
    const std::uint64_t len = std::min<std::uint64_t>(entry.count, 256);
    // The offset is tested first so that the subtraction can't go below zero; adding offset and
    // length instead could wrap.
    if (entry.offset > buffer.size() || len > buffer.size() - entry.offset) return std::nullopt;
    std::string_view raw(reinterpret_cast<const char*>(buffer.data() + entry.offset),
                         static_cast<std::size_t>(len));
    // The cut at the NUL comes before decoding, so bytes after the terminator never reach the
    // text.
    if (const auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    const std::string text = base::text::decode_lossy(raw);
    const auto trimmed = base::text::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Walks the parameters rather than the overrides, so an override naming no parameter of the preset
// falls away and a repeated name counts once.
std::vector<Override> projection::kept_overrides(std::string_view preset_id,
                                                 std::span<const PresetParam> parameters,
                                                 std::span<const Override> overrides) {
    std::vector<Override> out;
    for (const auto& param : parameters) {
        const auto it = std::find_if(overrides.begin(), overrides.end(),
                                     [&](const Override& o) { return o.first == param.name; });
        if (it == overrides.end()) continue;
        const auto own = preset_value(preset_id, param.name);
        // Without a preset value there is nothing to compare with, and the override is kept.
        if (own && *own == it->second) continue;  // NaN equals nothing and is kept
        out.push_back(*it);
    }
    return out;
}

// Rebuilds the text token by token; tokens that match no override are copied unchanged. An
// override without a matching token adds nothing.
std::vector<std::string> projection::substitute_overrides(std::string_view proj_text,
                                                          std::span<const Override> overrides) {
    std::vector<std::string> out;
    std::string_view rest = proj_text;
    while (!rest.empty()) {
        // Split at any Unicode white space.
        std::size_t start = 0;
        while (start < rest.size()) {
            const auto d = base::text::decode_one(rest.substr(start));
            if (!(d.valid && base::text::is_white_space(d.cp))) break;
            start += d.len;
        }
        std::size_t end = start;
        while (end < rest.size()) {
            const auto d = base::text::decode_one(rest.substr(end));
            if (d.valid && base::text::is_white_space(d.cp)) break;
            // A byte that doesn't decode belongs to the token; stepping by at least 1 keeps the
            // loop moving.
            end += std::max<std::size_t>(d.len, 1);
        }
        const std::string_view token = rest.substr(start, end - start);
        rest.remove_prefix(end);
        // Only white space at the end of the text leads here; `rest` is then empty and the loop
        // ends.
        if (token.empty()) continue;
        std::string replaced(token);
        for (const auto& [name, value] : overrides) {
            // The size test makes the index of "=" valid. For the name "lat_1" the sign must sit
            // at index 6, so "+lat_1=45" matches and "+lat_10=45" does not. The first matching
            // override wins.
            if (token.size() > name.size() + 1 && token[0] == '+' &&
                token.substr(1, name.size()) == name && token[name.size() + 1] == '=') {
                replaced = "+" + name + "=" + base::plain_number(value);
                break;
            }
        }
        out.push_back(std::move(replaced));
    }
    return out;
}

std::vector<std::string> projection::override_texts(std::span<const Override> overrides) {
    std::vector<std::string> out;
    for (const auto& [name, value] : overrides)
        out.push_back(name + "=" + base::plain_number(value));
    return out;
}

// The result runs parallel to `latitudes`, one flag per entry. A `lon` of 0 tests the meridian
// -180, and 180 tests 0.
std::vector<std::uint8_t> projection::seam_projects_at(const Projection& p, double lon,
                                                       std::span<const double> latitudes) {
    std::vector<std::uint8_t> out;
    out.reserve(latitudes.size());
    for (double lat : latitudes) out.push_back(p.forward(lon - 180.0, lat).has_value() ? 1 : 0);
    return out;
}

std::vector<geom::Line> antimeridian::split_finite_runs(std::span<const geom::Line> lines, double c,
                                                        SeamMargin margin) {
    std::vector<geom::Line> out;
    geom::Line run;
    // Ends the current run: splits it if it has at least 2 coordinates, then empties it in either
    // case, so a lone point can't leak into the next run.
    auto flush = [&] {
        if (run.size() >= 2) {
            for (auto& piece : split_line_at_seam(run, c, margin)) out.push_back(std::move(piece));
        }
        run.clear();
    };
    for (const auto& line : lines) {
        for (const auto& p : line) {
            if (std::isfinite(p.x) && std::isfinite(p.y)) {
                run.push_back(p);
            } else {
                flush();
            }
        }
        // Ends the run with its line; otherwise the last point of one line would be joined to the
        // first of the next.
        flush();
    }
    return out;
}

std::vector<double> symbology::sample_evenly(std::span<const double> sorted, std::uint64_t from,
                                             std::uint64_t to) {
    std::vector<double> out;
    const std::uint64_t n = sorted.size();
    // Steps are thousandths of the list: with n = 2500, i = 3 gives 7500 / 1000 = 7. Lists under
    // 1000 values repeat positions; with n = 10, i from 0 to 99 all read position 0. From i = 1000
    // on, the position is past the end.
    for (std::uint64_t i = from; i < to; ++i) {
        // i * n in 128 bits: the product of two 64-bit counts cannot wrap.
        const auto p = static_cast<std::uint64_t>((static_cast<unsigned __int128>(i) * n) / 1000u);
        if (p < n) out.push_back(sorted[static_cast<std::size_t>(p)]);
    }
    return out;
}

std::vector<double> symbology::finite_values(std::span<const double> values) {
    std::vector<double> out;
    for (double v : values) {
        if (std::isfinite(v)) out.push_back(v);
    }
    return out;
}

std::vector<double> symbology::equal_interval_breaks(double min, double max, std::uint64_t n,
                                                     std::uint64_t lo, std::uint64_t hi) {
    std::vector<double> out;
    for (std::uint64_t i = lo; i <= hi; ++i) {
        // With min 0, max 10 and n 5, i from 1 to 4 gives 2, 4, 6, 8. i = 0 gives min itself.
        out.push_back((static_cast<double>(i) * (max - min)) / static_cast<double>(n) + min);
        // When `hi` is the largest 64-bit value, ++i would wrap to 0 and the loop would never end.
        if (i == UINT64_MAX) break;
    }
    return out;
}

std::vector<LegendRow> symbology::unique_rows_in_order(
    std::span<const Renderer::UniqueClass> classes,
    const std::map<std::string, std::string>& class_labels, std::vector<std::size_t> positions) {
    std::vector<LegendRow> out;
    // A position given twice gives two rows; nothing is merged or sorted here.
    for (std::size_t p : positions) {
        if (p < classes.size()) out.push_back(row_for(classes[p], class_labels));
    }
    return out;
}

std::vector<LegendRow> symbology::rows_of_present_classes(
    std::span<const Renderer::UniqueClass> classes,
    const std::map<std::string, std::string>& class_labels, std::span<const std::uint8_t> flags,
    std::size_t first) {
    std::vector<LegendRow> out;
    // Stops at the shorter of the two lists, so classes without a flag give no row. `first`
    // indexes both lists alike.
    for (std::size_t i = first; i < classes.size() && i < flags.size(); ++i) {
        if (flags[i] == 1) out.push_back(row_for(classes[i], class_labels));
    }
    return out;
}

}  // namespace orvella::map
