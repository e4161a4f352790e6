// The one list of formats. Every other file asks it; only this one names
// every format.
#include "data/io/registry.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "data/csv/format.hpp"
#include "data/dxf/format.hpp"
#include "data/external/format.hpp"
#include "data/feed/format.hpp"
#include "data/fgb/format.hpp"
#include "data/filegdb/format.hpp"
#include "data/geojson/format.hpp"
#include "data/gml/format.hpp"
#include "data/gpkg/format.hpp"
#include "data/gpx/format.hpp"
#include "data/io/format.hpp"
#include "data/kml/format.hpp"
#include "data/landxml/format.hpp"
#include "data/las/format.hpp"
#include "data/mbtiles/format.hpp"
#include "data/mif/format.hpp"
#include "data/osm/format.hpp"
#include "data/parquet/file_format.hpp"
#include "data/pmtiles/format.hpp"
#include "data/raster/format.hpp"
#include "data/read/names.hpp"
#include "data/shp/format.hpp"
#include "data/spreadsheet/format.hpp"
#include "data/topojson/format.hpp"
#include "data/zarr/format.hpp"

namespace orvella::data::io {

namespace {

// The content tests run in this order, so the binary signatures come first
// and the text tests last, delimited text after everything else. The claims
// on a shared extension run in it too: an .xml file is LandXML, then a feed,
// then GPX, then KML, whichever claims it first.
std::vector<const FormatDescriptor*> builtin_rows() {
    // Lookups return the first row that fits, so moving a row can change which format wins. The
    // list holds plain pointers to descriptors defined elsewhere and owns none of them.
    return {
        &gdal::kJpeg2000Format, &raster::kFormat,     &kZippedSetFormat,    &parquet::kFormat,
        &fgb::kFormat,          &gpkg::kFormat,       &las::kFormat,        &landxml::kFormat,
        &feed::kFormat,         &gpx::kFormat,        &kml::kFormat,        &topojson::kFormat,
        &geojson::kFormat,      &csv::kFormat,        &shp::kFormat,        &shp::kSetMemberFormat,
        &mif::kFormat,          &gml::kFormat,        &dxf::kFormat,        &osm::kFormat,
        &spreadsheet::kFormat,  &mbtiles::kFormat,    &pmtiles::kFormat,    &filegdb::kFormat,
        &zarr::kFormat,         &gdal::kRasterFormat, &gdal::kVectorFormat, &duckdb::kFormat,
    };
}

// A path made only of separators becomes empty. The result is a view into the argument's text.
std::string_view strip_trailing_separators(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    return path;
}

}  // namespace

// The registry stores the pointers without owning the descriptors, so each must outlive the
// registry and its copies.
Registry::Registry(std::vector<const FormatDescriptor*> rows) : rows_(std::move(rows)) {}

// Works on a copy, so this registry stays as it was. The address of `extra` is kept: passing a
// temporary would leave a dangling pointer. Being last, the new row wins a lookup only where no
// earlier row fits.
Registry Registry::with(const FormatDescriptor& extra) const {
    std::vector<const FormatDescriptor*> rows = rows_;
    rows.push_back(&extra);
    return Registry(std::move(rows));
}

const FormatDescriptor* Registry::by_id(std::string_view id) const {
    for (const FormatDescriptor* row : rows_)
        if (row->id == id) return row;
    return nullptr;
}

const FormatDescriptor* Registry::by_extension(std::string_view extension) const {
    for (const FormatDescriptor* row : rows_)
        if (row->owns(extension)) return row;
    return nullptr;
}

// Unlike the lookups that stop at the first match, this gathers all rows and is empty when none
// claims the extension.
std::vector<const FormatDescriptor*> Registry::claimants(std::string_view extension) const {
    std::vector<const FormatDescriptor*> out;
    for (const FormatDescriptor* row : rows_)
        if (row->claims_extension(extension)) out.push_back(row);
    return out;
}

const FormatDescriptor* Registry::by_name(std::string_view name) const {
    const auto ext = name_extension(name);
    for (const FormatDescriptor* row : rows_) {
        // A row with its own name test is judged by that test alone; when it fails, the row's
        // extensions are not tried. Such a test can also take a name that has no extension.
        if (row->names) {
            if (row->names(name)) return row;
        } else if (ext && row->owns(*ext)) {
            return row;
        }
    }
    return nullptr;
}

// Content settles only extensions that some row claims. For an .xml name the claimants are tried
// in row order, and when none accepts the bytes the answer is whatever by_name gives, possibly
// null.
const FormatDescriptor* Registry::by_name_and_head(std::string_view name,
                                                   std::span<const std::uint8_t> head) const {
    const auto ext = name_extension(name);
    if (ext) {
        // The min is needed because asking a span for more bytes than it has is undefined; a short
        // file is probed with what there is.
        const auto probe = head.first(std::min(head.size(), format::kClaimProbeBytes));
        for (const FormatDescriptor* row : rows_)
            if (row->claims_extension(*ext) && row->claims(probe)) return row;
    }
    return by_name(name);
}

// Three passes, each over the rows in order: form tests, then the name as given, then folder
// extensions. A form test that passes therefore overrules whatever the name says.
const FormatDescriptor* Registry::by_path(std::string_view path) const {
    for (const FormatDescriptor* row : rows_)
        if (row->form && row->form(path)) return row;
    if (const FormatDescriptor* named = by_name(path)) return named;
    // For "data/roads.gdb/" the extension is read from "data/roads.gdb". Only rows marked as
    // naming a folder may answer here, so a trailing separator does not turn other names into a
    // match.
    const auto ext = name_extension(strip_trailing_separators(path));
    if (!ext) return nullptr;
    for (const FormatDescriptor* row : rows_)
        if (row->caps.names_folder && row->owns(*ext)) return row;
    return nullptr;
}

// Each content test gets three views: all the bytes, the decoded opening, and that opening without
// leading blanks. The views in the head end with this call, but the kind word is returned as a
// view, so a test must give text that lives longer, such as a literal.
std::optional<Registry::Sniffed> Registry::by_content(std::span<const std::uint8_t> bytes) const {
    // Only the opening 4096 bytes are decoded, which bounds the cost for a large file.
    const std::span<const std::uint8_t> first =
        bytes.first(std::min<std::size_t>(bytes.size(), 4096));
    const std::string decoded = base::text::decode_lossy(
        std::string_view(reinterpret_cast<const char*>(first.data()), first.size()));
    std::string_view trimmed = decoded;
    // Blanks and byte order marks may come in any mix, so the loop runs until neither leads: a
    // mark, a line feed and "{" leave "{". It ends on empty text too.
    for (;;) {
        if (!trimmed.empty() &&
            (trimmed[0] == '\t' || trimmed[0] == '\n' || trimmed[0] == '\r' || trimmed[0] == ' ')) {
            trimmed.remove_prefix(1);
        } else if (trimmed.starts_with("\xEF\xBB\xBF")) {
            trimmed.remove_prefix(3);
        } else {
            break;
        }
    }
    const format::ContentHead head{bytes, decoded, trimmed};
    for (const FormatDescriptor* row : rows_) {
        // Rows without a content test can't be found by their bytes.
        if (!row->sniff) continue;
        if (auto kind = row->sniff(head)) return Sniffed{row, *kind};
    }
    return std::nullopt;
}

// Built on the first call and shared from then on; the language makes that first construction safe
// across threads, and the object is const afterwards.
const Registry& registry() {
    static const Registry kBuiltin(builtin_rows());
    return kBuiltin;
}

}  // namespace orvella::data::io
