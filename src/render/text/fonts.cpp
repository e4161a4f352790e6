/*
 * Finds the fonts that text is drawn with and hands out their bytes or parsed faces. One path
 * walks the system folders and reads names, weight and slant from each font file into a sorted
 * catalog; find_family gives a position in it, choose_face picks a face of that family and
 * load_face_bytes reads the file through a cache with a byte budget. The other path tries fixed
 * lists of file paths for the sans, serif and CJK fonts, with the embedded font as the last resort
 * for sans. The process-wide results are built on first use and then kept, so the catalog, the
 * sans set and the serif set see ORVELLA_BUILTIN_FONTS only as it was at that moment.
 */
#include "render/text/fonts.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/embedded.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/read/names.hpp"
#include "render/text/fonts_internal.hpp"

namespace orvella::render {

namespace embedded {
ORVELLA_EMBEDDED(kUbuntuLight)
}  // namespace embedded

namespace text = base::text;

// Matches the spellings exactly, case included, so "SANS" fails. The message lists the same five
// spellings and has to change together with the comparisons.
base::Result<FontFamily> parse_font_family(std::string_view value) {
    if (value == "Sans" || value == "sans" || value == "sans-serif") return FontFamily::Sans;
    if (value == "Serif" || value == "serif") return FontFamily::Serif;
    return base::fail("unknown variant `" + std::string(value) +
                      "`, expected one of `Sans`, `sans`, `sans-serif`, `Serif`, `serif`");
}

namespace fonts {

namespace {

// Like be32 below, takes a position that the caller has checked: nothing here tests that the bytes
// exist.
std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
    return base::load_be<std::uint16_t>(d.data() + at);
}
std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
    return base::load_be<std::uint32_t>(d.data() + at);
}

// Packs four characters in file order so that the result compares with be32: "name" is 0x6E616D65.
// The array type admits only four characters and the terminator, and the casts keep a signed char
// from spreading its sign bit.
constexpr std::uint32_t tag_of(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// A family name as the catalog compares it: each character lower-cased on its
// own (simple Unicode case mapping).
std::u32string family_key(std::string_view name) {
    std::u32string out;
    // Enough room in one go, as a character takes at least one byte of UTF-8.
    out.reserve(name.size());
    while (!name.empty()) {
        const text::Decoded d = text::decode_one(name);
        // One character in, one out, so spellings that differ in length never compare equal.
        out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.cp))));
        name.remove_prefix(d.len);
    }
    return out;
}

// Compares folder by folder and not byte by byte: /a/b comes before /a-b, although '-' sorts
// before '/'. The catalog depends on this order to decide which of two equal faces stays.
bool path_less(const std::string& a, const std::string& b) {
    return std::filesystem::path(a) < std::filesystem::path(b);
}

std::string join_path(const std::string& folder, const char* name) {
    std::string out = folder;
    // Adds the slash only where it is missing, so a folder given as "/fonts/" does not get a
    // double one.
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += name;
    return out;
}

// The entry names of a folder (without "." and ".."), at most `limit` of
// them; nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_folder(const std::string& folder, std::size_t limit) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (names.size() < limit) {
        const dirent* e = ::readdir(dir);
        // The end of the folder and a read error both stop here, and the names read so far are
        // kept.
        if (e == nullptr) break;
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    // In whatever order the file system gives them; build_catalog and sorted_listing sort before
    // the order can matter.
    return names;
}

bool is_real_folder(const std::string& path) {
    // lstat looks at the entry itself, so a link to a folder is not a folder here, while stat
    // would follow it.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Fixed-table paths are absolute; a relative one (the rows written for other
// systems) would otherwise be looked for in whatever the working folder is.
bool usable_fixed_path(const char* path) {
    return path != nullptr && path[0] == '/';
}

// Moves the bytes into shared, constant storage, so a cache and several faces can hold the same
// copy.
FontBytes share(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

bool parses_at(const FontBytes& bytes, std::uint32_t index) {
    return Face::parses(bytes, index);
}

}  // namespace

// ---------------------------------------------------------------------------
// Folders and the walk
// ---------------------------------------------------------------------------

std::vector<std::string> system_font_folders(const char* home) {
    // The order of the folders has no say in which font wins, because build_catalog sorts the
    // files of all folders together. Without a home folder only the two shared ones are searched.
    std::vector<std::string> out{"/usr/share/fonts", "/usr/local/share/fonts"};
    if (home != nullptr) {
        const std::string h = home;
        out.push_back(join_path(h, ".local/share/fonts"));
        out.push_back(join_path(h, ".fonts"));
    }
    return out;
}

std::vector<std::string> system_font_folders() {
    return system_font_folders(std::getenv("HOME"));
}

bool has_font_extension(std::string_view name) {
    const auto found = data::extension_as_written(name);
    if (!found) return false;
    const std::string_view ext = *found;
    return text::eq_ignore_ascii_case(ext, "ttf") || text::eq_ignore_ascii_case(ext, "otf") ||
           text::eq_ignore_ascii_case(ext, "ttc") || text::eq_ignore_ascii_case(ext, "otc");
}

void scan_font_folder(const std::string& folder, int depth, std::vector<std::string>& files,
                      std::unordered_set<std::string>& visited) {
    // Depth, files found and folders visited are each bounded, and reaching a bound keeps what was
    // collected so far.
    if (depth > kMaxWalkDepth || files.size() >= kMaxFoundFiles ||
        visited.size() >= kMaxVisitedFolders)
        return;
    std::string key = folder;
    // The resolved path is the key, so a folder reached under two names is walked once. If it
    // cannot be resolved, the path as given has to serve. The returned buffer comes from malloc
    // and must be freed.
    if (char* canon = ::realpath(folder.c_str(), nullptr)) {
        key = canon;
        std::free(canon);
    }
    // Marked before listing, so a folder that cannot be read is not tried a second time either.
    if (!visited.insert(std::move(key)).second) return;
    const auto names = list_folder(folder, SIZE_MAX);
    if (!names) return;
    std::vector<std::string> subfolders;
    for (const std::string& name : *names) {
        if (files.size() >= kMaxFoundFiles) break;
        std::string path = join_path(folder, name.c_str());
        // A link to a folder is not walked (it could lead back up the tree);
        // a link to a file, or an entry that cannot be examined, is a file.
        if (is_real_folder(path)) {
            subfolders.push_back(std::move(path));
            continue;
        }
        // Only the extension is tested here; whether the file holds a font is found out when
        // build_catalog reads it.
        if (has_font_extension(name)) files.push_back(std::move(path));
    }
    // Subfolders are walked after the listing is closed, so a deep tree holds
    // one open folder at a time.
    for (const std::string& sub : subfolders) {
        if (files.size() >= kMaxFoundFiles) break;
        scan_font_folder(sub, depth + 1, files, visited);
    }
}

// ---------------------------------------------------------------------------
// Reading faces
// ---------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> read_at(int fd, std::uint64_t offset, std::size_t length) {
    // All or nothing: exactly `length` bytes or no result. The test is written as a subtraction
    // because offset + length could wrap around before being compared; the end must fit the signed
    // file offset.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX) - length) return std::nullopt;
    // Allocated before a byte is read, so callers put a limit on `length` first.
    std::vector<std::uint8_t> out(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file. Together with errors it leaves `done` short, which becomes
        // no result below.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done != length) return std::nullopt;
    return out;
}

// Goes through all records with this id and keeps the best-ranked one that yields text. The rank
// puts English first, so that a family gets the same name on every system.
std::optional<std::string> name_string(std::span<const std::uint8_t> table, std::uint16_t name_id) {
    // The count and the start of the string storage take bytes 2 to 5.
    if (table.size() <= 5) return std::nullopt;
    const std::size_t count = be16(table, 2);
    const std::size_t storage = be16(table, 4);
    std::optional<std::string> best;
    int best_priority = INT_MAX;
    std::size_t budget = kNameDecodeBudget;
    for (std::size_t i = 0; i < count; ++i) {
        // Records of 12 bytes follow the 6-byte header, so record 2 starts at 30.
        const std::size_t rec = 6 + 12 * i;
        if (rec + 12 > table.size()) break;
        const std::uint16_t platform = be16(table, rec);
        const std::uint16_t language = be16(table, rec + 4);
        if (be16(table, rec + 6) != name_id) continue;
        const std::size_t length = be16(table, rec + 8);
        const std::size_t start = storage + be16(table, rec + 10);
        // The start is tested first, so the subtraction cannot wrap. A record pointing outside the
        // table is passed over and the others still count.
        if (start > table.size() || table.size() - start < length) continue;
        // Lower is better: 0 for Unicode records and US English Windows ones, 1 for English
        // Macintosh, 2 for other Windows languages, 3 for other Macintosh ones.
        int priority = 0;
        if (platform == 0)
            priority = 0;
        else if (platform == 3)
            priority = language == 0x0409 ? 0 : 2;
        else if (platform == 1)
            priority = language == 0 ? 1 : 3;
        else
            continue;
        // On a tie the earlier record stays. The test comes before decoding, so records that
        // cannot win cost nothing of the budget.
        if (priority >= best_priority) continue;
        const std::span<const std::uint8_t> s = table.subspan(start, length);
        // Records may all point at one long string: every byte looked at is
        // counted against the table's budget, and a string stops at its 128th
        // kept character.
        if (budget < s.size()) break;
        budget -= s.size();
        std::string utf8;
        std::size_t kept = 0;
        // Control characters are dropped and do not count towards the length limit.
        auto keep = [&](char32_t c) {
            if (text::is_control(c)) return;
            text::append_utf8(utf8, c);
            ++kept;
        };
        if (platform == 1) {
            // Macintosh strings have one byte per character, and only the ASCII half is taken
            // over; other bytes become a question mark.
            for (std::size_t k = 0; k < s.size() && kept < kMaxNameChars; ++k)
                keep(s[k] >= 0x80 ? U'?' : char32_t{s[k]});
        } else {
            // UTF-16 with the high byte first; an odd last byte is ignored.
            const std::size_t units = s.size() / 2;
            for (std::size_t k = 0; k < units && kept < kMaxNameChars; ++k) {
                const char32_t u = be16(s, 2 * k);
                if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
                    const char32_t lo = be16(s, 2 * k + 2);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        // Joins the two halves of a character above 0xFFFF: 0xD83D and 0xDE00 give
                        // 0x10000 + 0xF400 + 0x200 = 0x1F600.
                        keep(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                        // The low half is used up as well; the loop's own step would otherwise
                        // read it again as a lone half.
                        ++k;
                        continue;
                    }
                }
                // A surrogate without its partner has no valid UTF-8 form, so the replacement
                // character stands in for it.
                keep(u >= 0xD800 && u <= 0xDFFF ? text::kReplacement : u);
            }
        }
        const std::string_view trimmed = text::trim(utf8);
        // A name that is blank after trimming leaves `best_priority` alone, so a record of lower
        // rank can still supply one.
        if (trimmed.empty()) continue;
        best = std::string(trimmed);
        best_priority = priority;
    }
    return best;
}

// Describes one face from its table directory, its 'name' table and the start of 'OS/2', without
// opening it in FreeType, so the scan reads little of each file. A face without a family name (id
// 1) gives nothing.
std::optional<FaceInfo> read_face_info(int fd, std::uint64_t offset) {
    // The largest offset at which the 12-byte header still ends within 32 bits: 0xFFFFFFF3 + 12 is
    // 0xFFFFFFFF.
    if (offset > 0xFFFFFFF3u) return std::nullopt;
    const auto header = read_at(fd, offset, 12);
    if (!header) return std::nullopt;
    // The cap keeps the directory read to 512 × 16 = 8192 bytes whatever the header claims.
    const std::size_t tables = std::min<std::size_t>(be16(*header, 4), 512);
    const auto records = read_at(fd, offset + 12, 16 * tables);
    if (!records) return std::nullopt;
    // Offset and length. Offsets count from the start of the file even inside a collection, so
    // they are used without adding `offset`.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> name_rec, os2_rec;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t at = 16 * i;
        const std::uint32_t tag = be32(*records, at);
        const std::pair<std::uint32_t, std::uint32_t> where{be32(*records, at + 8),
                                                            be32(*records, at + 12)};
        // If a tag appears twice, its first record counts.
        if (tag == tag_of("name") && !name_rec) name_rec = where;
        if (tag == tag_of("OS/2") && !os2_rec) os2_rec = where;
    }
    if (!name_rec) return std::nullopt;
    // Reads at most 1 MiB; strings that lie beyond the cut are passed over by name_string as out
    // of range.
    const auto name =
        read_at(fd, name_rec->first, std::min<std::uint32_t>(name_rec->second, 1u << 20));
    if (!name) return std::nullopt;
    const auto family = name_string(*name, 1);
    if (!family) return std::nullopt;
    // Ids 16 and 17 are the typographic family and style. They are present where the older ids 1
    // and 2 had to split a large family into smaller ones.
    const auto typographic = name_string(*name, 16);
    auto subfamily = name_string(*name, 17);
    if (!subfamily) subfamily = name_string(*name, 2);
    const std::string style = subfamily ? text::to_lower(*subfamily) : std::string();

    FaceInfo info;
    if (os2_rec) {
        // 64 bytes reach just past the selection flags at 62, and the weight at 4 needs only six.
        // A table shorter than six bytes is treated like a missing one.
        const std::size_t want = std::min<std::uint32_t>(os2_rec->second, 64);
        const auto os2 = want >= 6 ? read_at(fd, os2_rec->first, want) : std::nullopt;
        if (os2) {
            // Held within 1 to 1000, so a weight of 0 becomes 1. Without the table, FaceInfo keeps
            // its default weight.
            info.weight = std::clamp<std::uint16_t>(be16(*os2, 4), 1, 1000);
            // Bit 0 is italic and bit 9 oblique; either one makes the face count as italic.
            if (want == 64 && (be16(*os2, 62) & 0x0201) != 0) info.italic = true;
        }
    }
    // The style name is asked only when the flags did not say italic, so it can add the slant but
    // never take it away.
    if (!info.italic) {
        info.italic =
            style.find("italic") != std::string::npos || style.find("oblique") != std::string::npos;
    }
    // The first name is the one build_catalog lists the family under, the second an extra way to
    // find it: typographic "Foo" with family "Foo Light" gives both, while two equal names give
    // one.
    if (typographic) {
        info.names.push_back(*typographic);
        if (!text::eq_ignore_ascii_case(*typographic, *family)) info.names.push_back(*family);
    } else {
        info.names.push_back(*family);
    }
    return info;
}

// ---------------------------------------------------------------------------
// The catalog
// ---------------------------------------------------------------------------

int compare_family_names(std::string_view a, std::string_view b) {
    // Compares the same lower-cased keys that the catalog is sorted by, so both orders agree and
    // names differing only in case count as equal.
    const std::u32string ka = family_key(a);
    const std::u32string kb = family_key(b);
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

// Collects the files, reads every face in them, groups the faces by family key and sorts the
// families. Files that cannot be opened or read are passed over.
SystemFontCatalog build_catalog(const std::vector<std::string>& folders) {
    std::vector<std::string> files;
    // One set for all the folders, so a folder that lies inside another one of the list is not
    // walked twice.
    std::unordered_set<std::string> visited;
    for (const std::string& folder : folders) scan_font_folder(folder, 0, files, visited);
    // Needed by the unique call below, and it also settles which file wins when two offer the same
    // face, so the result does not depend on the listing order.
    std::sort(files.begin(), files.end(), path_less);
    files.erase(std::unique(files.begin(), files.end()), files.end());

    std::vector<FontFamilyEntry> families;
    // Runs parallel to `families`: keys[i] belongs to families[i]. Both must grow together.
    std::vector<std::u32string> keys;
    // Holds positions and not pointers, because `families` moves its entries when it grows.
    std::unordered_map<std::u32string, std::size_t> by_key;
    for (const std::string& path : files) {
        auto handle = base::ReadHandle::open(path);
        if (!handle) continue;
        const int fd = handle->fd();
        const auto head = read_at(fd, 0, 12);
        if (!head) continue;
        std::vector<std::uint32_t> offsets;
        // A collection starts with "ttcf", has the number of faces at byte 8 and then one 32-bit
        // offset per face from byte 12.
        if (std::equal(head->begin(), head->begin() + 4, "ttcf")) {
            const std::uint32_t n = std::min(be32(*head, 8), kMaxCollectionFaces);
            const auto table = read_at(fd, 12, std::size_t{4} * n);
            if (!table) continue;
            for (std::uint32_t i = 0; i < n; ++i)
                offsets.push_back(be32(*table, std::size_t{4} * i));
        } else {
            // A single font is treated as a collection of one whose face starts at byte 0.
            offsets.push_back(0);
        }
        // `index` is the number the parser later needs to open the face, so a face that is passed
        // over still uses up its number.
        for (std::uint32_t index = 0; index < offsets.size(); ++index) {
            const auto info = read_face_info(fd, offsets[index]);
            if (!info) continue;
            for (std::size_t k = 0; k < info->names.size(); ++k) {
                std::u32string key = family_key(info->names[k]);
                // The position offered is that of the entry pushed just below if the key is new;
                // for a known key `it` leads to the existing entry.
                auto [it, fresh] = by_key.try_emplace(key, families.size());
                if (fresh) {
                    // The spelling met first becomes the family's name; later ones differing only
                    // in case join it.
                    families.push_back({info->names[k], {}, false});
                    keys.push_back(std::move(key));
                }
                FontFamilyEntry& fam = families[it->second];
                // Only a face's first name sets the flag. A family known solely through second
                // names can be found by name but stays unlisted.
                if (k == 0) fam.listed = true;
                // One face for each pair of weight and slant; the first in path order stays.
                const bool taken =
                    std::any_of(fam.faces.begin(), fam.faces.end(), [&](const SystemFace& f) {
                        return f.weight == info->weight && f.italic == info->italic;
                    });
                if (!taken) fam.faces.push_back({path, index, info->weight, info->italic});
            }
        }
    }
    std::vector<std::size_t> order(families.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions and not the entries, so that `keys` and `families` stay in step while
    // comparing. The entries are moved out once, afterwards.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    SystemFontCatalog catalog;
    catalog.families.reserve(families.size());
    for (std::size_t i : order) catalog.families.push_back(std::move(families[i]));
    return catalog;
}

// Binary search, so the catalog must be sorted by family_key as build_catalog leaves it. The
// result is a position in that catalog and means nothing for another one.
std::optional<std::uint16_t> find_in_catalog(const SystemFontCatalog& catalog,
                                             std::string_view name) {
    const std::string_view trimmed = text::trim(name);
    if (trimmed.empty() || catalog.families.empty()) return std::nullopt;
    const std::u32string key = family_key(trimmed);
    const auto& fams = catalog.families;
    const auto it = std::lower_bound(
        fams.begin(), fams.end(), key,
        [](const FontFamilyEntry& f, const std::u32string& k) { return family_key(f.name) < k; });
    // lower_bound gives the first family not below the key, which may be a different one, so
    // equality is tested separately.
    if (it == fams.end() || family_key(it->name) != key) return std::nullopt;
    const auto pos = static_cast<std::size_t>(it - fams.begin());
    // A position that does not fit 16 bits is refused; 65536 would otherwise turn into family 0.
    if (pos >= 65536) return std::nullopt;
    return static_cast<std::uint16_t>(pos);
}

// Built once, with other threads waiting for the first caller. As it never changes afterwards,
// family positions stay valid for the life of the process, and fonts installed later are not seen.
const SystemFontCatalog& system_catalog() {
    static const SystemFontCatalog catalog =
        builtin_fonts_only() ? SystemFontCatalog{} : build_catalog(system_font_folders());
    return catalog;
}

std::optional<std::uint16_t> find_family(std::string_view name) {
    // Tested before the catalog is asked for, so a blank name does not set off the walk through
    // the font folders.
    if (text::trim(name).empty()) return std::nullopt;
    return find_in_catalog(system_catalog(), name);
}

// Slant comes before weight: if the family has faces of the wanted slant, only those compete, and
// the weight closest to 700 for bold or 400 otherwise wins.
std::optional<FaceChoice> choose_face(const FontFamilyEntry& family, bool bold, bool italic) {
    if (family.faces.empty()) return std::nullopt;
    const int target = bold ? 700 : 400;
    const bool has_match = std::any_of(family.faces.begin(), family.faces.end(),
                                       [&](const SystemFace& f) { return f.italic == italic; });
    const SystemFace* best = nullptr;
    int best_distance = INT_MAX;
    for (const SystemFace& f : family.faces) {
        if (has_match && f.italic != italic) continue;
        const int distance = std::abs(int{f.weight} - target);
        // On equal distance bold takes the heavier face and regular the lighter: 600 and 800 give
        // 800 for bold, 300 and 500 give 300 for regular. The first face is always closer than
        // INT_MAX, so `best` is set before it is read here.
        const bool better = distance < best_distance ||
                            (distance == best_distance &&
                             (bold ? f.weight > best->weight : f.weight < best->weight));
        if (better) {
            best = &f;
            best_distance = distance;
        }
    }
    const bool family_has_italic = std::any_of(family.faces.begin(), family.faces.end(),
                                               [](const SystemFace& f) { return f.italic; });
    // The flag is true only when italic was asked for and no face of the family has it, so the
    // chosen face is an upright one.
    return FaceChoice{*best, italic && !family_has_italic};
}

// ---------------------------------------------------------------------------
// Whole files and the font-file cache
// ---------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path,
                                                         std::uint64_t limit) {
    auto handle = base::ReadHandle::open(path);
    // The size is tested before reading, so a file over the limit is never loaded.
    if (!handle || handle->size() > limit) return std::nullopt;
    return read_at(handle->fd(), 0, static_cast<std::size_t>(handle->size()));
}

FontBytes read_font_file(const std::string& path) {
    auto bytes = read_whole_file(path, kMaxFixedSetFile);
    if (!bytes) return nullptr;
    FontBytes shared = share(std::move(*bytes));
    // A file that reads well but holds no usable face 0 also gives null, which sends the callers
    // on to their next candidate.
    return parses_at(shared, 0) ? shared : nullptr;
}

// The caller holds `mu_`. There are three answers: nothing when the path was never tried, null
// when it was tried and is of no use for this index, and otherwise the bytes.
std::optional<FontBytes> FontFileCache::lookup_locked(const std::string& path,
                                                      std::uint32_t index) const {
    const auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    // Entries are kept per path, but several faces may share a file, so each hit is checked for
    // the index asked for.
    if (!it->second || !parses_at(it->second, index)) return FontBytes{};
    return it->second;
}

std::uint64_t FontFileCache::cached_bytes() const {
    std::lock_guard lock(mu_);
    return total_;
}

// Looks in the cache, reads the file without the lock, then looks again and stores. Each path is
// stored once, failures included, so later calls for it do not read the file again.
FontBytes FontFileCache::load(const SystemFace& face) {
    std::uint64_t room = 0;
    {
        std::lock_guard lock(mu_);
        if (auto hit = lookup_locked(face.path, face.face_index)) return *hit;
        // The comparison comes first because the numbers are unsigned and the difference would
        // wrap.
        room = total_ > budget_ ? 0 : budget_ - total_;
    }
    // The file is read with the lock released: another thread may read the
    // same file meanwhile, and the first to store it wins.
    FontBytes bytes;
    bool at_index = false;  // the bytes parse at the face's own index, not only at 0
    // Too large for one file or for the room left means not read at all.
    if (auto handle = base::ReadHandle::open(face.path);
        handle && handle->size() <= per_file_ && handle->size() <= room) {
        if (auto data = read_at(handle->fd(), 0, static_cast<std::size_t>(handle->size()))) {
            FontBytes candidate = share(std::move(*data));
            at_index = parses_at(candidate, face.face_index);
            // Bytes that parse only as face 0 are still kept, because other faces of the same file
            // may be asked for later.
            if (at_index || parses_at(candidate, 0)) bytes = std::move(candidate);
        }
    }
    std::lock_guard lock(mu_);
    // Another thread may have stored this path while the file was being read; its copy is used and
    // this one dropped.
    if (auto hit = lookup_locked(face.path, face.face_index)) return *hit;
    // `room` is out of date by now, so the budget is tested again: with 10 MB left, two threads
    // may each read a 6 MB file, and the second finds only 4 MB free.
    if (bytes && total_ <= budget_ && bytes->size() <= budget_ - total_) {
        total_ += bytes->size();
        entries_.emplace(face.path, bytes);
    } else {
        // A null entry records the failure, also when the file just did not fit.
        entries_.emplace(face.path, nullptr);
        return nullptr;
    }
    // The bytes may have been cached for the sake of other faces, while this one cannot be opened.
    return at_index ? bytes : nullptr;
}

FontBytes load_face_bytes(const SystemFace& face) {
    static FontFileCache cache;
    return cache.load(face);
}

// Takes and returns sole ownership, since axes may be set only before a face is shared. Null,
// faces without a weight axis and requests that are not bold pass through unchanged; an axis
// ending below 700 is set to its end.
std::unique_ptr<Face> apply_bold_weight(std::unique_ptr<Face> face, bool bold) {
    if (face && bold && face->has_axis(kWeightAxisTag)) face->set_axis(kWeightAxisTag, 700.0f);
    return face;
}

// ---------------------------------------------------------------------------
// The fixed sets
// ---------------------------------------------------------------------------

namespace {

// Regular and bold, tried from the top; the first row whose regular file loads wins. A row may
// name one file for both: if it is variable, sans_bold_face makes it bolder through its weight
// axis.
constexpr SansRow kSansRows[] = {
    {"C:\\Windows\\Fonts\\segoeui.ttf", "C:\\Windows\\Fonts\\seguisb.ttf"},
    {"/System/Library/Fonts/SFNS.ttf", "/System/Library/Fonts/SFNS.ttf"},
    {"/System/Library/Fonts/Supplemental/Arial.ttf",
     "/System/Library/Fonts/Supplemental/Arial Bold.ttf"},
    {"/usr/share/fonts/TTF/Inter-Regular.ttf", "/usr/share/fonts/TTF/Inter-SemiBold.ttf"},
    {"/usr/share/fonts/inter/Inter-Regular.ttf", "/usr/share/fonts/inter/Inter-SemiBold.ttf"},
    {"/usr/share/fonts/noto/NotoSans-Regular.ttf", "/usr/share/fonts/noto/NotoSans-SemiBold.ttf"},
    {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
     "/usr/share/fonts/truetype/noto/NotoSans-SemiBold.ttf"},
    {"/usr/share/fonts/google-noto/NotoSans-Regular.ttf",
     "/usr/share/fonts/google-noto/NotoSans-SemiBold.ttf"},
    {"/usr/share/fonts/TTF/OpenSans-Regular.ttf", "/usr/share/fonts/TTF/OpenSans-SemiBold.ttf"},
    {"/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
     "/usr/share/fonts/truetype/open-sans/OpenSans-SemiBold.ttf"},
    {"/usr/share/fonts/TTF/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
};

// Regular, bold, italic and bold italic, tried from the top. A row added or removed among the
// first seven moves the split given by kSerifRowsBeforeVariable.
constexpr SerifRow kSerifRows[] = {
    {"C:\\Windows\\Fonts\\georgia.ttf", "C:\\Windows\\Fonts\\georgiab.ttf",
     "C:\\Windows\\Fonts\\georgiai.ttf", "C:\\Windows\\Fonts\\georgiaz.ttf"},
    {"C:\\Windows\\Fonts\\times.ttf", "C:\\Windows\\Fonts\\timesbd.ttf",
     "C:\\Windows\\Fonts\\timesi.ttf", "C:\\Windows\\Fonts\\timesbi.ttf"},
    {"/System/Library/Fonts/Supplemental/Georgia.ttf",
     "/System/Library/Fonts/Supplemental/Georgia Bold.ttf",
     "/System/Library/Fonts/Supplemental/Georgia Italic.ttf",
     "/System/Library/Fonts/Supplemental/Georgia Bold Italic.ttf"},
    {"/System/Library/Fonts/Supplemental/Times New Roman.ttf",
     "/System/Library/Fonts/Supplemental/Times New Roman Bold.ttf",
     "/System/Library/Fonts/Supplemental/Times New Roman Italic.ttf",
     "/System/Library/Fonts/Supplemental/Times New Roman Bold Italic.ttf"},
    {"/usr/share/fonts/noto/NotoSerif-Regular.ttf", "/usr/share/fonts/noto/NotoSerif-Bold.ttf",
     "/usr/share/fonts/noto/NotoSerif-Italic.ttf",
     "/usr/share/fonts/noto/NotoSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf",
     "/usr/share/fonts/truetype/noto/NotoSerif-Bold.ttf",
     "/usr/share/fonts/truetype/noto/NotoSerif-Italic.ttf",
     "/usr/share/fonts/truetype/noto/NotoSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/google-noto/NotoSerif-Regular.ttf",
     "/usr/share/fonts/google-noto/NotoSerif-Bold.ttf",
     "/usr/share/fonts/google-noto/NotoSerif-Italic.ttf",
     "/usr/share/fonts/google-noto/NotoSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/TTF/DejaVuSerif.ttf", "/usr/share/fonts/TTF/DejaVuSerif-Bold.ttf",
     "/usr/share/fonts/TTF/DejaVuSerif-Italic.ttf",
     "/usr/share/fonts/TTF/DejaVuSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSerif-Italic.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
     "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf",
     "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf",
     "/usr/share/fonts/truetype/liberation2/LiberationSerif-BoldItalic.ttf"},
    {"/usr/share/fonts/liberation-serif/LiberationSerif-Regular.ttf",
     "/usr/share/fonts/liberation-serif/LiberationSerif-Bold.ttf",
     "/usr/share/fonts/liberation-serif/LiberationSerif-Italic.ttf",
     "/usr/share/fonts/liberation-serif/LiberationSerif-BoldItalic.ttf"},
};

// Rows 1 to 7 are tried before the variable Noto Serif search, the rest after.
constexpr std::size_t kSerifRowsBeforeVariable = 7;

// Script, path and face number. One collection can serve several scripts under different numbers,
// as NotoSansCJK-Regular.ttc does with 0 for Japanese, 1 for Korean and 2 for Chinese.
constexpr CjkRow kCjkRows[] = {
    {CjkScript::Chinese, "C:\\Windows\\Fonts\\msyh.ttc", 0},
    {CjkScript::Chinese, "/System/Library/Fonts/PingFang.ttc", 0},
    {CjkScript::Chinese, "/System/Library/Fonts/Hiragino Sans GB.ttc", 0},
    {CjkScript::Chinese, "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 2},
    {CjkScript::Chinese, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
    {CjkScript::Chinese, "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 2},
    {CjkScript::Chinese, "/usr/share/fonts/noto-cjk/NotoSansSC-Regular.otf", 0},
    {CjkScript::Chinese, "/usr/share/fonts/wenquanyi/wqy-microhei/wqy-microhei.ttc", 0},
    {CjkScript::Japanese, "C:\\Windows\\Fonts\\YuGothR.ttc", 0},
    {CjkScript::Japanese, "C:\\Windows\\Fonts\\meiryo.ttc", 0},
    {CjkScript::Japanese,
     "/System/Library/Fonts/\u30D2\u30E9\u30AE\u30CE\u89D2\u30B4\u30B7\u30C3\u30AF W3.ttc", 0},
    {CjkScript::Japanese, "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 0},
    {CjkScript::Japanese, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0},
    {CjkScript::Japanese, "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 0},
    {CjkScript::Japanese, "/usr/share/fonts/noto-cjk/NotoSansJP-Regular.otf", 0},
    {CjkScript::Korean, "C:\\Windows\\Fonts\\malgun.ttf", 0},
    {CjkScript::Korean, "/System/Library/Fonts/AppleSDGothicNeo.ttc", 0},
    {CjkScript::Korean, "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 1},
    {CjkScript::Korean, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 1},
    {CjkScript::Korean, "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 1},
    {CjkScript::Korean, "/usr/share/fonts/noto-cjk/NotoSansKR-Regular.otf", 0},
};

// Only the folders directly inside these roots are searched, so the roots that lie in one another
// are listed separately.
const std::string kNotoSerifRoots[] = {"/usr/share/fonts", "/usr/share/fonts/truetype",
                                       "/usr/share/fonts/opentype"};

FontBytes read_fixed(const char* path) {
    return usable_fixed_path(path) ? read_font_file(path) : nullptr;
}

// The first name of a sorted listing that is valid text of at least
// `min_len` bytes with the given start and ".ttf" end.
const std::string* first_named(const std::vector<std::string>& names, std::string_view prefix,
                               std::size_t min_len) {
    // The result points into `names`, so the list has to outlive it. File names are bytes of any
    // kind, hence the test for valid text.
    for (const std::string& n : names) {
        if (n.size() >= min_len && n.starts_with(prefix) && n.ends_with(".ttf") &&
            text::is_valid_utf8(n))
            return &n;
    }
    return nullptr;
}

std::vector<std::string> sorted_listing(const std::string& folder, bool& ok) {
    auto names = list_folder(folder, 10'000);
    // Tells a folder that cannot be listed from an empty one, as both return no paths.
    ok = names.has_value();
    if (!names) return {};
    std::vector<std::string> paths;
    paths.reserve(names->size());
    for (const std::string& n : *names) paths.push_back(join_path(folder, n.c_str()));
    std::sort(paths.begin(), paths.end(), path_less);
    return paths;
}

std::string file_name_of(const std::string& path) {
    return std::string(data::file_name_of(path));
}

}  // namespace

std::span<const SansRow> sans_rows() {
    return kSansRows;
}
std::span<const SerifRow> serif_rows() {
    return kSerifRows;
}
std::span<const CjkRow> cjk_rows() {
    return kCjkRows;
}

SansFontSet build_sans_set(bool builtin_only, std::span<const SansRow> rows) {
    if (!builtin_only) {
        for (const SansRow& row : rows) {
            FontBytes regular = read_fixed(row.regular);
            if (!regular) continue;
            FontBytes bold = read_fixed(row.bold);
            // The regular bytes stand in for a missing bold file, so both members always hold a
            // font.
            return {regular, bold ? bold : regular};
        }
    }
    // Reached when no row loads or only built-in fonts are wanted, so unlike the serif set this
    // one is never empty.
    return {builtin_font(), builtin_font()};
}

std::optional<SerifFontSet> first_installed_set(std::span<const SerifRow> rows) {
    for (const SerifRow& row : rows) {
        FontBytes regular = read_fixed(row.regular);
        if (!regular) continue;
        // Only the regular file is required. The other three may be null, and no replacement is
        // made here, unlike in build_sans_set.
        return SerifFontSet{regular, read_fixed(row.bold), read_fixed(row.italic),
                            read_fixed(row.bold_italic), false};
    }
    return std::nullopt;
}

std::optional<SerifFontSet> find_variable_noto_serif(std::span<const std::string> roots) {
    for (const std::string& root : roots) {
        bool listed = false;
        const std::vector<std::string> entries = sorted_listing(root, listed);
        if (!listed) continue;
        std::size_t folders = 0;
        for (const std::string& folder : entries) {
            // Counts real folders only; plain files and links in the root do not use up the limit.
            if (folders >= 1000) break;
            if (!is_real_folder(folder)) continue;
            ++folders;
            bool ok = false;
            const std::vector<std::string> paths = sorted_listing(folder, ok);
            std::vector<std::string> names;
            names.reserve(paths.size());
            // Taken from the sorted paths, so first_named finds the first match in path order.
            for (const std::string& p : paths) names.push_back(file_name_of(p));
            // The bracket opens the list of axes in a variable font's file name, as in
            // NotoSerif[wght].ttf, so NotoSerif-Regular.ttf does not match.
            const std::string* regular_name = first_named(names, "NotoSerif[", 10);
            if (regular_name == nullptr) continue;
            FontBytes regular = read_font_file(join_path(folder, regular_name->c_str()));
            // A file that fails to load sends the search on to the next folder and does not end
            // it.
            if (!regular) continue;
            const std::string* italic_name = first_named(names, "NotoSerif-Italic[", 17);
            FontBytes italic =
                italic_name ? read_font_file(join_path(folder, italic_name->c_str())) : nullptr;
            // The bold slots stay null because the variable files hold those weights: the last
            // member tells serif_faces to draw them from the regular and italic bytes.
            return SerifFontSet{regular, nullptr, italic, nullptr, true};
        }
    }
    return std::nullopt;
}

std::optional<SerifFontSet> build_serif_set(bool builtin_only, std::span<const SerifRow> rows,
                                            std::span<const std::string> noto_roots) {
    if (builtin_only) return std::nullopt;
    // The minimum allows for a caller with fewer rows than the split: with three rows all three
    // come first and the second part is empty.
    const std::size_t split = std::min(rows.size(), kSerifRowsBeforeVariable);
    if (auto set = first_installed_set(rows.first(split))) return set;
    if (auto set = find_variable_noto_serif(noto_roots)) return set;
    return first_installed_set(rows.subspan(split));
}

std::optional<CjkFontData> find_cjk_font(std::span<const CjkRow> rows, CjkScript script) {
    for (const CjkRow& row : rows) {
        if (row.script != script || !usable_fixed_path(row.path)) continue;
        auto bytes = read_whole_file(row.path, kMaxCjkFile);
        if (!bytes) continue;
        FontBytes shared = share(std::move(*bytes));
        // Checked at the row's own face number, since the script's face need not be face 0. A file
        // without it is given up for the next row.
        if (parses_at(shared, row.face_index)) return CjkFontData{shared, row.face_index};
    }
    return std::nullopt;
}

const SansFontSet& sans_set() {
    static const SansFontSet set = build_sans_set(builtin_fonts_only(), sans_rows());
    return set;
}

// Null when no serif font was found or only built-in fonts are wanted. Otherwise it points to a
// static that stays valid until the process ends.
const SerifFontSet* serif_set() {
    static const std::optional<SerifFontSet> set =
        build_serif_set(builtin_fonts_only(), serif_rows(), kNotoSerifRoots);
    return set ? &*set : nullptr;
}

namespace {

// For a static font the weight is ignored and the face comes back as the file has it. The axis is
// set here, before the face is shared.
std::shared_ptr<const Face> face_with_weight(const FontBytes& bytes, float weight) {
    std::unique_ptr<Face> face = Face::parse(bytes, 0);
    if (face && face->has_axis(kWeightAxisTag)) face->set_axis(kWeightAxisTag, weight);
    return face;
}

}  // namespace

std::shared_ptr<const Face> sans_regular_face() {
    static const std::shared_ptr<const Face> face = Face::parse(sans_set().regular, 0);
    return face;
}

std::shared_ptr<const Face> sans_bold_face() {
    // 600 agrees with the semi-bold files that many rows name. If the bold bytes are a static
    // regular font, there is no axis and the result looks regular.
    static const std::shared_ptr<const Face> face = face_with_weight(sans_set().bold, 600.0f);
    return face;
}

// Null without a usable regular face. The other three are independent and may each be null, so
// callers test them one by one.
const SerifFaces* serif_faces() {
    static const std::optional<SerifFaces> faces = []() -> std::optional<SerifFaces> {
        const SerifFontSet* set = serif_set();
        if (set == nullptr) return std::nullopt;
        std::shared_ptr<const Face> regular = Face::parse(set->regular, 0);
        if (!regular) return std::nullopt;
        // A variable font has no bold files: bold comes from the regular bytes and bold italic
        // from the italic ones, both through the weight axis. The references stay valid because
        // serif_set returns a static.
        const FontBytes& bold_source = set->variable ? set->regular : set->bold;
        const FontBytes& bold_italic_source = set->variable ? set->italic : set->bold_italic;
        SerifFaces out;
        out.regular = std::move(regular);
        if (bold_source) out.bold = face_with_weight(bold_source, 700.0f);
        if (set->italic) out.italic = Face::parse(set->italic, 0);
        if (bold_italic_source) out.bold_italic = face_with_weight(bold_italic_source, 700.0f);
        return out;
    }();
    return faces ? &*faces : nullptr;
}

namespace {

std::size_t script_slot(CjkScript script) {
    const auto slot = static_cast<std::size_t>(script);
    // A value outside the three slots uses slot 0, which keeps it inside the arrays below.
    return slot < 3 ? slot : 0;
}

}  // namespace

const CjkFontData* cjk_font_data(CjkScript script) {
    // One flag per script, so only scripts that are asked for are searched and a failed search is
    // not repeated. call_once also makes the result visible to other threads, so the read below
    // needs no lock.
    static std::array<std::once_flag, 3> once;
    static std::array<std::optional<CjkFontData>, 3> data;
    const std::size_t slot = script_slot(script);
    std::call_once(once[slot], [&] { data[slot] = find_cjk_font(cjk_rows(), script); });
    return data[slot] ? &*data[slot] : nullptr;
}

std::shared_ptr<const Face> cjk_face(CjkScript script) {
    // Flags of its own: the call below goes through call_once inside cjk_font_data, and sharing
    // one flag would make it wait for itself.
    static std::array<std::once_flag, 3> once;
    static std::array<std::shared_ptr<const Face>, 3> faces;
    const std::size_t slot = script_slot(script);
    std::call_once(once[slot], [&] {
        if (const CjkFontData* d = cjk_font_data(script))
            faces[slot] = Face::parse(d->bytes, d->face_index);
    });
    // Null when no font for the script was found.
    return faces[slot];
}

FontBytes builtin_font() {
    // Copied once into shared storage, because Face::parse takes FontBytes; all callers share that
    // copy.
    static const FontBytes bytes = share(std::vector<std::uint8_t>(
        embedded::kUbuntuLight, embedded::kUbuntuLight + embedded::kUbuntuLight_size));
    return bytes;
}

bool builtin_fonts_only() {
    // Only the variable's presence counts, not its value.
    return std::getenv("ORVELLA_BUILTIN_FONTS") != nullptr;
}

}  // namespace fonts

}  // namespace orvella::render
