// Looking into a data file before adding it: the layers adding it would offer
// and the columns of delimited text or of a workbook sheet. Both commands only
// read; they never touch the project and log nothing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/external/duckdb.hpp"
#include "data/external/gdal.hpp"
#include "data/external/gdal_vector.hpp"
#include "data/io/facades.hpp"
#include "data/io/paths.hpp"
#include "data/io/registry.hpp"
#include "data/io/sources.hpp"
#include "data/io/vector_io.hpp"
#include "data/provider.hpp"
#include "data/read/format_support.hpp"
#include "data/read/names.hpp"
#include "engine/cmd/layer_internal.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/source_openers.hpp"

namespace orvella::engine::cmd {
namespace {

// Workbooks and formats opened by their content are read whole up to here.
constexpr std::uint64_t kWholeReadLimit = 536870912;
// DXF drawings, and any file whose columns are listed that is not a workbook.
constexpr std::uint64_t kDrawingLimit = 268435456;
// Only the head of delimited text is needed for its header and the guesses.
constexpr std::size_t kColumnsHead = 8388608;

std::string at(std::string_view path, std::string_view error) {
    std::string out(path);
    out += ": ";
    out += error;
    return out;
}

std::string too_large(std::string_view path) {
    return std::string(path) + " is too large to open";
}

// A regular file: links followed, and neither a folder nor anything that is
// not a plain file (a pipe or a device would block or never end a read).
bool is_regular(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

base::Result<std::uint64_t> size_of(const std::string& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return base::fail(at(path, data::DataError::io(ec).to_text()));
    return size;
}

// At most the first `cap` bytes of the file.
base::Result<std::string> read_head(const std::string& path, std::size_t cap,
                                    std::uint64_t size_hint) {
    auto file = base::ReadHandle::open(path);
    if (!file) return base::fail(at(path, data::DataError::io(file.error()).to_text()));
    const std::size_t reserve = static_cast<std::size_t>(std::min<std::uint64_t>(cap, size_hint));
    auto bytes = file->read_up_to(cap, reserve);
    if (!bytes) return base::fail(at(path, data::DataError::io(bytes.error()).to_text()));
    return std::move(*bytes);
}

// The whole file of at most `limit` bytes; a file that grows past the limit
// while it is read is refused as one that was too large from the start.
base::Result<std::string> read_whole(const std::string& path, std::uint64_t limit,
                                     std::uint64_t size_hint) {
    auto bytes = read_head(path, static_cast<std::size_t>(limit) + 1, size_hint);
    if (!bytes) return bytes;
    if (bytes->size() > limit) return base::fail(too_large(path));
    return bytes;
}

using data::format::Opens;

// What the format of a path opens, when the registry knows the path.
bool opens(const data::FormatDescriptor* format, Opens what) {
    return format && format->opens == what;
}

// A workbook, told by its name.
bool is_workbook(std::string_view path) {
    return opens(data::io::registry().by_name(path), Opens::Workbook);
}

nlohmann::json layers_answer(const std::vector<std::string>& names) {
    nlohmann::json out = nlohmann::json::object();
    out["count"] = names.size();
    out["layers"] = names;
    return out;
}

CommandResult answer_or_fail(std::string_view path,
                             data::DataResult<std::vector<std::string>> names) {
    if (!names) return base::fail(at(path, names.error().to_text()));
    return layers_answer(*names);
}

// The layers GDAL lists for the file.
CommandResult gdal_layers(const std::string& path) {
    auto names = data::GdalVectorBridge::layer_names(path);
    if (!names) return base::fail(at(path, names.error().to_text()));
    return layers_answer(*names);
}

// The geometry tables of a DuckDB database file, by their display names.
CommandResult duckdb_tables(const std::string& path) {
    auto tables = data::duckdb::list_file_tables(path);
    if (!tables) return base::fail(at(path, tables.error().to_text()));
    std::vector<std::string> names;
    names.reserve(tables->size());
    for (const auto& t : *tables) names.push_back(t.display_name());
    return layers_answer(names);
}

// For a GeoPackage its feature tables; for the other streamed formats the one
// layer their source holds.
data::DataResult<std::vector<std::string>> indexed_source_layer_names(const std::string& path) {
    auto listed = data::list_file_layers(path);
    if (auto* e = std::get_if<data::DataError>(&listed)) return std::move(*e);
    return std::get<std::vector<std::string>>(std::move(listed));
}

// Bytes cut off at a fixed count may end inside a character: that character
// is left out. Any other ill-formed byte is an error (none).
std::optional<std::string_view> utf8_head(std::string_view bytes) {
    if (base::text::is_valid_utf8(bytes)) return bytes;
    std::size_t lead = bytes.size();
    for (std::size_t back = 0; back < 3 && lead > 0 && base::text::is_continuation(bytes[lead - 1]);
         ++back)
        --lead;
    if (lead == 0) return std::nullopt;
    --lead;
    const unsigned char b = static_cast<unsigned char>(bytes[lead]);
    const std::size_t wanted = b >= 0xC2 && b <= 0xDF   ? 2
                               : b >= 0xE0 && b <= 0xEF ? 3
                               : b >= 0xF0 && b <= 0xF4 ? 4
                                                        : 0;
    const std::size_t have = bytes.size() - lead;
    if (have >= wanted) return std::nullopt;
    // The cut-off bytes must be the start of a well-formed character.
    if (base::text::decode_one(bytes.substr(lead)).len != have) return std::nullopt;
    const std::string_view before = bytes.substr(0, lead);
    if (!base::text::is_valid_utf8(before)) return std::nullopt;
    return before;
}

nlohmann::json columns_answer(const data::ColumnGuess& guess) {
    auto text_or_null = [](const std::optional<std::string>& t) {
        return t ? nlohmann::json(*t) : nlohmann::json();
    };
    nlohmann::json out = nlohmann::json::object();
    out["columns"] = guess.columns;
    out["x"] = text_or_null(guess.x);
    out["y"] = text_or_null(guess.y);
    out["wkt"] = text_or_null(guess.wkt);
    out["delimiter"] =
        guess.delimiter ? nlohmann::json(std::string(1, *guess.delimiter)) : nlohmann::json();
    return out;
}

// The column answer of a file's bytes: one sheet of a workbook (read whole),
// or the header of delimited text (its first bytes).
CommandResult columns_of_bytes(std::string_view path, std::string_view bytes,
                               const nlohmann::json& params) {
    if (is_workbook(path)) {
        std::optional<std::string_view> sheet;
        if (auto layer = params::get_str(params, "layer")) {
            const std::string_view trimmed = base::text::trim(*layer);
            if (!trimmed.empty()) sheet = trimmed;
        }
        auto guess = data::io::sheet_columns(base::text::as_bytes(bytes), sheet);
        if (!guess) return base::fail(at(path, guess.error()));
        return columns_answer(*guess);
    }
    if (!data::is_delimited_text_name(path))
        return base::fail(at(path, "not delimited text (CSV, TSV, TXT) or a spreadsheet"));
    const auto text = utf8_head(bytes.substr(0, std::min(bytes.size(), kColumnsHead)));
    if (!text) return base::fail(std::string(path) + " is not UTF-8 text");
    auto delimiter = data::parse_delimiter_option(params::get_str(params, "delimiter"));
    if (!delimiter) return base::fail(delimiter.error());
    auto guess = data::io::delimited_columns(*text, *delimiter);
    if (!guess) return base::fail(at(path, guess.error()));
    return columns_answer(*guess);
}

// The file checks, then the column answer of its bytes.
CommandResult columns_of_file(const std::string& path, const nlohmann::json& params) {
    if (!is_regular(path)) return base::fail(at(path, "no such file"));
    auto size = size_of(path);
    if (!size) return base::fail(size.error());
    const bool workbook = is_workbook(path);
    // The limit is on the whole file, although only the head of delimited
    // text is read: a huge file is refused before anything is read.
    if (*size > (workbook ? kWholeReadLimit : kDrawingLimit)) return base::fail(too_large(path));
    auto bytes =
        workbook ? read_whole(path, kWholeReadLimit, *size) : read_head(path, kColumnsHead, *size);
    if (!bytes) return base::fail(bytes.error());
    return columns_of_bytes(path, *bytes, params);
}

}  // namespace

const data::FormatDescriptor* file_format(const data::io::Registry& formats,
                                          const std::string& path) {
    const data::FormatDescriptor* format = formats.by_path(path);
    const auto ext = data::name_extension(path);
    if (!format || !ext || formats.claimants(*ext).empty() || !is_regular(path)) return format;
    auto head = data::format::read_head(path, data::format::kClaimProbeBytes);
    if (!head) return format;
    return formats.by_name_and_head(path, base::text::as_bytes(*head));
}

CommandResult file_layers(Session&, const nlohmann::json& params) {
    const auto given = params::get_str(params, "path");
    if (!given) return base::fail("path is required");
    // A file inside a geodatabase folder stands for the whole geodatabase.
    const std::string path = data::gdb_folder_of(*given).value_or(std::string(*given));

    const data::FormatDescriptor* format = file_format(data::io::registry(), path);

    // A folder of tables lists them (a Zarr store, the other folder that is one
    // dataset, has no layers to list).
    if (opens(format, Opens::Folder) && format->list_layers)
        return answer_or_fail(path, format->list_layers(path));
    if (opens(format, Opens::GdalVector)) return gdal_layers(path);
    if (opens(format, Opens::Database)) return duckdb_tables(path);
    if (opens(format, Opens::InPlace))
        return answer_or_fail(path, indexed_source_layer_names(path));

    if (!is_regular(path)) return base::fail(at(path, "no such file"));

    if (opens(format, Opens::Workbook) && format->list_layers_bytes) {
        auto size = size_of(path);
        if (!size) return base::fail(size.error());
        if (*size > kWholeReadLimit) return base::fail(too_large(path));
        auto bytes = read_whole(path, kWholeReadLimit, *size);
        if (!bytes) return base::fail(bytes.error());
        return answer_or_fail(path, format->list_layers_bytes(path, base::text::as_bytes(*bytes)));
    }
    if (gdal_reads_large_osm_pbf(path)) return gdal_layers(path);
    // A drawing lists its layers from its bytes, which are read whole.
    if (opens(format, Opens::Layers) && format->list_layers_bytes) {
        auto size = size_of(path);
        if (!size) return base::fail(size.error());
        if (*size > kDrawingLimit) return base::fail(too_large(path));
        auto bytes = read_whole(path, kDrawingLimit, *size);
        if (!bytes) return base::fail(bytes.error());
        auto names = format->list_layers_bytes(path, base::text::as_bytes(*bytes));
        if (!names) return base::fail(names.error().to_text());
        return layers_answer(*names);
    }
    if (!data::is_sniffed_vector_path(path)) {
        // The name alone tells a format read into one layer named after the
        // file; nothing is read.
        if (opens(format, Opens::Layers) || opens(format, Opens::Raster))
            return layers_answer({data::file_stem(path).value_or("layer")});
        return base::fail(at(path, "not a data file Orvella reads"));
    }

    auto size = size_of(path);
    if (!size) return base::fail(size.error());
    if (*size > kWholeReadLimit) return base::fail(too_large(path));
    auto bytes = read_whole(path, kWholeReadLimit, *size);
    if (!bytes) return base::fail(bytes.error());
    auto opened = data::io::open_by_content(path, base::text::as_bytes(*bytes));
    if (!opened) {
        // A kind the program knows but has no reader for is read through
        // GDAL when it is added, so GDAL names its layers too.
        if (opened.error().kind() == data::DataError::Kind::UnsupportedFileType && format &&
            data::io::known_without_reader(*format) && data::gdal::vector_programs_found())
            return gdal_layers(path);
        return base::fail(at(path, opened.error().to_text()));
    }
    std::vector<std::string> names;
    names.reserve(opened->size());
    for (const auto& layer : *opened) names.push_back(layer.read.dataset.name);
    return layers_answer(names);
}

CommandResult file_columns(Session&, const nlohmann::json& params) {
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail("path is required");
    return columns_of_file(std::string(*path), params);
}

}  // namespace orvella::engine::cmd
