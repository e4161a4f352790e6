#include "data/raster/pam.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "base/numparse.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"

namespace orvella::data::pam {

namespace {

namespace xml = base::xml;

// An element's text: its first child node when that node is text. Text after
// a child element, comment or processing instruction is never looked at.
std::optional<std::string_view> first_text(const xml::XmlElement& e) {
    const auto first = e.first_node();
    if (!first || !first->is_text()) return std::nullopt;
    return first->text();
}

std::optional<double> finite_number(std::string_view text) {
    const auto v = base::parse_f64(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// "band" is plain decimal digits after an optional "+", 1 to kMaxBand.
std::optional<std::uint64_t> band_number(std::string_view t) {
    const auto n = base::parse_u64(t, true);
    if (!n || *n < 1 || *n > kMaxBand) return std::nullopt;
    return n;
}

PamBand read_band(const xml::XmlElement& element, std::uint64_t number) {
    PamBand out;
    out.band = number;
    if (auto d = child_text(element, "Description"); d && !d->empty()) {
        base::text::keep_first_chars(*d, kMaxDescriptionChars);
        out.description = std::move(*d);
    }
    if (auto t = child_text(element, "NoDataValue")) out.nodata = finite_number(*t);
    const auto min = metadata_number(element, "STATISTICS_MINIMUM");
    const auto max = metadata_number(element, "STATISTICS_MAXIMUM");
    if (min && max && *min <= *max) {
        StatsOverride s;
        s.min = *min;
        s.max = *max;
        s.mean = metadata_number(element, "STATISTICS_MEAN");
        if (auto sd = metadata_number(element, "STATISTICS_STDDEV"); sd && *sd >= 0.0)
            s.stddev = sd;
        out.stats = s;
    }
    return out;
}

// The whole of a regular file of at most kMaxSidecarBytes bytes; none for
// anything else. The file is opened without following a link and without
// waiting on a pipe, and checked again once open.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    // A side file reached through a link is not this raster's own: links are
    // left alone before the read, which then takes regular files only.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto bytes = base::read_capped(path, kMaxSidecarBytes);
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
}

}  // namespace

std::optional<std::string> child_text(const xml::XmlElement& element, std::string_view name) {
    // Only the first element of the name is a candidate.
    const auto child = element.child(name);
    if (!child) return std::nullopt;
    const auto text = first_text(*child);
    if (!text) return std::nullopt;
    return std::string(base::text::trim(*text));
}

std::optional<xml::XmlElement> metadata_item(const xml::XmlElement& element, std::string_view key) {
    for (const xml::XmlElement& list : element.children()) {
        if (list.name() != "Metadata") continue;
        // Named domains (IMAGE_STRUCTURE and the like) hold other facts.
        if (auto domain = list.attr("domain"); domain && !domain->empty()) continue;
        for (const xml::XmlElement& item : list.children()) {
            if (item.name() != "MDI") continue;
            if (auto k = item.attr("key"); k && *k == key) return item;
        }
    }
    return std::nullopt;
}

std::optional<double> metadata_number(const xml::XmlElement& band_element, std::string_view key) {
    const auto item = metadata_item(band_element, key);
    if (!item) return std::nullopt;
    const auto text = first_text(*item);
    if (!text) return std::nullopt;
    return finite_number(base::text::trim(*text));
}

std::optional<std::vector<PamBand>> parse(std::string_view text) {
    auto doc = xml::parse_document(text, xml::XmlLimits{kMaxSidecarNodes, false});
    if (!doc) return std::nullopt;
    const xml::XmlElement root = doc->root();
    if (root.name() != "PAMDataset") return std::nullopt;
    std::vector<PamBand> out;
    for (const xml::XmlElement& element : root.descendants()) {
        if (element.name() != "PAMRasterBand") continue;
        const auto attr = element.attr("band");
        if (!attr) continue;
        const auto number = band_number(*attr);
        if (!number) continue;
        out.push_back(read_band(element, *number));
    }
    return out;
}

std::array<std::filesystem::path, 2> sidecar_paths(const std::filesystem::path& raster_path) {
    std::filesystem::path appended = raster_path;
    appended += ".aux.xml";
    std::filesystem::path replaced = raster_path;
    replaced.replace_extension("aux.xml");
    return {std::move(appended), std::move(replaced)};
}

std::optional<std::vector<PamBand>> read_sidecar(const std::filesystem::path& raster_path) {
    for (const std::filesystem::path& path : sidecar_paths(raster_path)) {
        auto bytes = read_regular_file(path);
        if (!bytes || !base::text::is_valid_utf8(*bytes)) continue;
        if (auto bands = parse(*bytes)) return bands;
    }
    return std::nullopt;
}

void apply(RasterGrid& grid, std::span<const PamBand> records) {
    bool adopted = false;
    if (!grid.nodata) {
        std::optional<double> agreed;
        bool differ = false;
        for (const PamBand& r : records) {
            if (!r.nodata) continue;
            if (!agreed) {
                agreed = r.nodata;
            } else if (*agreed != *r.nodata) {
                differ = true;
                break;
            }
        }
        if (agreed && !differ) {
            grid.nodata = agreed;
            adopted = true;
        }
    }
    const std::optional<float> nodata = grid.nodata_f32();
    for (std::size_t i = 0; i < grid.bands.size(); ++i) {
        RasterBand& band = grid.bands[i];
        const auto it = std::find_if(records.begin(), records.end(),
                                     [&](const PamBand& r) { return r.band == i + 1; });
        const PamBand* record = it == records.end() ? nullptr : &*it;
        if (record && record->description) band.name = *record->description;
        if (record && record->stats && grid.full_size) {
            // The side file saw every cell of the source; the grid holds fewer.
            band.stats = band_statistics(band.samples, nodata, record->stats);
        } else if (adopted) {
            band.stats = band_statistics(band.samples, nodata, std::nullopt);
        }
    }
}

}  // namespace orvella::data::pam
