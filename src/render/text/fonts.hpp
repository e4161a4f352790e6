#pragma once
// Where the faces that draw text come from: the installed-font catalog (every
// face under the font folders, grouped by family), the fixed sans and serif
// sets, the three CJK fallback faces and the built-in Ubuntu Light font. All
// are found lazily, once per process, and shared by every thread.
//
// ORVELLA_BUILTIN_FONTS in the environment (any value, even empty) restricts
// text to the built-in font: an empty catalog, the built-in sans set and no
// serif set. It is looked at when each of those is first built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "map/layout/layout_elements.hpp"
#include "render/text/face.hpp"

namespace orvella::render {

// The font choice of layout and report texts (the layout model's).
using FontFamily = map::FontFamily;
// "Sans", "sans", "sans-serif" give Sans; "Serif", "serif" give Serif; any
// other text is refused with the list of the five accepted forms.
base::Result<FontFamily> parse_font_family(std::string_view text);

// One installed face.
struct SystemFace {
    std::string path;
    std::uint32_t face_index = 0;
    std::uint16_t weight = 400;  // 1..1000
    bool italic = false;
    bool operator==(const SystemFace&) const = default;
};

struct FontFamilyEntry {
    std::string name;               // as spelled by the first face that brought it in
    std::vector<SystemFace> faces;  // at most one per (weight, italic)
    bool listed = false;            // some face gave this name as its first name
};

// The families sorted by name, compared as lower-cased characters; no two
// names equal under lower-casing. A family is addressed by its position.
struct SystemFontCatalog {
    std::vector<FontFamilyEntry> families;
};

struct SansFontSet {
    FontBytes regular;
    FontBytes bold;
};

struct SerifFontSet {
    FontBytes regular;
    FontBytes bold;         // may be null
    FontBytes italic;       // may be null
    FontBytes bold_italic;  // may be null
    bool variable = false;  // the regular file's weight axis gives the bold faces
};

struct SerifFaces {
    std::shared_ptr<const Face> regular;
    std::shared_ptr<const Face> bold;         // may be null
    std::shared_ptr<const Face> italic;       // may be null
    std::shared_ptr<const Face> bold_italic;  // may be null
};

enum class CjkScript : std::uint8_t { Chinese = 0, Japanese = 1, Korean = 2 };

struct CjkFontData {
    FontBytes bytes;
    std::uint32_t face_index = 0;
};

struct FaceChoice {
    SystemFace face;
    bool synthesize_italic = false;
};

namespace fonts {

// The shared catalog, built on the first call.
const SystemFontCatalog& system_catalog();
// The family index of a name (trimmed; compared as lower-cased characters).
std::optional<std::uint16_t> find_family(std::string_view name);
// The face of a family nearest the asked weight and slant.
std::optional<FaceChoice> choose_face(const FontFamilyEntry& family, bool bold, bool italic);
// The shared bytes of a face's file through the font-file cache (at most
// 48 MiB per file, 128 MiB in all; a file once refused stays refused).
FontBytes load_face_bytes(const SystemFace& face);
// The face with its weight axis at 700 when bold is asked and it has one.
std::unique_ptr<Face> apply_bold_weight(std::unique_ptr<Face> face, bool bold);
// A whole font file of at most 32 MiB whose face 0 parses.
FontBytes read_font_file(const std::string& path);

const SansFontSet& sans_set();
const SerifFontSet* serif_set();
std::shared_ptr<const Face> sans_regular_face();
std::shared_ptr<const Face> sans_bold_face();
const SerifFaces* serif_faces();
const CjkFontData* cjk_font_data(CjkScript script);
std::shared_ptr<const Face> cjk_face(CjkScript script);

// The built-in Ubuntu Light font's bytes (shared, never null).
FontBytes builtin_font();
// True when ORVELLA_BUILTIN_FONTS exists in the environment.
bool builtin_fonts_only();

}  // namespace fonts

}  // namespace orvella::render
