/*
 * Lists the layers of a vector source with ogrinfo and turns them into FlatGeobuf files in the
 * conversion cache with ogr2ogr. A request checks its texts, lists the layers, prepares the source
 * once, then runs convert_prepared for each layer and family, which answers from the cache or
 * converts. Listing has two readers, one for JSON and one for the text summary, picked by the
 * program's version, and both fill the same GdalLayerInfo. A cache entry is a key file beside
 * either a data file or an empty marker; the key file is written last and is what makes the entry
 * valid.
 */
#include "data/external/gdal_vector.hpp"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "data/external/gdal.hpp"
#include "data/external/gdal_internal.hpp"
#include "data/external/gdal_vector_internal.hpp"
#include "data/external/runner.hpp"
#include "data/provider.hpp"
#include "data/read/rules.hpp"
#include "geom/geometry_type.hpp"

namespace orvella::data {

namespace fs = std::filesystem;

namespace {

// One row for each family, found by using the family code as the index, so the rows must stay in
// the order points, lines, polygons. `nlt` goes to ogr2ogr's -nlt and `filter` to its -where.
struct FamilyRow {
    std::string_view nlt;
    std::string_view filter;
};

// Each family is written as its multi-part type, so one FlatGeobuf file holds
// single and multi-part geometries alike; the filter keeps the geometries of
// that family out of a mixed layer.
constexpr FamilyRow kFamilies[] = {
    {"MULTIPOINT", "OGR_GEOMETRY IN ('POINT', 'MULTIPOINT')"},
    {"MULTILINESTRING",
     "OGR_GEOMETRY IN ('LINESTRING', 'MULTILINESTRING', 'CIRCULARSTRING', 'COMPOUNDCURVE', "
     "'MULTICURVE')"},
    {"MULTIPOLYGON",
     "OGR_GEOMETRY IN ('POLYGON', 'MULTIPOLYGON', 'CURVEPOLYGON', 'MULTISURFACE', 'TRIANGLE', "
     "'TIN', "
     "'POLYHEDRALSURFACE', 'GEOMETRYCOLLECTION')"},
};
// The -nlt value when neither the request nor the listing gives a family: single-part geometries
// become multi-part without being forced into one type.
constexpr std::string_view kPromote = "PROMOTE_TO_MULTI";
// Added to the end of the key file's text for a file copied without reprojection, so a later cache
// hit can still report that.
constexpr std::string_view kUnprojectedMark = "\nunprojected";

// A family code as the bridge uses it: codes other than 0 to 2 (a damaged
// project record, say) mean no family.
std::uint8_t known_family(std::uint8_t family) {
    // The result is used as an index into kFamilies once kFamilyNone is ruled out, so every other
    // code has to be folded away here.
    return geometry_family_code(geometry_family_of_code(family));
}

DataError missing_programs() {
    return DataError::unsupported_file_type(gdal::kVectorMissing);
}

// Clean-up must not hide the result it follows, so a failure is dropped; a file that is already
// gone is no error either.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::optional<DataError> write_entry_file(const fs::path& path, std::string_view bytes) {
    auto written = base::write_atomic(path, bytes);
    if (!written) return DataError::io(written.error());
    return std::nullopt;
}

// The summary of a failed ogr2ogr run: its "ERROR" lines, else its first
// non-blank line, else what its standard output says.
std::string ogr2ogr_summary(const RunOutput& output) {
    std::string summary = gdal::failure_summary(output.err, "");
    return summary.empty() ? gdal::quiet_failure(output, "ogr2ogr") : summary;
}

// The options of the text summary GDAL older than 3.7 lists layers with:
// no metadata and no extents (a MapInfo table's extent costs a whole pass).
constexpr const char* kSummaryOptions[] = {"-ro", "-so", "-al", "-nomd", "-noextent"};

// A listed layer by name: the exact name first, else the first equal to it
// with ASCII case ignored.
const GdalLayerInfo* find_layer(const std::vector<GdalLayerInfo>& layers, std::string_view name) {
    // The exact pass runs over the whole list before the loose one: with "Roads" and "roads" both
    // listed, asking for "roads" gives the second. The pointer leads into `layers`, which must
    // outlive it.
    for (const auto& l : layers)
        if (l.name == name) return &l;
    for (const auto& l : layers)
        if (base::text::eq_ignore_ascii_case(l.name, name)) return &l;
    return nullptr;
}

}  // namespace

// ---- reading ogrinfo's listing ----

namespace gdal {

base::Result<std::vector<GdalLayerInfo>> read_ogrinfo_layers(std::string_view json_text) {
    std::vector<GdalLayerInfo> out;
    JsonWalk walk(json_text);

    // One item of "layers": kept when it is an object with a text "name" and
    // a non-empty "geometryFields" list. A repeated member keeps its last value.
    const auto layer = [&]() -> base::Result<void> {
        // The members can come in any order, so they are gathered in locals and the layer is built
        // after its object has ended.
        std::optional<std::string> name;
        bool has_fields = false;
        std::string type = "Geometry";
        bool has_crs = false;
        std::optional<std::int64_t> count;
        // Noted before the walk moves past the item, and tested once it has been read.
        const bool is_object = walk.next() == '{';
        auto read = walk.object([&](const std::string& key) -> base::Result<void> {
            if (key == "name") {
                auto text = walk.string();
                if (!text) return base::fail(std::move(text.error()));
                name = std::move(*text);
                return {};
            }
            if (key == "featureCount") {
                auto n = walk.number();
                if (!n) return base::fail(std::move(n.error()));
                // Cleared first, so a repeated member without a usable number leaves no old count
                // behind. A number above the signed 64-bit range also leaves the count empty,
                // meaning unknown rather than zero.
                count.reset();
                // A count GDAL could not take (-1) is kept as given; only the
                // known zero keeps a layer out of an unnamed conversion.
                if (*n && (*n)->kind == base::json::Number::Kind::Unsigned &&
                    (*n)->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    count = static_cast<std::int64_t>((*n)->u);
                else if (*n && (*n)->kind == base::json::Number::Kind::Signed)
                    count = (*n)->i;
                return {};
            }
            if (key != "geometryFields") return walk.skip();
            // A repeated "geometryFields" starts from the defaults again, so nothing of the
            // earlier list is mixed with the later one.
            has_fields = false;
            type = "Geometry";
            has_crs = false;
            return walk.array([&](std::size_t i) -> base::Result<void> {
                // The first geometry field alone describes the layer; the others still have to be
                // walked past to reach the rest of the text.
                if (i > 0) return walk.skip();
                has_fields = true;
                return walk.object([&](const std::string& member) -> base::Result<void> {
                    if (member == "type") {
                        auto t = walk.string();
                        if (!t) return base::fail(std::move(t.error()));
                        type = *t ? std::move(**t) : std::string("Geometry");
                        return {};
                    }
                    if (member == "coordinateSystem") {
                        // In JSON the one value that begins with "n" is null, so a look at the
                        // next character is enough and the value itself can be skipped.
                        has_crs = walk.next() != 'n';  // anything but null
                        return walk.skip();
                    }
                    return walk.skip();
                });
            });
        });
        if (!read) return read;
        // Tested after the item has been read, so layers past the limit are dropped but their text
        // is still parsed, and an error in it still fails the listing.
        if (!is_object || !name || !has_fields || out.size() >= kMaxListedLayers) return {};
        GdalLayerInfo info;
        info.name = std::move(*name);
        info.family = geom::family_of_type(type);
        info.has_crs = has_crs;
        info.feature_count = count;
        out.push_back(std::move(info));
        return {};
    };

    auto read = walk.object([&](const std::string& key) -> base::Result<void> {
        if (key != "layers") return walk.skip();
        // A repeated "layers" member replaces the earlier list instead of adding to it.
        out.clear();
        return walk.array([&](std::size_t) { return layer(); });
    });
    if (!read) return base::fail(std::move(read.error()));
    if (auto end = walk.finish(); !end) return base::fail(std::move(end.error()));
    return out;
}

// Takes the two leading numbers and ignores what follows: "GDAL 3.7" with any ending gives major 3
// and minor 7. Text without the "GDAL " start, the dot or either number gives none.
std::optional<GdalVersion> read_gdal_version(std::string_view text) {
    text = base::text::trim(text);
    if (!text.starts_with("GDAL ")) return std::nullopt;
    text.remove_prefix(5);
    GdalVersion v;
    const auto number = [&](int& out) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec != std::errc() || end == text.data()) return false;
        // Moves past the digits just read, so the text now begins with the dot or whatever else
        // ended the number.
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return true;
    };
    if (!number(v.major) || !text.starts_with('.')) return std::nullopt;
    text.remove_prefix(1);
    if (!number(v.minor)) return std::nullopt;
    return v;
}

// Answers whether this ogrinfo can list as JSON, asking each program path for its version and
// remembering the answer while the process lives. The lock is not held while the program runs, so
// two threads may both ask; emplace then keeps the answer stored first.
bool lists_json(const fs::path& ogrinfo) {
    static std::mutex guard;
    static std::map<std::string, bool> known;
    const std::string key = ogrinfo.string();
    {
        const std::lock_guard lock(guard);
        if (const auto it = known.find(key); it != known.end()) return it->second;
    }
    // Stays true when the program fails or its version can't be read, so JSON is the assumed form.
    bool json = true;
    if (auto ran = run(ogrinfo, {"--version"}, kInfoSeconds, std::nullopt);
        ran && ran->exit_code == 0) {
        // Major and minor are compared as numbers: 3.6 gives false, 3.7 gives true, and 3.10 gives
        // true because 10 is more than 7.
        if (const auto v = read_gdal_version(base::text::as_chars(ran->out)))
            json = v->major > 3 || (v->major == 3 && v->minor >= 7);
    }
    const std::lock_guard lock(guard);
    known.emplace(key, json);
    return json;
}

namespace {

// A field line of the summary: "name: Type (width.precision)". No geometry,
// count or system line ends so.
bool is_field_line(std::string_view line) {
    if (!line.ends_with(')')) return false;
    const std::size_t open = line.rfind(" (");
    if (open == std::string_view::npos) return false;
    // The text between " (" and the final ")". For "id: Integer (9.0)" `open` is 11 and the length
    // 17, so this takes 3 characters from position 13: "9.0". The length can't wrap below zero, as
    // the line has at least " (" and ")" from `open` on.
    const std::string_view size = line.substr(open + 2, line.size() - open - 3);
    const std::size_t dot = size.find('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < size.size() &&
           base::text::all_ascii_digits(size.substr(0, dot)) &&
           base::text::all_ascii_digits(size.substr(dot + 1));
}

}  // namespace

std::vector<GdalLayerInfo> read_ogrinfo_summary(std::string_view text) {
    // Collected first because telling a layer's start, and reading its system, needs the line
    // after the current one.
    std::vector<std::string_view> lines;
    for_each_line(text, [&](std::string_view line) {
        lines.push_back(line);
        return true;
    });
    // A layer's block: its name line, then its geometry, count and system
    // lines before its field lines. Only the first of each kind counts, and
    // field lines are never taken for them, so fields named "Layer name",
    // "Geometry" or "Feature Count" change nothing; a name line starts a
    // layer only when a geometry or count line follows it.
    struct Pending {
        GdalLayerInfo info;
        // Empty until a geometry line is seen, which is also how a later one is known to be a
        // repeat.
        std::optional<std::string> type;
        bool counted = false;
        bool system_seen = false;
    };
    std::vector<GdalLayerInfo> out;
    std::optional<Pending> layer;
    const auto finish = [&] {
        // A layer without a geometry line, or with the type "None", has nothing to draw and is
        // dropped.
        if (!layer || !layer->type || *layer->type == "None") return;
        if (out.size() >= kMaxListedLayers) return;
        // Spaces are taken out so the name matches the unspaced spelling of types: "Multi Polygon"
        // becomes "MultiPolygon".
        std::string compact;
        for (char c : *layer->type)
            if (c != ' ') compact += c;
        layer->info.family = geom::family_of_type(compact);
        out.push_back(std::move(layer->info));
    };
    constexpr std::string_view kName = "Layer name: ";
    constexpr std::string_view kCount = "Feature Count: ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view after = i + 1 < lines.size() ? lines[i + 1] : std::string_view();
        // The exception is for layer names that themselves end like a field: "Layer name: roads
        // (1.2)" has the shape of a field line but must reach the test below.
        if (is_field_line(line) && !line.starts_with(kName)) continue;
        if (line.starts_with(kName) && !is_field_line(after) &&
            (after.starts_with("Geometry") || after.starts_with(kCount))) {
            // A new name line closes the layer before it; emplace then gives the next one fresh
            // flags, so its first geometry, count and system lines count again.
            finish();
            layer.emplace();
            layer->info.name = std::string(line.substr(kName.size()));
            continue;
        }
        // Lines ahead of the first layer, such as the program's heading, belong to no layer.
        if (!layer) continue;
        if (!layer->type && (line.starts_with("Geometry: ") || line.starts_with("Geometry ("))) {
            // "Geometry: Point", or per field "Geometry (geom): Point".
            const std::size_t colon = line.find(": ");
            if (colon != std::string_view::npos) layer->type = std::string(line.substr(colon + 2));
        } else if (!layer->counted && line.starts_with(kCount)) {
            // Set before the number is read, so an unreadable count stays unknown and no later
            // line can fill it in.
            layer->counted = true;
            const std::string_view digits = base::text::trim(line.substr(kCount.size()));
            std::int64_t n = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            // The number must use up the whole text; trailing characters leave the count unknown.
            if (ec == std::errc() && end == digits.data() + digits.size())
                layer->info.feature_count = n;
        } else if (!layer->system_seen &&
                   (line == "Layer SRS WKT:" ||
                    (line.starts_with("SRS WKT (") && line.ends_with("):")))) {
            layer->system_seen = true;
            // The system's text starts on the following line, where "(unknown)" stands for none.
            // The flag later decides whether ogr2ogr is told to reproject.
            layer->info.has_crs = base::text::trim(after) != "(unknown)";
        }
    }
    // No name line follows the last layer, so it is closed here.
    finish();
    return out;
}

// Builds an error text from standard output, for a run that said nothing usable on standard error.
// "ERROR" lines come first, then a "FAILURE:" line with the next non-blank line, joined by a
// space, and last the program's name with its exit status.
std::string quiet_failure(const RunOutput& output, std::string_view program) {
    const std::string out = base::text::decode_lossy(base::text::as_chars(output.out));
    std::vector<std::string> said = error_lines(out);
    if (said.empty()) {
        bool failure = false;
        for_each_line(out, [&](std::string_view line) {
            const std::string_view trimmed = base::text::trim(line);
            if (!failure) {
                failure = trimmed.starts_with("FAILURE:");
                if (failure) said.emplace_back(trimmed);
                return true;
            }
            if (trimmed.empty()) return true;
            said.emplace_back(trimmed);
            // Ends the reading: the "FAILURE:" line and one line of detail are enough.
            return false;
        });
    }
    if (said.empty()) return std::string(program) + " failed (" + exit_status_text(output) + ")";
    std::string joined;
    for (const auto& line : said) {
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return capped_error_text(std::move(joined));
}

std::optional<std::string> family_name(std::uint8_t family) {
    const auto known = geometry_family_of_code(family);
    if (!known) return std::nullopt;
    return std::string(geometry_family_name(*known));
}

// Never empty: 0 gives "MULTIPOINT", 2 gives "MULTIPOLYGON", and no family gives
// "PROMOTE_TO_MULTI".
std::string_view nlt_value(std::uint8_t family) {
    family = known_family(family);
    return family == kFamilyNone ? kPromote : kFamilies[family].nlt;
}

// None means that no -where is passed, so the whole layer is converted.
std::optional<std::string_view> family_filter(std::uint8_t family) {
    family = known_family(family);
    if (family == kFamilyNone) return std::nullopt;
    return kFamilies[family].filter;
}

// Gives the refusal's text, or none when the code may be used. Narrower than the raster check:
// "EPSG:2263" passes, while "+proj=longlat" fails on its "+" and "=", so PROJ strings and WKT are
// not taken here.
std::optional<std::string> crs_refusal(std::string_view crs) {
    bool ok = crs.size() <= 64 && !crs.starts_with('-');
    for (char c : crs) {
        if (!base::text::is_ascii_letter(c) && !base::text::is_ascii_digit(c) && c != '.' &&
            c != ':' && c != '_')
            ok = false;
    }
    if (ok) return std::nullopt;
    return "crs '" + base::text::quoted_prefix(crs) + "': give a code such as EPSG:2263";
}

}  // namespace gdal

namespace {

std::optional<DataError> layer_refusal(const std::string& layer) {
    // The layer name and the crs are the only outside texts on ogr2ogr's
    // command line besides the checked source: neither may read as an option.
    if (layer.starts_with('-'))
        return DataError::message("layer '" + base::text::quoted_prefix(layer) +
                                  "': a name starting with '-' isn't read");
    return std::nullopt;
}

// What every conversion of one source shares, found and checked once: the
// program, the checked source, the cache folder made, the source's
// fingerprint (a folder source costs a listing of up to 100,000 entries).
struct PreparedSource {
    fs::path program;
    fs::path source;
    fs::path cache;
    // Part of every cache key, so a source whose fingerprint has changed misses its old entries
    // and is converted again.
    SourceFingerprint fingerprint;
    // Old entries are expired on the first miss only.
    mutable bool expired = false;
};

base::Outcome<PreparedSource, DataError> prepare_source(const fs::path& cache,
                                                        const fs::path& path) {
    // The program and the source are checked before the cache folder is made, so a request that
    // can't run leaves no folder behind.
    const auto program = gdal::find("ogr2ogr");
    if (!program) return missing_programs();
    auto source = gdal::checked_source(path);
    if (!source) return source.error();
    if (auto failed = prepare_cache_folder(cache)) return *std::move(failed);
    auto fingerprint = source_fingerprint(*source);
    if (!fingerprint) return fingerprint.error();
    return PreparedSource{*program, *std::move(source), cache, *fingerprint, false};
}

// One layer and family of a prepared source from the cache, else converted
// (the crs already checked).
base::Outcome<std::optional<GdalConvertedFile>, DataError> convert_prepared(
    const PreparedSource& run, const std::string& layer, std::uint8_t asked_family,
    std::uint8_t layer_family, const std::optional<std::string>& crs, bool has_crs) {
    // Repeated from convert_layer because open_all comes here directly.
    if (auto refused = layer_refusal(layer)) return *std::move(refused);
    const std::uint8_t asked = known_family(asked_family);
    // The family asked for decides the output type, else the listed one. A polygon layer converted
    // whole has no asked family but layer family 2, so it is written as MULTIPOLYGON without a
    // filter.
    const std::string_view nlt = gdal::nlt_value(asked == kFamilyNone ? layer_family : asked);
    const std::string key = gdal::vector_key_text(run.source, layer, gdal::family_name(asked), crs,
                                                  nlt, run.fingerprint);
    // The hash just names the files. The key file holds the full key text, which is compared
    // below, so two keys with the same hash can't be given each other's data.
    const std::string hash = fnv1a_hex(key);
    const fs::path data_file = run.cache / (hash + ".fgb");
    const fs::path key_file = run.cache / (hash + ".key");
    const fs::path empty_file = run.cache / (hash + ".empty");

    // The key file may hold the key alone or the key with the mark, so the longer of the two is
    // the most that needs reading.
    if (auto stored = read_cache_file(key_file, key.size() + kUnprojectedMark.size())) {
        const bool plain = *stored == key;
        const bool unprojected_entry = stored->size() == key.size() + kUnprojectedMark.size() &&
                                       stored->starts_with(key) &&
                                       stored->ends_with(kUnprojectedMark);
        if (plain || unprojected_entry) {
            // Asked before the data file: the marker records that an earlier run found no
            // features, which saves running ogr2ogr again just to find none.
            if (is_regular_cache_file(empty_file)) {
                // Both files of the entry are touched together so that they age alike.
                touch_file(empty_file);
                touch_file(key_file);
                return std::optional<GdalConvertedFile>{};
            }
            if (is_nonempty_cache_file(data_file)) {
                touch_file(data_file);
                touch_file(key_file);
                return std::optional<GdalConvertedFile>{
                    GdalConvertedFile{data_file, unprojected_entry}};
            }
        }
    }

    if (!run.expired) {
        gdal::expire_entries(run.cache, false);
        run.expired = true;
    }
    // Written under a temporary name in the cache folder itself, so the finished file can be
    // renamed into place and a half-written one never carries the entry's name.
    const fs::path temp =
        run.cache / gdal::temp_name(hash, gdal::next_vector_counter(), ".tmp.fgb");
    std::vector<std::string> args = {"-f",   "FlatGeobuf",     "-skipfailures",
                                     "-nlt", std::string(nlt), "-dim",
                                     "XY",   "-lco",           "SPATIAL_INDEX=YES"};
    // A given crs overrides what the source says about itself. Without one, a source that has a
    // system is reprojected from it, and a source with none is copied with its coordinates as they
    // are.
    if (crs) {
        args.insert(args.end(), {"-s_srs", *crs, "-t_srs", "EPSG:4326"});
    } else if (has_crs) {
        args.insert(args.end(), {"-t_srs", "EPSG:4326"});
    }
    if (auto filter = gdal::family_filter(asked))
        args.insert(args.end(), {"-where", std::string(*filter)});
    // ogr2ogr takes the output before the source.
    args.insert(args.end(), {temp.string(), run.source.string(), layer});

    auto ran = gdal::run(run.program, std::move(args), gdal::kConvertSeconds, std::nullopt);
    if (!ran) {
        remove_quietly(temp);
        return ran.error();
    }
    if (ran->exit_code != 0) {
        remove_quietly(temp);
        return DataError::message("GDAL: " + ogr2ogr_summary(*ran));
    }

    // A zero exit status doesn't prove there is output: with -skipfailures, or a filter that
    // matches nothing, the file may be missing or hold no features, so it is opened to find out.
    const bool has_features = is_regular_cache_file(temp) && chunked_source_has_features(temp);
    // The key goes first and comes back last. If the steps between are cut short, the entry has no
    // key and counts as a miss, instead of pairing a key with the wrong data.
    remove_quietly(key_file);
    const bool unprojected = !crs && !has_crs;
    if (has_features) {
        remove_quietly(data_file);
        std::error_code ec;
        fs::rename(temp, data_file, ec);
        if (ec) {
            remove_quietly(temp);
            return DataError::io(ec);
        }
        // A marker left from an earlier run would win over the new data file on the next lookup.
        remove_quietly(empty_file);
        if (auto failed =
                write_entry_file(key_file, unprojected ? key + std::string(kUnprojectedMark) : key))
            return *std::move(failed);
        return std::optional<GdalConvertedFile>{GdalConvertedFile{data_file, unprojected}};
    }
    remove_quietly(temp);
    // The marker is in place before the key that makes it count. The key is written without the
    // mark, as an empty result has no coordinates to describe.
    if (auto failed = write_entry_file(empty_file, "")) return *std::move(failed);
    remove_quietly(data_file);
    if (auto failed = write_entry_file(key_file, key)) return *std::move(failed);
    return std::optional<GdalConvertedFile>{};
}

}  // namespace

// ---- the bridge ----

base::Outcome<std::vector<GdalLayerInfo>, DataError> GdalVectorBridge::list_layers(
    const fs::path& path) {
    const auto program = gdal::find("ogrinfo");
    if (!program) return missing_programs();
    auto source = gdal::checked_source(path);
    if (!source) return source.error();

    // The same answer picks the options here and the reader below; the two must agree.
    const bool json = gdal::lists_json(*program);
    std::vector<std::string> args;
    if (json)
        args = {"-json", "-ro", "-so", "-nomd"};
    else
        args.assign(std::begin(kSummaryOptions), std::end(kSummaryOptions));
    args.push_back(source->string());
    auto run = gdal::run(*program, std::move(args), gdal::kInfoSeconds, std::nullopt);
    if (!run) return run.error();
    if (run->exit_code != 0) {
        const std::string err = base::text::decode_lossy(base::text::as_chars(run->err));
        const std::string_view said = base::text::trim(err);
        return DataError::message("GDAL: " + (said.empty()
                                                  ? gdal::quiet_failure(*run, "ogrinfo")
                                                  : gdal::capped_error_text(std::string(said))));
    }
    // The summary reader has no error to give: text it doesn't recognise yields an empty list. The
    // JSON reader below fails on text it can't parse.
    if (!json) return gdal::read_ogrinfo_summary(base::text::as_chars(run->out));
    auto layers = gdal::read_ogrinfo_layers(base::text::as_chars(run->out));
    if (!layers)
        return DataError::message("GDAL: unreadable ogrinfo output (" + layers.error() + ")");
    return *std::move(layers);
}

base::Outcome<std::vector<std::string>, DataError> GdalVectorBridge::layer_names(
    const fs::path& path) {
    // Layers with a count of zero are named too; leaving them out is done in open_all.
    auto layers = list_layers(path);
    if (!layers) return layers.error();
    std::vector<std::string> names;
    names.reserve(layers->size());
    for (auto& l : *layers) names.push_back(std::move(l.name));
    return names;
}

base::Outcome<std::optional<GdalConvertedFile>, DataError> GdalVectorBridge::convert_layer(
    const fs::path& cache, const fs::path& path, const std::string& layer,
    std::uint8_t asked_family, std::uint8_t layer_family, const std::optional<std::string>& crs,
    bool has_crs) {
    // The layer name and crs are checked before prepare_source, whose fingerprint can be costly.
    if (auto refused = layer_refusal(layer)) return *std::move(refused);
    if (crs) {
        if (auto refusal = gdal::crs_refusal(*crs)) return DataError::message(*std::move(refusal));
    }
    auto prepared = prepare_source(cache, path);
    if (!prepared) return prepared.error();
    return convert_prepared(*prepared, layer, asked_family, layer_family, crs, has_crs);
}

base::Outcome<std::optional<GdalConvertedFile>, DataError> GdalVectorBridge::open_layer(
    const fs::path& path, const std::string& layer, std::uint8_t family,
    const std::optional<std::string>& crs) {
    auto cache = gdal::cache_dir();
    if (!cache) return cache.error();
    // Checked ahead of the listing, so a bad code is refused without running a program.
    if (crs) {
        if (auto refusal = gdal::crs_refusal(*crs)) return DataError::message(*std::move(refusal));
    }
    auto layers = list_layers(path);
    if (!layers) return layers.error();
    // A layer the listing no longer shows is still tried under its stored
    // name; ogr2ogr reports it when it is gone.
    if (const GdalLayerInfo* found = find_layer(*layers, layer))
        return convert_layer(*cache, path, found->name, family, found->family, crs, found->has_crs);
    // With no listing to go by, the source is taken to have a system, so reprojection is asked
    // for, and the output type rests on the stored family alone.
    return convert_layer(*cache, path, layer, family, kFamilyNone, crs, true);
}

base::Outcome<GdalVectorResult, DataError> GdalVectorBridge::open_all(
    const fs::path& path, const std::optional<std::string>& layer,
    const std::optional<std::string>& crs) {
    auto cache = gdal::cache_dir();
    if (!cache) return cache.error();
    if (crs) {
        if (auto refusal = gdal::crs_refusal(*crs)) return DataError::message(*std::move(refusal));
    }
    if (!gdal::vector_programs_found()) return missing_programs();
    auto listed = list_layers(path);
    if (!listed) return listed.error();

    // These point into `listed`, which must stay unchanged until the loop below is done.
    std::vector<const GdalLayerInfo*> chosen;
    for (const auto& l : *listed) {
        // A named request takes every layer equal to the name with ASCII case ignored, even one
        // counted as empty. Otherwise a count of zero keeps a layer out, while an unknown count
        // differs from zero and lets it in.
        const bool take =
            layer ? base::text::eq_ignore_ascii_case(l.name, *layer) : l.feature_count != 0;
        if (take) chosen.push_back(&l);
    }
    if (chosen.empty())
        return DataError::message(layer ? "no layer '" + base::text::quoted_prefix(*layer) + "'"
                                        : std::string("no layers with features"));

    // Prepared once for all layers, so the fingerprint is computed once and old entries are
    // expired at most once.
    auto prepared = prepare_source(*cache, path);
    if (!prepared) return prepared.error();

    GdalVectorResult result;
    std::optional<DataError> remembered;
    for (const GdalLayerInfo* info : chosen) {
        // A layer with no single family is converted up to three times, once per family, as each
        // output file holds one family. A mixed layer "parcels" can give "parcels (points)" and
        // "parcels (polygons)".
        std::vector<std::uint8_t> asks;
        if (info->family == kFamilyNone)
            asks = {geom::kFamilyPoints, geom::kFamilyLines, geom::kFamilyPolygons};
        else
            asks = {kFamilyNone};
        const std::size_t before = result.layers.size();
        std::optional<DataError> first_error;
        for (std::uint8_t asked : asks) {
            auto converted =
                convert_prepared(*prepared, info->name, asked, info->family, crs, info->has_crs);
            if (!converted) {
                if (!first_error) first_error = converted.error();
                continue;
            }
            // No features of this family is a normal result for a mixed layer, not a failure.
            if (!*converted) continue;
            GdalVectorLayer out;
            out.path = (*converted)->path;
            const auto family = gdal::family_name(asked);
            out.title = family ? info->name + " (" + *family + ")" : info->name;
            out.layer = info->name;
            out.unprojected = (*converted)->unprojected;
            // The family asked for, not the listed one: open_layer is given it back later and must
            // build the same cache key from it.
            out.family = asked;
            result.layers.push_back(std::move(out));
        }
        // A layer earns a warning when none of its families came out and at least one failed; the
        // first failure is the one reported.
        if (result.layers.size() == before && first_error) {
            result.warnings.push_back(info->name + ": " + first_error->to_text());
            remembered = std::move(first_error);
        }
    }
    // With nothing converted the call fails, giving the error of the last layer that failed, or
    // the no-features error when each conversion ran but came out empty.
    if (result.layers.empty()) return remembered ? *std::move(remembered) : no_features_error();
    return result;
}

}  // namespace orvella::data
