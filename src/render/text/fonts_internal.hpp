#pragma once
// The inner steps of font discovery, open to the tests: the folder walk, the
// catalog built from a list of folders, the reading of a face's names and
// weight from its table directory, the fixed font tables and the font-file
// cache with an adjustable budget. Nothing here reports an error: every
// failure gives nothing or a smaller result.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "render/text/fonts.hpp"

namespace orvella::render::fonts {

inline constexpr int kMaxWalkDepth = 8;
inline constexpr std::size_t kMaxFoundFiles = 50'000;
inline constexpr std::size_t kMaxVisitedFolders = 20'000;
inline constexpr std::uint32_t kMaxCollectionFaces = 64;
inline constexpr std::uint64_t kMaxFixedSetFile = 0x2000000;  // 32 MiB
inline constexpr std::uint64_t kMaxCatalogFile = 0x3000000;   // 48 MiB
inline constexpr std::uint64_t kFontCacheBudget = 0x8000000;  // 128 MiB
inline constexpr std::uint64_t kMaxCjkFile = 0x8000000;       // 128 MiB

// The folders the catalog walks, in order: /usr/share/fonts,
// /usr/local/share/fonts, then, when `home` is given, its .local/share/fonts
// and .fonts.
std::vector<std::string> system_font_folders(const char* home);
// The same with HOME from the environment.
std::vector<std::string> system_font_folders();

// Walks one folder (depth 0 for a root) adding the font files found to
// `files`; `visited` holds the canonical paths of the folders already walked,
// so a folder reached twice is walked once. Symbolic links to folders are not
// followed.
void scan_font_folder(const std::string& folder, int depth, std::vector<std::string>& files,
                      std::unordered_set<std::string>& visited);

// True when a file name has a font extension (ttf, otf, ttc, otc in any case).
bool has_font_extension(std::string_view file_name);

// The catalog of every face found under the folders.
SystemFontCatalog build_catalog(const std::vector<std::string>& folders);

// `length` bytes at `offset` of an open file, or nothing when fewer are there.
std::optional<std::vector<std::uint8_t>> read_at(int fd, std::uint64_t offset, std::size_t length);

// What one face says about itself.
struct FaceInfo {
    std::vector<std::string> names;  // typographic family first, then family
    std::uint16_t weight = 400;      // 1..1000
    bool italic = false;
    bool operator==(const FaceInfo&) const = default;
};
// The face info of the face whose table directory starts at `offset`.
std::optional<FaceInfo> read_face_info(int fd, std::uint64_t offset);

// The best string of one name ID of a 'name' table, cleaned of control
// characters, at most 128 characters, trimmed; nothing when none counts.
// The strings of one call look at most kNameDecodeBudget bytes in all (the
// records of a hostile table may point at one long string many times); the
// records past the budget are not considered.
inline constexpr std::size_t kMaxNameChars = 128;
inline constexpr std::size_t kNameDecodeBudget = std::size_t{4} << 20;
std::optional<std::string> name_string(std::span<const std::uint8_t> table, std::uint16_t name_id);

// Family names compared as sequences of lower-cased characters.
int compare_family_names(std::string_view a, std::string_view b);
// The position of a name in a catalog (the name trimmed), below 65,536.
std::optional<std::uint16_t> find_in_catalog(const SystemFontCatalog& catalog,
                                             std::string_view name);

// A whole file of at most `limit` bytes, when it is a regular file that can be
// read whole.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path,
                                                         std::uint64_t limit);

// The fixed font tables.
struct SansRow {
    const char* regular;
    const char* bold;
};
struct SerifRow {
    const char* regular;
    const char* bold;
    const char* italic;
    const char* bold_italic;
};
struct CjkRow {
    CjkScript script;
    const char* path;
    std::uint32_t face_index;
};
std::span<const SansRow> sans_rows();
std::span<const SerifRow> serif_rows();  // 12 rows
std::span<const CjkRow> cjk_rows();

// The sans set from the rows (the built-in font when `builtin_only` or when no
// row's regular file is accepted).
SansFontSet build_sans_set(bool builtin_only, std::span<const SansRow> rows);
// The first row whose regular file is accepted, with its other files each
// taken when accepted.
std::optional<SerifFontSet> first_installed_set(std::span<const SerifRow> rows);
// The variable Noto Serif search under the roots.
std::optional<SerifFontSet> find_variable_noto_serif(std::span<const std::string> roots);
// The whole serif choice: rows 1-7, the variable search under the roots, rows
// 8-12 (the split is taken from `rows`: the first seven, then the rest).
std::optional<SerifFontSet> build_serif_set(bool builtin_only, std::span<const SerifRow> rows,
                                            std::span<const std::string> noto_roots);
// The first row of a script whose file is usable at its face index.
std::optional<CjkFontData> find_cjk_font(std::span<const CjkRow> rows, CjkScript script);

// The shared bytes of font files read for catalog faces: one copy per file,
// bounded by a budget of cached bytes; a file refused once stays refused.
class FontFileCache {
  public:
    explicit FontFileCache(std::uint64_t budget = kFontCacheBudget,
                           std::uint64_t per_file = kMaxCatalogFile)
        : budget_(budget), per_file_(per_file) {}
    FontBytes load(const SystemFace& face);
    std::uint64_t cached_bytes() const;

  private:
    std::optional<FontBytes> lookup_locked(const std::string& path, std::uint32_t index) const;

    mutable std::mutex mu_;
    std::map<std::string, FontBytes> entries_;  // null: unusable
    std::uint64_t total_ = 0;
    const std::uint64_t budget_;
    const std::uint64_t per_file_;
};

}  // namespace orvella::render::fonts
