/*
 * Turns a raster GDAL can read into a GeoTIFF in a cache folder by running gdalinfo and then
 * gdal_translate or gdalwarp. A request passes the CRS and source checks and becomes a key text
 * whose hash names a GeoTIFF and a key file, and a matching pair is returned at once. Otherwise
 * the file's subdatasets are listed, the chosen one is probed for bounds and coordinate system,
 * and the result is converted under a temporary name. The GeoTIFF must be in place before its key
 * file is written, since the key file is what makes an entry count. JPEG 2000 bytes take the same
 * path through a private folder.
 */
#include "data/external/gdal_raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/external/gdal.hpp"
#include "data/external/gdal_internal.hpp"

namespace orvella::data {

namespace fs = std::filesystem;

namespace {

// Between the key text and the stored conversion in a raster key file.
constexpr std::string_view kKeySeparator{
    "\n\x01"
    "found\n",
    8};
// A key file is a key text and a short JSON object; anything larger is not one.
constexpr std::uint64_t kMaxKeyFileBytes = 4u << 20;
// gdalinfo lists at most this many subdatasets.
constexpr int kMaxSubdatasets = 256;

DataError gdal_failure(const RunOutput& output) {
    return DataError::message("GDAL: " + gdal::failure_summary(output.err, "GDAL failed"));
}

DataError unreadable_output(const std::string& reason) {
    return DataError::message("GDAL: unreadable gdalinfo output (" + reason + ")");
}

// n of a "SUBDATASET_{n}_NAME" key, 1 to 256 written without leading zeros.
std::optional<std::size_t> subdataset_slot(std::string_view key) {
    constexpr std::string_view kHead = "SUBDATASET_", kTail = "_NAME";
    // The length test matters because head and tail can share the underscore: "SUBDATASET_NAME"
    // passes both tests with 15 characters, fewer than the 16 of head and tail together, and the
    // subtraction below would wrap around. It also leaves at least one character for
    // `digits.front()`.
    if (!key.starts_with(kHead) || !key.ends_with(kTail) ||
        key.size() <= kHead.size() + kTail.size())
        return std::nullopt;
    const std::string_view digits =
        key.substr(kHead.size(), key.size() - kHead.size() - kTail.size());
    // Three digits at most keep `std::stoul` far from overflow, and refusing a leading zero rules
    // out 0 itself, so `n - 1` is a valid index for the caller.
    if (digits.size() > 3 || digits.front() == '0' || !base::text::all_ascii_digits(digits))
        return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(std::stoul(std::string(digits)));
    // Three digits still reach 999. This bound keeps the slot list in `subdataset_names` to 256
    // entries whatever number a key carries.
    if (n > static_cast<std::size_t>(kMaxSubdatasets)) return std::nullopt;
    return n;
}

// Writes the members `cached_entry` reads back, so the two must change together. The path is left
// out because it follows from the hash; a missing subdataset is written as null, which reads back
// as none.
std::string conversion_json(const GdalConversion& c) {
    nlohmann::ordered_json j;
    j["subdataset"] =
        c.subdataset ? nlohmann::ordered_json(*c.subdataset) : nlohmann::ordered_json(nullptr);
    j["others"] = c.others;
    j["assumedLonLat"] = c.assumed_lonlat;
    return j.dump();
}

// The stored conversion of an entry whose key file holds exactly `key`, the
// separator and readable JSON, and whose GeoTIFF is there and not empty.
std::optional<GdalConversion> cached_entry(const fs::path& tif, const fs::path& key_file,
                                           std::string_view key) {
    // The cap grows with the key, so a long key text takes nothing from the 4 MiB allowed for the
    // JSON.
    auto stored = read_cache_file(key_file, key.size() + kKeySeparator.size() + kMaxKeyFileBytes);
    if (!stored) return std::nullopt;
    const std::string_view text(*stored);
    // The file name holds only a hash, and two keys may share one, so the whole key text is
    // compared. The separator must follow directly, or a key that is merely the beginning of a
    // longer stored one would match. A file that ends early gives a shorter piece here and fails
    // the comparison.
    if (!text.starts_with(key) ||
        text.substr(key.size()).substr(0, kKeySeparator.size()) != kKeySeparator) {
        return std::nullopt;
    }
    auto json = base::json::parse(text.substr(key.size() + kKeySeparator.size()));
    if (!json) return std::nullopt;
    if (!is_nonempty_cache_file(tif)) return std::nullopt;
    GdalConversion c;
    c.path = tif;
    // A member that is absent or of another kind leaves the default in place, so reading never
    // fails on a single odd member.
    if (json->is_object()) {
        auto sub = json->find("subdataset");
        if (sub != json->end() && sub->is_string()) c.subdataset = sub->get<std::string>();
        auto others = json->find("others");
        if (others != json->end() && others->is_array()) {
            for (const auto& item : *others)
                if (item.is_string()) c.others.push_back(item.get<std::string>());
        }
        auto assumed = json->find("assumedLonLat");
        if (assumed != json->end() && assumed->is_boolean())
            c.assumed_lonlat = assumed->get<bool>();
    }
    return c;
}

// A subdataset name as GDAL lists it begins with its driver's prefix
// ("NETCDF:", "HDF5:", "HDF4_SDS:") and names no virtual file system: a name
// that does not, whatever the file says, never reaches GDAL's command line.
bool plain_subdataset_name(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    // Only letters, digits and underscores may stand before the first colon, which also keeps out
    // names starting with '-' or '/'.
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = name[i];
        if (!base::text::is_ascii_letter(c) && !base::text::is_ascii_digit(c) && c != '_')
            return false;
    }
    // Each slash is tried, not just the first, since the path may sit inside quotes:
    // NETCDF:"/vsizip/a.nc":t is refused at the slash after the quote. A plain folder whose name
    // starts with "vsi" is refused as well.
    for (std::size_t at = name.find('/'); at != std::string_view::npos;
         at = name.find('/', at + 1)) {
        if (base::text::starts_with_ignore_case(name.substr(at), "/vsi")) return false;
    }
    return true;
}

// Judges by the numbers alone, with a little room for cells centred on the outer edge: 2.5 degree
// cells centred on a pole reach 91.25, within the limit of 92. An easting such as 500000 fails,
// and so does a NaN or an empty extent, because each comparison must hold.
bool looks_lonlat(const GdalInfo::Bounds& b) {
    return b.xmin < b.xmax && b.ymin < b.ymax && b.xmax <= 361 && b.ymax <= 92 && b.xmin >= -181 &&
           b.ymin >= -92;
}

// The size of the input plus three times the limit, worked out in 128 bits so that neither step
// can overflow: 10 bytes with a limit of 100 give 310. A sum beyond 64 bits becomes the largest
// 64-bit value instead of wrapping to a small budget.
std::uint64_t saturating_budget(std::uint64_t bytes, std::uint64_t limit) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const unsigned __int128 sum =
        static_cast<unsigned __int128>(bytes) + static_cast<unsigned __int128>(limit) * 3;
    return sum > kMax ? kMax : static_cast<std::uint64_t>(sum);
}

}  // namespace

namespace gdal {

// Returns none when the text is accepted and the error otherwise. The forms are tried in turn:
// WKT, a PROJ string, an OGC URN, then authority and code. Text that fits none of them is refused,
// so a new form has to be let in here explicitly.
std::optional<DataError> check_raster_crs(std::string_view crs) {
    const auto refused = [&] {
        return DataError::message("crs '" + std::string(crs) +
                                  "': give an EPSG code (EPSG:32633), a PROJ string or WKT");
    };
    // Runs on the untrimmed text, so a control character at either end is refused rather than
    // trimmed away.
    for (std::size_t i = 0; i < crs.size();) {
        const auto d = base::text::decode_one(crs.substr(i));
        if (d.valid && base::text::is_control(d.cp)) return refused();
        i += d.len;
    }
    const std::string_view text = base::text::trim(crs);
    if (text.empty()) return refused();
    const std::string upper = base::text::ascii_uppercase(text);

    static constexpr std::string_view kWktKeywords[] = {
        "PROJCS",   "GEOGCS",      "PROJCRS",  "GEOGCRS", "GEODCRS",
        "COMPD_CS", "COMPOUNDCRS", "LOCAL_CS", "ENGCRS",  "BOUNDCRS"};
    for (auto kw : kWktKeywords) {
        // Both the keyword at the start and a '[' somewhere are needed. A bare "PROJCS" goes on to
        // the other forms and is refused at the end, as it has no colon.
        if (!std::string_view(upper).starts_with(kw) || text.find('[') == std::string_view::npos)
            continue;
        // WKT can name files for PROJ to open: a PROJ string with grids in
        // EXTENSION["PROJ4", ...], grid files in PARAMETERFILE[...]. Neither
        // is needed to say where a raster lies; the words are refused
        // wherever they stand (brackets may be round, spaces may follow).
        if (upper.find("EXTENSION") != std::string::npos ||
            upper.find("PARAMETERFILE") != std::string::npos)
            return refused();
        return std::nullopt;
    }

    // True when the text holds only ASCII letters, digits and the characters in `extra`. None of
    // the sets passed below contains a slash, backslash or quote, so a path with folders in it
    // can't get through these forms.
    const auto all_of = [&](std::string_view extra) {
        for (char c : text)
            if (!base::text::is_ascii_letter(c) && !base::text::is_ascii_digit(c) &&
                extra.find(c) == std::string_view::npos)
                return false;
        return true;
    };

    if (text.starts_with("+proj=") && all_of(" +=_.,-")) {
        bool bad = false;
        std::size_t start = 0;
        // Cuts the string at every '+' and checks each piece as key and value: "+proj=utm
        // +zone=33" gives an empty piece, "proj=utm " and "zone=33", and trimming drops the space.
        // A piece without '=' has an empty value. The `<=` lets a trailing '+' end in one last
        // empty piece.
        while (start <= text.size() && !bad) {
            const std::size_t plus = text.find('+', start);
            const std::string_view piece =
                text.substr(start, plus == text.npos ? text.npos : plus - start);
            const std::size_t eq = piece.find('=');
            const std::string_view key = piece.substr(0, eq);
            const std::string_view value =
                eq == piece.npos ? std::string_view() : piece.substr(eq + 1);
            bad = crs::is_forbidden_parameter(base::text::trim(key), base::text::trim(value));
            if (plus == text.npos) break;
            start = plus + 1;
        }
        // A string with a forbidden parameter falls through to the later forms. It can't match
        // them, as it starts with "+proj=" and holds no colon, so it ends in the refusal.
        if (!bad) return std::nullopt;
    }

    if (std::string_view(upper).starts_with("URN:OGC:DEF:CRS:") && all_of("-.:_"))
        return std::nullopt;

    // The authority is compared in upper case while the code keeps its own spelling, so
    // "epsg:32633" is accepted. "EPSG:" fails for its empty code, and a second colon or a '+' in
    // the code fails the character test.
    const std::size_t colon = upper.find(':');
    if (colon != std::string::npos) {
        const std::string_view authority = std::string_view(upper).substr(0, colon);
        const std::string_view code = text.substr(colon + 1);
        const bool known =
            authority == "OGC" || authority == "EPSG" || authority == "ESRI" || authority == "IGNF";
        bool plain = !code.empty();
        for (char c : code)
            if (!base::text::is_ascii_letter(c) && !base::text::is_ascii_digit(c) && c != '.')
                plain = false;
        if (known && plain) return std::nullopt;
    }
    return refused();
}

// The text between the first two quotes, or between the first two colons when there are no quotes:
// NETCDF:"/data/a.nc":t gives /data/a.nc. Quotes come first because a quoted path may itself
// contain colons. None when the mark doesn't occur twice.
std::optional<std::string> subdataset_file(std::string_view name) {
    const char mark = name.find('"') != std::string_view::npos ? '"' : ':';
    const std::size_t first = name.find(mark);
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = name.find(mark, first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return std::string(name.substr(first + 1, second - first - 1));
}

// Canonical paths see through symbolic links and "..", but need both files to exist. If either
// can't be resolved, the paths are compared as text with backslashes read as slashes.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a, ea);
    const fs::path cb = fs::canonical(b, eb);
    if (!ea && !eb) return ca == cb;
    auto slashes = [](std::string s) {
        for (char& c : s)
            if (c == '\\') c = '/';
        return s;
    };
    return slashes(a.string()) == slashes(b.string());
}

// What follows the last colon, without surrounding quotes: NETCDF:"/data/a.nc":t2m gives t2m. A
// name without a colon is kept whole.
std::string subdataset_short_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    std::string_view part = colon == std::string_view::npos ? name : name.substr(colon + 1);
    while (!part.empty() && part.front() == '"') part.remove_prefix(1);
    while (!part.empty() && part.back() == '"') part.remove_suffix(1);
    return std::string(part);
}

// A full name must match exactly, a short name in any ASCII case. The first match wins, so where
// several subdatasets share a short name, only the full name reaches the later ones.
std::optional<std::size_t> find_subdataset(std::span<const std::string> names,
                                           std::string_view request) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == request ||
            base::text::eq_ignore_ascii_case(subdataset_short_name(names[i]), request))
            return i;
    }
    return std::nullopt;
}

std::vector<std::string> subdataset_short_names(std::span<const std::string> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(subdataset_short_name(name));
    return out;
}

DataError no_subdataset_error(std::span<const std::string> names, std::string_view request) {
    std::string text = "no subdataset '" + std::string(request) + "' (it has: ";
    const std::vector<std::string> short_names = subdataset_short_names(names);
    for (std::size_t i = 0; i < short_names.size(); ++i) {
        if (i) text += ", ";
        text += short_names[i];
    }
    text += ")";
    return DataError::message(std::move(text));
}

// Compares full names but returns short ones, so another subdataset with the same short name as
// the chosen one stays in the list.
std::vector<std::string> other_subdatasets(std::span<const std::string> names,
                                           const std::optional<std::string>& chosen) {
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (chosen && name == *chosen) continue;
        out.push_back(subdataset_short_name(name));
    }
    return out;
}

base::Result<std::vector<std::string>> subdataset_names(std::string_view json_text) {
    // metadata.SUBDATASETS.SUBDATASET_{n}_NAME for n from 1; everything else
    // is read over. A repeated member keeps its last value.
    std::vector<std::optional<std::string>> slots;
    JsonWalk walk(json_text);
    auto read = walk.object([&](const std::string& key) -> base::Result<void> {
        if (key != "metadata") return walk.skip();
        // Dropping the slots here, before the domains are walked, means a later "metadata"
        // replaces an earlier one even when it has no SUBDATASETS of its own.
        slots.clear();
        return walk.object([&](const std::string& domain) -> base::Result<void> {
            if (domain != "SUBDATASETS") return walk.skip();
            slots.clear();
            return walk.object([&](const std::string& item) -> base::Result<void> {
                const auto n = subdataset_slot(item);
                if (!n) return walk.skip();
                auto name = walk.string();
                if (!name) return base::fail(std::move(name.error()));
                // Keys may come in any order: SUBDATASET_3_NAME first makes three slots, with the
                // first two empty until their names arrive. The list never shrinks here, so names
                // already read are kept.
                if (slots.size() < *n) slots.resize(*n);
                slots[*n - 1] = std::move(*name);
                return {};
            });
        });
    });
    if (!read) return base::fail(std::move(read.error()));
    if (auto end = walk.finish(); !end) return base::fail(std::move(end.error()));
    std::vector<std::string> names;
    for (auto& slot : slots) {
        // Stops at the first gap, so names 1, 2 and 4 give two entries. A name that wasn't a
        // string leaves an empty slot and counts as a gap.
        if (!slot) break;
        names.push_back(std::move(*slot));
    }
    return names;
}

base::Result<GdalInfo> read_gdal_info(std::string_view json_text) {
    GdalInfo info;
    std::optional<std::pair<double, double>> ul, lr;
    JsonWalk walk(json_text);
    // The first two numbers of a list ([x, y] or a transform's origin and
    // pixel width).
    const auto two_numbers = [&](std::optional<double>& first, std::optional<double>& second) {
        // Cleared first, so a list with fewer than two entries, or a value that isn't a list,
        // leaves the missing numbers empty.
        first.reset();
        second.reset();
        return walk.array([&](std::size_t i) -> base::Result<void> {
            // Later entries still have to be read over, because the walk expects the reader to
            // stand after each element.
            if (i > 1) return walk.skip();
            auto n = walk.number();
            if (!n) return base::fail(std::move(n.error()));
            (i == 0 ? first : second) =
                *n ? std::optional<double>((*n)->as_double()) : std::nullopt;
            return {};
        });
    };
    const auto point = [&](std::optional<std::pair<double, double>>& out) -> base::Result<void> {
        std::optional<double> x, y;
        auto r = two_numbers(x, y);
        // Set after the list is read and before an error is passed on. A corner counts only when
        // both of its numbers were found.
        out = x && y ? std::optional<std::pair<double, double>>(std::pair{*x, *y}) : std::nullopt;
        return r;
    };
    auto read = walk.object([&](const std::string& key) -> base::Result<void> {
        if (key == "cornerCoordinates") {
            ul.reset();
            lr.reset();
            return walk.object([&](const std::string& corner) -> base::Result<void> {
                if (corner == "upperLeft") return point(ul);
                if (corner == "lowerRight") return point(lr);
                return walk.skip();
            });
        }
        if (key == "geoTransform") {
            std::optional<double> origin, width;
            auto r = two_numbers(origin, width);
            // The sign of the width only tells direction, and `convert_into` needs its size. A
            // width that isn't finite is dropped rather than passed on to the comparisons there.
            info.pixel_width = width && std::isfinite(*width)
                                   ? std::optional<double>(std::fabs(*width))
                                   : std::nullopt;
            return r;
        }
        if (key == "coordinateSystem") {
            info.has_crs = false;
            info.geographic = false;
            return walk.object([&](const std::string& member) -> base::Result<void> {
                if (member != "wkt") return walk.skip();
                auto wkt = walk.string();
                if (!wkt) return base::fail(std::move(wkt.error()));
                const std::string_view trimmed =
                    *wkt ? base::text::trim(**wkt) : std::string_view();
                info.has_crs = !trimmed.empty();
                // Only the outermost keyword is looked at, in its WKT 2 or WKT 1 spelling, so a
                // compound system that contains a geographic one reads as not geographic.
                info.geographic = trimmed.starts_with("GEOGCRS") || trimmed.starts_with("GEOGCS");
                return {};
            });
        }
        return walk.skip();
    });
    if (!read) return base::fail(std::move(read.error()));
    if (auto end = walk.finish(); !end) return base::fail(std::move(end.error()));
    // Bounds need both corners. Taking the smaller and larger of each coordinate puts them in
    // order for rasters stored south up too: corners at y 40 and y 60 give ymin 40 and ymax 60
    // whichever is called upper.
    if (ul && lr) {
        info.bounds =
            GdalInfo::Bounds{std::min(ul->first, lr->first), std::min(ul->second, lr->second),
                             std::max(ul->first, lr->first), std::max(ul->second, lr->second)};
    }
    return info;
}

}  // namespace gdal

base::Outcome<GdalConversion, DataError> GdalRasterBridge::convert_cached(
    const fs::path& path, const std::optional<std::string>& subdataset,
    const std::optional<std::string>& crs) {
    auto folder = gdal::cache_dir();
    if (!folder) return folder.error();
    return convert(*folder, path, subdataset, crs, std::nullopt);
}

base::Outcome<GdalInfo, DataError> GdalRasterBridge::probe(
    const std::string& source_text, const std::optional<RunWorkspace>& workspace) {
    // Only what `convert` hands over reaches gdalinfo: an absolute path or a
    // subdataset name as the file lists them, never an option or /vsi text.
    const bool option_like =
        source_text.starts_with('-') || base::text::starts_with_ignore_case(source_text, "/vsi");
    if (option_like || !(source_text.starts_with('/') || plain_subdataset_name(source_text))) {
        return DataError::message("'" + source_text + "' isn't a file or subdataset GDAL may read");
    }
    auto info = gdal::find("gdalinfo");
    if (!info) return DataError::unsupported_file_type(gdal::kRasterMissing);
    // "-nomd" leaves the metadata out, as `read_gdal_info` uses none of it. The listing in
    // `convert_into` must not have this option, because the subdataset names are in the metadata.
    auto run = gdal::run(*info, {"-json", "-nogcp", "-nomd", "-norat", "-noct", source_text},
                         gdal::kInfoSeconds, workspace);
    if (!run) return run.error();
    if (run->exit_code != 0) return gdal_failure(*run);
    auto read = gdal::read_gdal_info(base::text::as_chars(run->out));
    if (!read) return unreadable_output(read.error());
    return *read;
}

base::Outcome<GdalConversion, DataError> GdalRasterBridge::convert(
    const fs::path& output_folder, const fs::path& source,
    const std::optional<std::string>& subdataset, const std::optional<std::string>& crs,
    const std::optional<RunWorkspace>& workspace) {
    return convert_into(output_folder, source, subdataset, crs, workspace, true);
}

base::Outcome<GdalConversion, DataError> GdalRasterBridge::convert_into(
    const fs::path& output_folder, const fs::path& source,
    const std::optional<std::string>& subdataset, const std::optional<std::string>& crs,
    const std::optional<RunWorkspace>& workspace, bool expire) {
    // Checked before anything else, since the text later becomes part of the key and an argument
    // for GDAL.
    if (crs) {
        if (auto refused = gdal::check_raster_crs(*crs)) return *refused;
    }
    auto checked = gdal::checked_source(source);
    if (!checked) return checked.error();
    const fs::path absolute = *checked;
    std::optional<std::string> request;
    if (subdataset) {
        // A blank request counts as none, so it shares a cache entry with a call that names no
        // subdataset.
        const std::string_view trimmed = base::text::trim(*subdataset);
        if (!trimmed.empty()) request = std::string(trimmed);
    }

    if (auto failed = prepare_cache_folder(output_folder)) return *failed;
    auto fingerprint = source_fingerprint(absolute);
    if (!fingerprint) return fingerprint.error();
    // The source's fingerprint is part of the key, so when it changes the key changes too, and the
    // entry made from the earlier contents no longer matches.
    const std::string key = gdal::raster_key_text(absolute, request, crs, *fingerprint);
    const std::string hash = fnv1a_hex(key);
    const fs::path tif = output_folder / (hash + ".tif");
    const fs::path key_file = output_folder / (hash + ".rkey");
    // A hit returns before any program is looked for, so a raster converted earlier opens even
    // when GDAL isn't installed.
    if (auto hit = cached_entry(tif, key_file, key)) {
        touch_file(tif);
        touch_file(key_file);
        return std::move(*hit);
    }

    auto translate = gdal::find("gdal_translate");
    if (!translate) return DataError::unsupported_file_type(gdal::kRasterMissing);
    auto gdalinfo = gdal::find("gdalinfo");
    if (!gdalinfo) return DataError::unsupported_file_type(gdal::kRasterMissing);
    // Placed after the cache check and the search for programs, so neither a hit nor a missing
    // GDAL costs any stored entries.
    if (expire) gdal::expire_entries(output_folder, true);

    // Which subdatasets the file has.
    auto listing = gdal::run(*gdalinfo, {"-json", "-nogcp", "-norat", "-noct", absolute.string()},
                             gdal::kInfoSeconds, workspace);
    if (!listing) return listing.error();
    if (listing->exit_code != 0) return gdal_failure(*listing);
    auto names = gdal::subdataset_names(base::text::as_chars(listing->out));
    if (!names) return unreadable_output(names.error());

    GdalConversion result;
    std::string source_text = absolute.string();
    // Without a request the first subdataset is taken, and the others are reported in the result.
    // A file that lists none is converted as a whole, and then a request is an error.
    if (!names->empty()) {
        std::size_t chosen = 0;
        if (request) {
            auto found = gdal::find_subdataset(*names, *request);
            if (!found) return gdal::no_subdataset_error(*names, *request);
            chosen = *found;
        }
        const std::string& name = (*names)[chosen];
        const auto inner = gdal::subdataset_file(name);
        // The name comes from the file's own listing and GDAL opens whatever path it holds, so the
        // path inside must lead back to the checked source.
        if (!plain_subdataset_name(name) || !inner || !gdal::same_file(*inner, absolute)) {
            return DataError::message("subdataset '" + name + "' isn't in this file");
        }
        source_text = name;
        result.subdataset = gdal::subdataset_short_name(name);
        result.others = gdal::other_subdatasets(*names, name);
    } else if (request) {
        return DataError::message("no subdataset '" + *request + "': the file is one raster");
    }

    // Asks about the chosen subdataset itself, as the first listing described the file that
    // contains it.
    auto info = probe(source_text, workspace);
    if (!info) return info.error();
    if (!info->bounds)
        return DataError::message(
            "the raster isn't georeferenced: GDAL finds no coordinates for its cells");
    const GdalInfo::Bounds& b = *info->bounds;

    std::optional<std::string> assign;
    // A system given by the caller wins over the one in the file. Only when there is neither are
    // the bounds used to guess, and the guess is recorded so that it can be reported and cached.
    if (crs) {
        assign = *crs;
    } else if (!info->has_crs) {
        if (!looks_lonlat(b)) {
            return DataError::message(
                "the raster doesn't say its coordinate system: give it (\"crs\", such as "
                "EPSG:32633)");
        }
        assign = "EPSG:4326";
        result.assumed_lonlat = true;
    }

    // A longitude/latitude raster running from 0 to 360 is re-wrapped into
    // -180 to 180 (half a pixel, or up to 10 degrees, of slack on the left).
    bool rewrap = false;
    if (info->geographic || result.assumed_lonlat ||
        (crs && base::text::eq_ignore_ascii_case(*crs, "EPSG:4326"))) {
        // The left edge may lie one pixel west of 0, but at least 1 and at most 10 degrees. A grid
        // of 2.5 degree cells from -1.25 to 358.75 has a limit of -2.5 and spans 360, so it is
        // re-wrapped. One from -180 to 180 fails on its left edge, and one from 0 to 200 on its
        // span.
        const double m = std::max(info->pixel_width.value_or(0.0), 1.0);
        const double t = m > 10 ? -10.0 : -m;
        rewrap = b.xmin >= t && b.xmax - b.xmin >= 300 && b.xmax > 180.5;
    }

    // In the output folder itself, so the final rename stays within one file system. The counter
    // keeps conversions of the same key in this process from writing to the same file.
    const fs::path temp =
        output_folder / gdal::temp_name(hash, gdal::next_raster_counter(), ".tmp.tif");
    // Options both programs understand, so the choice between them can wait. The two branches
    // below add their own, and the source and target must come last.
    std::vector<std::string> args = {
        "-q",  "-of",           "COG", "-co", "COMPRESS=DEFLATE", "-co", "BIGTIFF=IF_SAFER",
        "-co", "OVERVIEWS=AUTO"};
    fs::path program = *translate;
    if (rewrap) {
        // Looked for only when needed, so other rasters convert without gdalwarp.
        auto warp = gdal::find("gdalwarp");
        if (!warp) return DataError::unsupported_file_type(gdal::kRasterMissing);
        program = *warp;
        // The fixed extent makes the output cover the whole globe, even where the source stops
        // short of the poles, and CENTER_LONG 0 asks for longitudes wrapped around 0.
        for (const char* a : {"-t_srs", "EPSG:4326", "-te", "-180", "-90", "180", "90", "--config",
                              "CENTER_LONG", "0"})
            args.emplace_back(a);
        if (assign) {
            // gdalwarp needs the system as that of its source, to reproject from it. In the branch
            // below, -a_srs only labels the output and leaves the cells where they are.
            args.emplace_back("-s_srs");
            args.push_back(*assign);
        }
    } else if (assign) {
        args.emplace_back("-a_srs");
        args.push_back(*assign);
    }
    args.push_back(source_text);
    args.push_back(temp.string());

    // The error code is dropped on purpose: a failed removal must not hide the error that led
    // here.
    const auto discard_temp = [&] {
        std::error_code ec;
        fs::remove(temp, ec);
    };
    auto converted = gdal::run(program, std::move(args), gdal::kConvertSeconds, workspace);
    if (!converted) {
        discard_temp();
        return converted.error();
    }
    // A zero exit code isn't enough; without a regular file at the temporary path there is nothing
    // to put in place.
    if (converted->exit_code != 0 || !is_regular_cache_file(temp)) {
        discard_temp();
        return gdal_failure(*converted);
    }

    // The key file goes last: an interrupted placing leaves no key, and the
    // next use converts again.
    std::error_code ec;
    // The old key goes before the old GeoTIFF, so `cached_entry` never finds an old key beside a
    // new raster. Errors from the two removals are ignored, as the rename below decides whether
    // placing worked.
    fs::remove(key_file, ec);
    fs::remove(tif, ec);
    ec.clear();
    fs::rename(temp, tif, ec);
    if (ec) {
        discard_temp();
        return DataError::io(ec);
    }
    // Must be exactly the key, the separator and the JSON, with nothing between, as `cached_entry`
    // compares by position.
    std::string stored = key;
    stored += kKeySeparator;
    stored += conversion_json(result);
    if (auto written = base::write_atomic(key_file, stored); !written)
        return DataError::io(written.error());
    result.path = tif;
    return result;
}

// Returns the GeoTIFF's bytes and whether longitude/latitude had to be assumed. The format is told
// by the first bytes alone, and `limit` caps the result that is read back as well as feeding the
// workspace budget.
base::Outcome<std::pair<std::string, bool>, DataError> GdalRasterBridge::convert_jpeg2000(
    std::span<const std::uint8_t> bytes, const std::optional<std::string>& crs,
    std::uint64_t limit) {
    static constexpr std::uint8_t kBox[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                            0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static constexpr std::uint8_t kCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};
    std::string_view extension;
    // The size is tested first because `std::equal` reads as many bytes as the signature holds,
    // and the input may be shorter or empty.
    if (bytes.size() >= sizeof kBox &&
        std::equal(std::begin(kBox), std::end(kBox), bytes.begin())) {
        extension = "jp2";
    } else if (bytes.size() >= sizeof kCodestream &&
               std::equal(std::begin(kCodestream), std::end(kCodestream), bytes.begin())) {
        extension = "j2k";
    } else {
        return DataError::message("not a JPEG 2000 file (its contents don't start as one)");
    }

    // A folder only this user may enter, made with a name nobody could
    // have prepared in advance.
    std::error_code ec;
    fs::path system_temp = fs::temp_directory_path(ec);
    if (ec || system_temp.empty()) system_temp = "/tmp";
    auto made = PrivateFolder::make(system_temp, "orvella-gdal-");
    if (!made) return made.error();
    // Must stay in scope until the result has been read back, as both the input and the converted
    // file lie inside this folder.
    const PrivateFolder folder = *std::move(made);

    const fs::path input = folder.path() / ("download." + std::string(extension));
    const std::string_view data = base::text::as_chars(bytes);
    if (auto written = base::write_file(input, data); !written)
        return DataError::io(written.error());

    // A private folder holds nothing to expire.
    auto converted =
        convert_into(folder.path(), input, std::nullopt, crs,
                     RunWorkspace{folder.path(), saturating_budget(bytes.size(), limit)}, false);
    if (!converted) return converted.error();

    // None from the capped reader means larger than the limit.
    auto read = base::read_capped(converted->path, limit);
    // Two layers are checked: a failed read is an I/O error, while a read that worked may still
    // hold none.
    if (!read) return DataError::io(read.error());
    if (!*read) {
        // Whole mebibytes, rounded down: a limit of 268435456 bytes is shown as 256 MB.
        return DataError::message("converted to a GeoTIFF larger than " +
                                  std::to_string(limit / 1048576) +
                                  " MB, too large to open: save the file and add it with Add Data");
    }
    return std::pair{std::move(**read), converted->assumed_lonlat};
}

}  // namespace orvella::data
