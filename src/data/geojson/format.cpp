#include "data/geojson/format.hpp"

#include <array>
#include <cstdlib>

#include "base/text.hpp"
#include "data/geojson/geojson.hpp"
#include "data/read/format_support.hpp"
#include "data/read/names.hpp"

namespace orvella::data::geojson {

namespace {

constexpr std::array<std::string_view, 2> kExtensions{"geojson", "json"};

std::optional<std::string_view> sniff(const format::ContentHead& head) {
    if (!head.trimmed.empty() && (head.trimmed[0] == '[' || head.trimmed[0] == '{'))
        return "geojson";
    return std::nullopt;
}

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions&) {
    const std::string_view text = format::as_text(bytes);
    if (!base::text::is_valid_utf8(text)) return format::not_utf8(name);
    return format::one_layer(format::from_reader(read(text, layer_name_of(name))));
}

// Read through a page-releasing buffer, so a large file costs little more
// than its layer.
format::Result<TableRead> open_path(const std::filesystem::path& path, const format::OpenOptions&) {
    if (auto c = format::check_size(path); !c) return c.error();
    return format::from_variant(read_file(path.native(), layer_name_of(path.native())));
}

// ORVELLA_GEOJSON_CHECKED set (to anything) has files kept in place read
// every feature as a JSON value, the way features of unusual shapes are read:
// the same answers, slower, for comparing the two ways.
GeoJsonSource::Reading reading_asked() {
    const char* v = std::getenv("ORVELLA_GEOJSON_CHECKED");
    return v && *v ? GeoJsonSource::Reading::Checked : GeoJsonSource::Reading::Quick;
}

format::ProviderResult source_path(const std::string& path, const format::OpenOptions& options) {
    return format::boxed(GeoJsonSource::open(path, format::layer_name(path, options),
                                             GeoJsonSource::kWholeReadLimit, kWalkBufferSize,
                                             reading_asked()));
}

// Text that is not UTF-8 is written with replacement characters rather than
// failing the export.
format::Result<std::uint64_t> write(const Dataset& ds, const std::filesystem::path& path,
                                    const Crs&) {
    std::string text;
    io::write_geojson_text(ds, text);
    return format::write_whole(path, text);
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "geojson",
    .extensions = kExtensions,
    .sniff = sniff,
    .opens = format::Opens::Layers,
    .caps = {.reads_in_place = true},
    .open_bytes = open_bytes,
    .open_path = open_path,
    .source_path = source_path,
    .write = write,
    .written_extensions = kExtensions,
};

}  // namespace orvella::data::geojson
