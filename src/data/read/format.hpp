#pragma once
// A file format as the reading roads see it: its name, the extensions it owns
// or claims by content, the test of its first bytes, what a file of it opens
// as, the functions that open and write it, and what it can do. Each format
// folder describes itself in its own `format.cpp`; `data/io/registry.cpp` is
// the one list of them all.
//
// This header stays light: the types the functions take and give are
// declared, not defined, so no caller needs a format's folder or its heavy
// headers.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data {

class Crs;
class FeatureProvider;
class RemoteFile;
struct DelimitedOptions;
struct OpenedLayer;
struct TableRead;

namespace format {

// What a file of the format is opened as.
enum class Opens : std::uint8_t {
    Layers,       // read whole into one layer or several
    InPlace,      // a source read where the file lies, never whole
    Raster,       // a raster grid read natively
    TileArchive,  // an archive of map tiles
    Folder,       // a folder that is one dataset (a file geodatabase, a Zarr store)
    GdalRaster,   // a raster read only through GDAL
    GdalVector,   // vectors read only through GDAL
    Workbook,     // a workbook of sheets, read whole
    Database,     // a database file of tables
    SetMember,    // one file of a set, never opened on its own
};

// How the format's writer places coordinates.
enum class WriteCrs : std::uint8_t {
    LonLatOnly,  // holds longitude/latitude only
    Coded,       // names its system by an EPSG code (a custom system is refused)
    Any,         // writes any system beside its data (a .prj)
};

// What the format can do.
struct Capabilities {
    bool several_layers = false;   // one file may hold several layers
    bool side_files = false;       // its data spreads over files beside the main one
    bool reads_in_place = false;   // it has a source read where the file lies
    bool by_content_only = false;  // read only on the content road (`io::open_by_content`)
    bool names_folder = false;     // its extension names a folder too (trailing separators ignored)
    bool crs_override = false;     // its open functions read `OpenOptions::crs`
};

// The options a format's open functions read; each format reads the fields
// that concern it and leaves the others alone.
struct OpenOptions {
    // A coordinate system that replaces the file's own (or gives one it lacks).
    const Crs* crs = nullptr;
    // The layer, sheet or table to read; none reads the first or only one.
    std::optional<std::string> layer;
    // The name of the layer made (in-place sources); none names it after the
    // file.
    std::optional<std::string> name;
    // DXF: draw the entities of the drawing's layouts (paper space) too.
    bool paper_space = false;
    // Delimited text: the geometry columns, system and delimiter.
    const DelimitedOptions* delimited = nullptr;
    // What the caller already left out of the file, for a reader's message
    // when nothing can be drawn.
    std::span<const std::string> left_out;
};

// The opening text of some bytes, worked out once for every content test: the
// bytes (all of them), the first 4,096 of them decoded (invalid UTF-8
// replaced) and that text without leading white space and byte-order marks.
struct ContentHead {
    std::span<const std::uint8_t> bytes;
    std::string_view text;
    std::string_view trimmed;

    // The bytes open with `signature`, byte for byte.
    bool starts_with(std::string_view signature) const {
        return bytes.size() >= signature.size() &&
               std::equal(signature.begin(), signature.end(), bytes.begin(),
                          [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
    }
};

template <class T>
using Result = base::Outcome<T, DataError>;
using ProviderResult = std::variant<std::unique_ptr<FeatureProvider>, DataError>;

// The kind word of bytes of this format ("tif", "las" or "laz", ...), or none.
using SniffFn = std::optional<std::string_view> (*)(const ContentHead& head);
// True when the opening bytes of a file whose extension the format shares
// with others (`claimed_extensions`) are of this format. Given at most
// kClaimProbeBytes.
using ClaimFn = bool (*)(std::span<const std::uint8_t> head);
// True when a name is of this format, where the extension alone does not say.
using NameFn = bool (*)(std::string_view name);
// True when a path on disk has the form of this format (a folder, mostly).
using FormFn = bool (*)(std::string_view path);
// A named byte string (already checked against kMaxReadBytes) read whole.
using OpenBytesFn = Result<std::vector<OpenedLayer>> (*)(std::string_view name,
                                                         std::span<const std::uint8_t> bytes,
                                                         const OpenOptions& options);
// A file on disk read whole, for a format that reads a file otherwise than its
// bytes (a page-releasing buffer, side files).
using OpenPathFn = Result<TableRead> (*)(const std::filesystem::path& path,
                                         const OpenOptions& options);
// The in-place source of a file on disk.
using SourcePathFn = ProviderResult (*)(const std::string& path, const OpenOptions& options);
// The in-place source of a whole file held in memory.
using SourceBytesFn = ProviderResult (*)(std::string_view name,
                                         std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                         const OpenOptions& options);
// The in-place source of a file read by byte ranges; `name` is the layer name.
using SourceRemoteFn = ProviderResult (*)(const std::shared_ptr<RemoteFile>& file,
                                          const std::string& name);
// The names of the layers (tables, sheets) of a file on disk.
using ListPathFn = Result<std::vector<std::string>> (*)(const std::string& path);
// The same from the bytes of a whole file.
using ListBytesFn = Result<std::vector<std::string>> (*)(std::string_view name,
                                                         std::span<const std::uint8_t> bytes);
// Writes the dataset, already in `target`, to the path; the count of features
// left out for want of a geometry the format holds.
using WriteFn = Result<std::uint64_t> (*)(const Dataset& dataset, const std::filesystem::path& path,
                                          const Crs& target);

// The most opening bytes a claim test is given.
inline constexpr std::size_t kClaimProbeBytes = 8192;

// One format. Every function may be absent: a format without `open_bytes`
// and `open_path` is recognised but not read by the whole-file roads.
struct Descriptor {
    // A short lower-case name, unique in a registry ("geojson", "shp").
    std::string_view id;
    // Lower-case extensions without the dot that name this format alone.
    std::span<const std::string_view> extensions;
    // Extensions shared with another format, taken when `claims` passes on
    // the file's opening bytes ("json" for TopoJSON, "xml" for the XML
    // vocabularies).
    std::span<const std::string_view> claimed_extensions;
    ClaimFn claims = nullptr;
    // The content test of `sniff_format`.
    SniffFn sniff = nullptr;
    // A name test that replaces the extension match (a workbook is told by its
    // final path component only).
    NameFn names = nullptr;
    // The test of a path's form on disk (a folder that is one dataset).
    FormFn form = nullptr;
    Opens opens = Opens::Layers;
    Capabilities caps;

    OpenBytesFn open_bytes = nullptr;
    OpenPathFn open_path = nullptr;
    SourcePathFn source_path = nullptr;
    SourceBytesFn source_bytes = nullptr;
    SourceRemoteFn source_remote = nullptr;

    WriteFn write = nullptr;
    // The extensions the writer makes (a subset of `extensions`).
    std::span<const std::string_view> written_extensions;
    WriteCrs write_crs = WriteCrs::LonLatOnly;

    // For a format of several layers, their names without reading them all.
    ListPathFn list_layers = nullptr;
    ListBytesFn list_layers_bytes = nullptr;

    bool writes(std::string_view extension) const;
    bool owns(std::string_view extension) const;
    bool claims_extension(std::string_view extension) const;
};

}  // namespace format

using FormatDescriptor = format::Descriptor;

}  // namespace orvella::data
