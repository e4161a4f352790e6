// Format sniffing and the opening of files and byte strings.
#include "data/io/vector_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/dxf/dxf.hpp"
#include "data/feed/feed.hpp"
#include "data/geojson/geojson.hpp"
#include "data/gml/gml.hpp"
#include "data/gpx/gpx.hpp"
#include "data/io/file_set.hpp"
#include "data/io/vector_io_internal.hpp"
#include "data/kml/kml.hpp"
#include "data/landxml/landxml.hpp"
#include "data/mif/mif.hpp"
#include "data/osm/layers.hpp"
#include "data/osm/pbf.hpp"
#include "data/read/limits.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rings.hpp"
#include "data/shp/shp.hpp"
#include "data/spreadsheet/spreadsheet.hpp"
#include "data/topojson/topojson.hpp"

namespace orvella::data {

namespace {

constexpr std::string_view kNotUtf8 = " is not UTF-8 text";

std::string ext_or_empty(std::string_view path) {
    return name_extension(path).value_or(std::string());
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

using base::text::as_bytes;

// Reads a whole regular file of at most kMaxReadBytes.
DataResult<std::string> read_whole(const std::filesystem::path& path) {
    auto file = base::ReadHandle::open(path);
    if (!file) return DataError::io(file.error());
    if (file->size() > kMaxReadBytes) return too_large(file->size());
    // The file may grow while it is read: the limit holds for what is read.
    auto out = file->read_up_to(kMaxReadBytes + 1, static_cast<std::size_t>(file->size()));
    if (!out) return DataError::io(out.error());
    if (out->size() > kMaxReadBytes) return too_large(out->size());
    return std::move(*out);
}

// Metadata, size limit and whole read, the text checked as UTF-8 (an
// ill-formed file is an input/output failure, like any unreadable file).
DataResult<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = read_whole(path);
    if (!bytes) return bytes.error();
    if (!base::text::is_valid_utf8(*bytes))
        return DataError::io(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

DataResult<TableRead> from_variant(std::variant<TableRead, DataError> r) {
    if (auto* e = std::get_if<DataError>(&r)) return std::move(*e);
    return std::move(std::get<TableRead>(r));
}

// More than the TopoJSON test looks at, with room for a character cut at the
// end of its window.
constexpr std::size_t kTopologyProbeBytes = 1024;

// The first `limit` bytes of a regular file (fewer when it is shorter).
DataResult<std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
    auto file = base::ReadHandle::open(path);
    if (!file) return DataError::io(file.error());
    auto out = file->read_up_to(limit, limit);
    if (!out) return DataError::io(out.error());
    return std::move(*out);
}

DataResult<TableRead> from_reader(base::Result<TableRead> r) {
    if (!r) return DataError::message(r.error());
    return std::move(*r);
}

bool one_of(std::string_view ext, std::initializer_list<std::string_view> list) {
    for (std::string_view e : list)
        if (e == ext) return true;
    return false;
}

bool is_indexed_extension(std::string_view ext) {
    return one_of(ext, {"fgb", "las", "laz", "gpkg", "parquet", "geoparquet"});
}

// Formats recognised here whose readers are not part of this build.
DataError reader_absent(std::string_view ext) {
    return DataError::unsupported_file_type(std::string(ext));
}

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// A reader of a whole document that may give several layers.
using LayersReader = base::Result<std::vector<OpenedLayer>> (*)(
    std::string_view path, std::span<const std::uint8_t> bytes);
// The same, told what the caller already left out of the file, for its
// message when nothing can be drawn.
using ReasonedReader = base::Result<std::vector<OpenedLayer>> (*)(
    std::string_view path, std::span<const std::uint8_t> bytes,
    std::span<const std::string> left_out);

// A reader whose message takes no reasons: they are told after it, when it
// gives nothing to draw.
template <auto Read>
base::Result<std::vector<OpenedLayer>> without_reasons(std::string_view path,
                                                       std::span<const std::uint8_t> bytes,
                                                       std::span<const std::string>) {
    return Read(path, bytes);
}

// Survey files opened by content carry no coordinate-system override.
base::Result<std::vector<OpenedLayer>> read_landxml(std::string_view path,
                                                    std::span<const std::uint8_t> bytes) {
    return landxml::LandXmlReader::read(path, bytes, std::nullopt);
}

// The XML vector readers chosen by extension.
struct ExtensionReader {
    std::string_view ext;
    ReasonedReader read;
};
constexpr std::array<ExtensionReader, 8> kXmlByExtension{{
    {"kml", kml::read_document},
    {"kmz", kml::read_document},
    {"gpx", without_reasons<gpx::GpxReader::read>},
    {"rss", without_reasons<feed::read_document>},
    {"atom", without_reasons<feed::read_document>},
    {"georss", without_reasons<feed::read_document>},
    {"gml", without_reasons<gml::read>},
    {"landxml", without_reasons<read_landxml>},
}};

bool has_kml_root(std::string_view head) {
    return contains(head, "<kml");
}
bool has_gpx_root(std::string_view head) {
    return contains(head, "<gpx");
}

// The content tests of an .xml file, tried in this order on its decoded
// opening text; the first that claims the text decides, so a document that
// passes several tests (a LandXML file naming a feed vocabulary, a feed that
// quotes KML) goes to the reader listed first.
struct ContentReader {
    bool (*claims)(std::string_view head);
    LayersReader read;
};
constexpr std::array<ContentReader, 4> kXmlByContent{{
    {landxml::is_landxml_text, read_landxml},
    {feed::is_feed_text, feed::read_document},
    {has_gpx_root, gpx::GpxReader::read},
    {has_kml_root, kml::read_document},
}};

// Bytes of an .xml file the content tests look at.
constexpr std::size_t kXmlProbeBytes = 8192;

DataResult<std::vector<OpenedLayer>> from_layers(base::Result<std::vector<OpenedLayer>> r) {
    if (!r) return DataError::message(std::move(r.error()));
    return std::move(*r);
}

// The XML content choice: the first reader whose test claims the opening
// text reads the whole file.
DataResult<std::vector<OpenedLayer>> open_xml(std::string_view name,
                                              std::span<const std::uint8_t> bytes) {
    const std::string head = base::text::decode_lossy(
        as_text(bytes.first(std::min<std::size_t>(bytes.size(), kXmlProbeBytes))));
    for (const ContentReader& row : kXmlByContent)
        if (row.claims(head)) return from_layers(row.read(name, bytes));
    return DataError::message(
        std::string(name) +
        ": an XML file Orvella doesn't read (it reads GeoRSS, LandXML, KML and GPX)");
}

}  // namespace

std::optional<std::string_view> sniff_format(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    auto starts = [&](std::initializer_list<std::uint8_t> sig) {
        if (n < sig.size()) return false;
        std::size_t i = 0;
        for (std::uint8_t b : sig)
            if (bytes[i++] != b) return false;
        return true;
    };
    if (starts({0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}))
        return "jp2";
    if (starts({0xFF, 0x4F, 0xFF, 0x51})) return "j2k";

    const std::span<const std::uint8_t> head = bytes.first(std::min<std::size_t>(n, 4096));
    const std::string decoded = base::text::decode_lossy(as_text(head));
    std::string_view trimmed = decoded;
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

    if (n < 4) {
        if (n == 3 && bytes[0] == 'f' && bytes[1] == 'g' && bytes[2] == 'b') return "fgb";
    } else {
        if ((bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 0x2A || bytes[2] == 0x2B) &&
             bytes[3] == 0) ||
            (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
             (bytes[3] == 0x2A || bytes[3] == 0x2B)))
            return "tif";
        if (starts({'P', 'K', 3, 4})) return "zip";
        if (starts({'P', 'A', 'R', '1'})) return "parquet";
        if (starts({'f', 'g', 'b'})) return "fgb";
        if (n >= 16 && std::memcmp(bytes.data(), "SQLite format 3\0", 16) == 0) return "gpkg";
        if (starts({'L', 'A', 'S', 'F'})) {
            if (n <= 104) return "las";
            return bytes[104] >= 0x40 ? "laz" : "las";
        }
    }

    if (trimmed.empty()) return std::nullopt;
    if (trimmed[0] == '<') {
        if (decoded.find("<kml") != std::string::npos) return "kml";
        if (decoded.find("<gpx") != std::string::npos) return "gpx";
        return std::nullopt;
    }
    if (trimmed[0] == '[' || trimmed[0] == '{') return "geojson";

    // Delimiter consistency over the first two non-blank lines.
    std::array<std::string_view, 2> lines;
    std::size_t found = 0;
    std::string_view rest = trimmed;
    while (found < 2 && !rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!base::text::trim(line).empty()) lines[found++] = line;
    }
    bool delimited = false;
    if (found == 2) {
        for (char d : {',', ';', '\t', '|'}) {
            const auto c1 = std::count(lines[0].begin(), lines[0].end(), d);
            if (c1 >= 1 && std::count(lines[1].begin(), lines[1].end(), d) == c1) {
                delimited = true;
                break;
            }
        }
    }
    if (!delimited) return std::nullopt;
    for (std::uint8_t b : head)
        if (b <= 0x08 || (b >= 0x0E && b <= 0x1F)) return std::nullopt;
    return "csv";
}

bool is_sniffed_vector_path(std::string_view path) {
    const auto ext = name_extension(path);
    return ext && one_of(*ext, {"zip", "kml", "kmz", "gpx", "rss", "xml", "gml", "dxf", "pbf",
                                "atom", "georss", "landxml", "topojson"});
}

namespace io {

static DataResult<std::vector<OpenedLayer>> open_by_content_body(
    std::string_view name, std::span<const std::uint8_t> bytes,
    std::span<const std::string> left_out) {
    if (bytes.size() > kMaxReadBytes) return too_large(bytes.size());
    const std::string ext = ext_or_empty(name);
    std::vector<OpenedLayer> layers;
    const std::string_view text = as_text(bytes);
    auto read_topology = [&]() -> DataResult<std::vector<OpenedLayer>> {
        auto r = topojson::read(name, text);
        if (!r) return DataError::message(r.error());
        std::vector<OpenedLayer> out;
        out.reserve(r->size());
        for (TableRead& t : *r) out.push_back(OpenedLayer{std::move(t), {}, {}});
        return out;
    };
    // An OpenStreetMap extract starts with a blob of type "OSMHeader"; vector
    // tiles, which share the extension, do not.
    if (ext == "pbf" && !osm::is_pbf(bytes)) {
        return DataError::unsupported_file_type(
            std::string(name) +
            ": a .pbf that isn't OpenStreetMap data (vector tiles are added with Add Tile Layer)");
    }
    const auto by_extension =
        std::find_if(kXmlByExtension.begin(), kXmlByExtension.end(),
                     [&](const ExtensionReader& row) { return row.ext == ext; });
    if (by_extension != kXmlByExtension.end()) {
        auto r = from_layers(by_extension->read(name, bytes, left_out));
        if (!r) return r.error();
        layers = std::move(*r);
    } else if (ext == "pbf") {
        auto r = osm::OsmPbfReader::read(name, bytes);
        if (!r) return r.error();
        layers = std::move(*r);
    } else if (ext == "dxf") {
        auto r = dxf::DxfReader::read(name, bytes, dxf::DxfOptions{});
        if (!r) return r.error();
        layers = std::move(*r);
    } else if (ext == "zip") {
        auto r = import_file_set(name, bytes, std::nullopt);
        if (!r) return r.error();
        for (TableRead& t : *r) layers.push_back(OpenedLayer{std::move(t), {}, {}});
    } else if (ext == "topojson") {
        if (!base::text::is_valid_utf8(text))
            return DataError::message(std::string(name) + std::string(kNotUtf8));
        auto r = read_topology();
        if (!r) return r.error();
        layers = std::move(*r);
    } else if (ext == "json" && base::text::is_valid_utf8(text) && topojson::is_topology(text)) {
        auto r = read_topology();
        if (!r) return r.error();
        layers = std::move(*r);
    } else if (ext == "xml") {
        auto r = open_xml(name, bytes);
        if (!r) return r.error();
        layers = std::move(*r);
    } else {
        auto r = open_vector_file(name, bytes);
        if (!r) return r.error();
        layers.push_back(OpenedLayer{std::move(*r), {}, {}});
    }
    for (OpenedLayer& l : layers)
        if (!l.read.dataset.source) l.read.dataset.source = std::string(name);
    if (layers.empty())
        return DataError::message(with_reasons(std::string(name) + ": nothing to draw", left_out));
    return layers;
}

DataResult<TableRead> open_first_by_content(std::string_view name,
                                            std::span<const std::uint8_t> bytes) {
    auto layers = open_by_content(name, bytes);
    if (!layers) return layers.error();
    if (layers->empty()) return DataError::message(std::string(name) + ": empty");
    TableRead first = std::move(layers->front().read);
    if (layers->size() > 1) {
        std::string file(file_name_of(name));
        if (file.empty() || !base::text::is_valid_utf8(file)) file = std::string(name);
        std::string names;
        for (std::size_t i = 1; i < layers->size(); ++i) {
            if (i > 1) names += ", ";
            names += (*layers)[i].read.dataset.name;
        }
        first.warnings.push_back(file + ": read its first layer; it also holds " + names);
    }
    return first;
}

static DataResult<TableRead> open_vector_file_body(std::string_view name,
                                                   std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxReadBytes) return too_large(bytes.size());
    const std::string ext = ext_or_empty(name);
    const std::string layer = layer_name_of(name);
    const std::string_view text = as_text(bytes);
    auto not_utf8 = [&] { return DataError::message(std::string(name) + std::string(kNotUtf8)); };

    DataResult<TableRead> r = DataError::unsupported_file_type(ext);
    if (one_of(ext, {"csv", "tsv", "txt"})) {
        if (!base::text::is_valid_utf8(text)) return not_utf8();
        r = from_reader(csv::read_table(text, layer, DelimitedOptions{}));
    } else if (ext == "mif") {
        r = mif::read(bytes, std::nullopt, layer);
    } else if (ext == "shp") {
        return DataError::unsupported_file_type(
            "shp on its own: add it together with its .dbf, which it needs, and its .shx and .prj "
            "if it has them "
            "(pick or drop them at once), or add them zipped");
    } else if (one_of(ext, {"dbf", "shx", "prj", "cpg"})) {
        return DataError::unsupported_file_type(
            ext +
            " on its own: it is part of a Shapefile; add it together "
            "with its .shp");
    } else if (one_of(ext, {"zip", "kml", "kmz", "gpx", "gml", "dxf", "pbf", "topojson"})) {
        r = open_first_by_content(name, bytes);
    } else if (ext == "json" || ext == "geojson") {
        if (!base::text::is_valid_utf8(text)) return not_utf8();
        if (ext == "json" && topojson::is_topology(text)) {
            r = open_first_by_content(name, bytes);
        } else {
            r = from_reader(geojson::read(text, layer));
        }
    } else if (is_spreadsheet_path(name)) {
        r = from_reader(
            SpreadsheetReader::read_dataset(bytes, layer, std::nullopt, DelimitedOptions{}));
    } else if (is_indexed_extension(ext)) {
        r = open_indexed_bytes(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } else {
        return unknown_file_type(name);
    }
    if (!r) return r.error();
    r->dataset.source = std::string(name);
    return r;
}

static DataResult<TableRead> open_indexed_bytes_body(std::string_view name,
                                                     std::vector<std::uint8_t> bytes) {
    const std::string ext = ext_or_empty(name);
    if (!is_indexed_extension(ext)) return open_vector_file(name, bytes);
    if (bytes.size() > kMaxReadBytes) return too_large(bytes.size());
    return reader_absent(ext);
}

std::optional<std::filesystem::path> find_mid_file(const std::filesystem::path& mif) {
    for (const char* ext : {"mid", "MID", "Mid"}) {
        std::filesystem::path p = mif;
        p.replace_extension(ext);
        std::error_code ec;
        if (std::filesystem::exists(p, ec) && !std::filesystem::is_directory(p, ec)) return p;
    }
    return std::nullopt;
}

static DataResult<TableRead> open_path_body(const std::filesystem::path& path) {
    const std::string shown = base::text::decode_lossy(path.native());
    const std::string ext = ext_or_empty(path.native());
    const std::string layer = layer_name_of(path.native());

    DataResult<TableRead> r = DataError::unsupported_file_type(ext);
    if (one_of(ext, {"csv", "tsv", "txt"})) {
        // Read through a page-releasing buffer: the text is let go as the
        // features are built, so a large file costs little more than its layer.
        if (auto c = check_file_size(path); !c) return c.error();
        r = from_variant(csv::read_file(path.native(), layer, DelimitedOptions{}));
    } else if (ext == "shp") {
        // The reader checks the sizes of the .shp and of the side files it
        // finds (in any letter case) itself.
        auto read = shp::read(path, layer, std::nullopt);
        if (!read) return read.error();
        r = TableRead{std::move(read->dataset), std::move(read->warnings), 0};
    } else if (ext == "mif") {
        if (auto c = check_file_size(path); !c) return c.error();
        std::optional<std::string> mid_bytes;
        if (auto mid = find_mid_file(path)) {
            if (auto c = check_file_size(*mid); !c) return c.error();
            auto read = read_whole(*mid);
            if (!read) return read.error();
            mid_bytes = std::move(*read);
        }
        auto mif_bytes = read_whole(path);
        if (!mif_bytes) return mif_bytes.error();
        std::optional<std::span<const std::uint8_t>> mid_view;
        if (mid_bytes) mid_view = as_bytes(*mid_bytes);
        r = mif::read(as_bytes(*mif_bytes), mid_view, layer);
    } else if (ext == "json" || ext == "geojson") {
        if (auto c = check_file_size(path); !c) return c.error();
        // TopoJSON is told by the start of the text alone.
        bool topology = false;
        if (ext == "json") {
            auto head = read_head(path, kTopologyProbeBytes);
            if (!head) return head.error();
            topology = topojson::is_topology(*head);
        }
        if (topology) {
            auto text = read_utf8_file(path);
            if (!text) return text.error();
            std::string file = path.filename().native();
            if (file.empty() || !base::text::is_valid_utf8(file)) file = "layer.json";
            r = open_first_by_content(file, as_bytes(*text));
        } else {
            r = from_variant(geojson::read_file(path.native(), layer));
        }
    } else if (one_of(ext, {"zip", "kml", "kmz", "gpx", "gml", "dxf", "pbf", "topojson"}) ||
               is_spreadsheet_path(path.native())) {
        auto bytes = read_whole(path);
        if (!bytes) return bytes.error();
        r = open_vector_file(shown, as_bytes(*bytes));
    } else if (is_indexed_extension(ext)) {
        return reader_absent(ext);
    } else {
        return unknown_file_type(path.native());
    }
    if (!r) return r.error();
    r->dataset.source = shown;
    return r;
}

// Any failure inside a reader, running out of memory above all, is an error
// of this one file: it must never end the process that opened it.
template <class Read>
static auto guarded(std::string_view name, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        return DataError::message(std::string(name) + ": not enough memory to read this file");
    } catch (const std::length_error&) {
        return DataError::message(std::string(name) + ": not enough memory to read this file");
    } catch (const std::exception& e) {
        return DataError::message(std::string(name) + ": the file could not be read (" + e.what() +
                                  ")");
    } catch (...) {
        return DataError::message(std::string(name) + ": the file could not be read");
    }
}

DataResult<std::vector<OpenedLayer>> open_by_content(std::string_view name,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string> left_out) {
    return guarded(name, [&] { return open_by_content_body(name, bytes, left_out); });
}

DataResult<TableRead> open_vector_file(std::string_view name, std::span<const std::uint8_t> bytes) {
    return guarded(name, [&] { return open_vector_file_body(name, bytes); });
}

DataResult<TableRead> open_indexed_bytes(std::string_view name, std::vector<std::uint8_t> bytes) {
    return guarded(name, [&] { return open_indexed_bytes_body(name, std::move(bytes)); });
}

DataResult<TableRead> open_path(const std::filesystem::path& path) {
    return guarded(base::text::decode_lossy(path.native()), [&] { return open_path_body(path); });
}

}  // namespace io
}  // namespace orvella::data
