/*
 * Checks sources, names cache entries, runs programs and condenses their errors for the GDAL
 * bridges. A source path is made absolute and tested first; that path, the options and the file's
 * size and time then form a key text. Cache names are a hash and an ending, and the same patterns
 * decide what expiry may delete. The JSON steps at the end read a listing strictly forward, each
 * looking at the next character before it decides what to consume.
 */
#include "data/external/gdal.hpp"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include "base/text.hpp"
#include "data/external/gdal_internal.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"

namespace orvella::data::gdal {

namespace fs = std::filesystem;

namespace {

// Both start at 0 in every process, so the numbers alone don't tell two processes' files apart.
// Relaxed order is enough for taking them: threads get different numbers, and no other data is
// published through the counters.
std::atomic<std::uint64_t> g_raster_counter{0};
std::atomic<std::uint64_t> g_vector_counter{0};

// The part after the first dot of a cache name, when the name starts with 16
// hexadecimal digits and that dot.
std::optional<std::string_view> after_hash(std::string_view name) {
    // The first dot must be at position 16, but later ones are allowed:
    // "0123456789abcdef.12340007.tmp.tif" gives "12340007.tmp.tif". A name that ends at the dot
    // gives an empty rest, which matches no ending.
    if (name.size() < 17 || name.find('.') != 16) return std::nullopt;
    for (std::size_t i = 0; i < 16; ++i)
        if (base::text::hex_digit(name[i]) < 0) return std::nullopt;
    return name.substr(17);
}

// A temporary name's part after the hash: the process id and counter (digits
// only), then the ending. Nothing else is the bridge's to delete.
bool is_temp_rest(std::string_view rest, std::string_view ending) {
    if (!rest.ends_with(ending)) return false;
    const std::string_view digits = rest.substr(0, rest.size() - ending.size());
    return !digits.empty() && base::text::all_ascii_digits(digits);
}

bool has_vsi_prefix(std::string_view text) {
    return base::text::starts_with_ignore_case(text, "/vsi");
}

}  // namespace

std::optional<fs::path> find(std::string_view program) {
    return find_program(kBinVariable, program);
}

bool vector_programs_found() {
    return find("ogr2ogr").has_value() && find("ogrinfo").has_value();
}

base::Outcome<fs::path, DataError> cache_dir() {
    auto folder = cache_folder(kCacheVariable, "gdal");
    if (!folder) return DataError::message(kNoCacheFolder);
    return *folder;
}

// A filter for deletion: a name it doesn't accept stays in the folder when entries expire. A new
// ending for cache files has to be added here too, or those files are never pruned.
bool is_raster_cache_file(std::string_view name) {
    const auto rest = after_hash(name);
    if (!rest) return false;
    return *rest == "tif" || *rest == "rkey" || is_temp_rest(*rest, ".tmp.tif");
}

bool is_vector_cache_file(std::string_view name) {
    const auto rest = after_hash(name);
    if (!rest) return false;
    return *rest == "fgb" || *rest == "key" || *rest == "empty" || is_temp_rest(*rest, ".tmp.fgb");
}

base::Outcome<fs::path, DataError> checked_source(const fs::path& path) {
    const std::string given = path.string();
    fs::path absolute = absolute_text(given);
    // GDAL takes "/vsi..." as a virtual file system (network, archives,
    // memory): a source must be a plain file or folder of this machine. A
    // relative text made absolute cannot start so: one test is enough.
    if (has_vsi_prefix(absolute.string())) {
        return DataError::message(given + ": GDAL virtual paths (/vsi…) aren't read");
    }
    // The status follows links, so a link is judged by what it points to. Whether a missing file
    // sets the error code or only the "not found" type, the caller gets an input/output error with
    // a real code.
    std::error_code ec;
    const fs::file_status st = fs::status(absolute, ec);
    if (ec || !fs::exists(st)) {
        return DataError::io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // Devices, pipes and sockets are not sources: a program reading one
    // could wait forever.
    if (!fs::is_regular_file(st) && !fs::is_directory(st))
        return DataError::message(given + " is not a regular file");
    return absolute;
}

void expire_entries(const fs::path& folder, bool raster) {
    prune_cache_folder(folder, raster ? is_raster_cache_file : is_vector_cache_file,
                       kCacheMaxAgeSeconds, 0);
}

// Six fields in a fixed order. Size and modification time are among them, so a changed source gets
// another key instead of its old conversion. Changing the wording or the order likewise leaves
// earlier entries unmatched.
std::string raster_key_text(const fs::path& absolute, const std::optional<std::string>& subdataset,
                            const std::optional<std::string>& crs,
                            const SourceFingerprint& fingerprint) {
    std::optional<std::string> requested;
    if (subdataset) {
        // A blank subdataset counts as none, so both requests share one key; a named one is stored
        // without its outer white space.
        const std::string_view trimmed = base::text::trim(*subdataset);
        if (!trimmed.empty()) requested = std::string(trimmed);
    }
    std::string key = "raster 2\n";
    key += absolute.string();
    key += '\n';
    key += optional_key_text(requested);
    key += '\n';
    key += optional_key_text(crs);
    key += '\n';
    key += std::to_string(fingerprint.size);
    key += '\n';
    key += u128_text(fingerprint.modified_ns);
    return key;
}

// Seven fields, the layer name exactly as given. Each option that changes the converted output
// must be part of this text, or two different requests would share one entry.
std::string vector_key_text(const fs::path& absolute, std::string_view layer,
                            const std::optional<std::string>& family_name,
                            const std::optional<std::string>& crs, std::string_view nlt,
                            const SourceFingerprint& fingerprint) {
    std::string key = absolute.string();
    key += '\n';
    key += layer;
    key += '\n';
    key += optional_key_text(family_name);
    key += '\n';
    key += optional_key_text(crs);
    key += '\n';
    key += nlt;
    key += '\n';
    key += std::to_string(fingerprint.size);
    key += '\n';
    key += u128_text(fingerprint.modified_ns);
    return key;
}

std::uint64_t next_raster_counter() {
    return g_raster_counter.fetch_add(1, std::memory_order_relaxed);
}
std::uint64_t next_vector_counter() {
    return g_vector_counter.fetch_add(1, std::memory_order_relaxed);
}

std::string temp_name(std::string_view hash, std::uint64_t counter, std::string_view ending) {
    // Process id 1234 and counter 7 give "12340007"; a counter of five or more digits is kept
    // whole. The two numbers must stay plain digits with nothing between them, because
    // is_temp_rest accepts only that when leftovers are expired.
    std::string n = std::to_string(counter);
    if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
    std::string name(hash);
    name += '.';
    name += std::to_string(::getpid());
    name += n;
    name += ending;
    return name;
}

std::vector<std::string> error_lines(std::string_view text) {
    std::vector<std::string> out;
    for_each_line(text, [&](std::string_view line) {
        if (line.find("ERROR") != std::string_view::npos) out.emplace_back(line);
        // Tested after the append, so the walk stops right at the third match and the rest of a
        // long output isn't scanned.
        return out.size() < 3;
    });
    return out;
}

std::vector<std::string> nonblank_lines(std::string_view text, std::size_t n) {
    std::vector<std::string> out;
    // The test in the visitor comes after the append, so without this a count of 0 could still
    // return one line.
    if (n == 0) return out;
    for_each_line(text, [&](std::string_view line) {
        if (!base::text::trim(line).empty()) out.emplace_back(line);
        return out.size() < n;
    });
    return out;
}

// The limit holds for the text before the ellipsis, so a cut result can be a few bytes longer than
// kMaxErrorText.
std::string capped_error_text(std::string text) {
    if (text.size() <= kMaxErrorText) return text;
    std::string out(base::text::cut_at_char_boundary(text, kMaxErrorText));
    out += "…";
    return out;
}

// Lines with "ERROR" win over earlier ones: "Warning 1: x", "ERROR 4: a", "ERROR 1: b" on three
// lines give "ERROR 4: a ERROR 1: b". Only blank output gives none, which lets failure_summary use
// its fallback.
std::optional<std::string> summary_lines(std::string_view text) {
    auto lines = error_lines(text);
    if (lines.empty()) lines = nonblank_lines(text, 1);
    if (lines.empty()) return std::nullopt;
    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return capped_error_text(std::move(joined));
}

std::string failure_summary(std::span<const std::uint8_t> err, std::string_view fallback) {
    if (auto lines = summary_lines(base::text::decode_lossy(base::text::as_chars(err))))
        return *std::move(lines);
    return std::string(fallback);
}

// The arguments are passed on unchecked, so a source path must have been through checked_source
// before it is put among them.
base::Outcome<RunOutput, DataError> run(const fs::path& program, std::vector<std::string> args,
                                        std::uint64_t seconds,
                                        const std::optional<RunWorkspace>& workspace) {
    ProgramCommand command;
    command.program = program;
    command.args = std::move(args);
    RunOptions options;
    options.limit_seconds = seconds;
    options.display_name = std::string(kDisplayName);
    options.workspace = workspace;
    return ProgramRunner::run(command, options);
}

// Reading JSON listings.

int JsonWalk::next() {
    const auto c = reader_.peek_after_whitespace();
    return c ? static_cast<int>(*c) : -1;
}

// A value of another type, such as null, is skipped whole and gives an empty optional, so a
// listing with an unexpected value can still be read on. An error means that the JSON itself could
// not be read.
base::Result<std::optional<std::string>> JsonWalk::string() {
    if (next() != '"') {
        if (auto r = skip(); !r) return base::fail(std::move(r.error()));
        return std::optional<std::string>();
    }
    reader_.eat();
    auto text = reader_.read_string();
    if (!text) return base::fail(std::move(text.error()));
    return std::optional<std::string>(std::string(*text));
}

// Works like string(), except that the first character is not eaten: the sign or digit is part of
// the number that read_number reads.
base::Result<std::optional<base::json::Number>> JsonWalk::number() {
    const int c = next();
    if (c != '-' && !(c >= '0' && c <= '9')) {
        if (auto r = skip(); !r) return base::fail(std::move(r.error()));
        return std::optional<base::json::Number>();
    }
    auto n = reader_.read_number();
    if (!n) return base::fail(std::move(n.error()));
    return std::optional<base::json::Number>(*n);
}

// Consumes the colon as well, so the next call reads the member's value.
base::Result<std::string> JsonWalk::key() {
    namespace msg = base::json::messages;
    if (next() != '"') return base::fail(reader_.peek_error(msg::kKeyMustBeString));
    reader_.eat();
    auto text = reader_.read_string();
    if (!text) return base::fail(std::move(text.error()));
    std::string k(*text);
    const int c = next();
    if (c < 0) return base::fail(reader_.peek_error(msg::kEofObject));
    if (c != ':') return base::fail(reader_.peek_error(msg::kExpectedColon));
    reader_.eat();
    return k;
}

// Call it after each item of an object or list: true means the container was closed, false that
// another item follows. In "[1,2]" it gives false after 1 and true after 2. An empty container has
// no item to follow, so the caller must handle it first.
base::Result<bool> JsonWalk::after_item(bool object) {
    namespace msg = base::json::messages;
    const int close = object ? '}' : ']';
    const int p = next();
    if (p < 0) return base::fail(reader_.peek_error(object ? msg::kEofObject : msg::kEofList));
    if (p == close) {
        reader_.eat();
        // Balances the level entered when the container was opened, so this must happen once per
        // closing bracket.
        reader_.leave_level();
        return true;
    }
    if (p != ',')
        return base::fail(reader_.peek_error(object ? msg::kExpectedObjectCommaOrEnd
                                                    : msg::kExpectedListCommaOrEnd));
    reader_.eat();
    // The character after the comma is only looked at: "[1,]" is refused here, while the start of
    // a real item is left for the next read.
    const int q = next();
    if (q < 0) return base::fail(reader_.peek_error(msg::kEofValue));
    if (q == close) return base::fail(reader_.peek_error(msg::kTrailingComma));
    return false;
}

}  // namespace orvella::data::gdal
