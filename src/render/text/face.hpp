#pragma once
// One parsed face of a TrueType or OpenType font (a single file or one face of
// a collection), read from bytes held in memory. A face answers what text
// layout and drawing ask of it: the glyph of a character, advances, kerning
// pairs, outlines in font units and the vertical metrics. The parser itself
// stays behind this class, so no caller sees its headers.
//
// A face is set up (its variation axes) by the one thread that parses it and
// is then shared read-only: every const member may be called from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvella::render {

// The bytes of a font file, shared by every face parsed from them.
using FontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// One step of a glyph outline in font units (y grows upwards).
struct OutlineSegment {
    enum class Kind : std::uint8_t { MoveTo, LineTo, QuadTo, CubicTo, Close };
    Kind kind = Kind::MoveTo;
    // MoveTo/LineTo: (x0, y0); QuadTo: control (x0, y0), end (x1, y1);
    // CubicTo: controls (x0, y0), (x1, y1), end (x2, y2).
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct GlyphOutline {
    std::vector<OutlineSegment> segments;
    // Bounds of the outline's points, font units.
    float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

struct VariationAxis {
    std::uint32_t tag = 0;  // 'wght' is 0x77676874
    float min = 0, def = 0, max = 0;
};

inline constexpr std::uint32_t kWeightAxisTag = 0x77676874;  // 'wght'

class Face {
  public:
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // Face number `index` of the bytes; nothing when they do not parse as a
    // font or have no such face.
    static std::unique_ptr<Face> parse(FontBytes bytes, std::uint32_t index);
    // Whether `parse` would succeed, without building the face's tables and
    // caches: for the checks that only ask whether a file is a usable font.
    static bool parses(const FontBytes& bytes, std::uint32_t index);

    const FontBytes& bytes() const { return bytes_; }
    std::uint32_t index() const { return index_; }

    // The variation axes of a variable font (empty for others).
    const std::vector<VariationAxis>& axes() const { return axes_; }
    bool has_axis(std::uint32_t tag) const;
    // Sets one axis (clamped to its range); false when the face has no such
    // axis. Only while the face is not yet shared.
    bool set_axis(std::uint32_t tag, float value);

    // The glyph of a character: the first Unicode character map of the face
    // that gives it a glyph other than 0; 0 when none does.
    std::uint16_t glyph_index(char32_t c) const;
    // Horizontal advance in font units, variations applied; 0 when none.
    float advance(std::uint16_t glyph) const;
    // The kerning value of a pair from the face's 'kern' table: the first
    // subtable (formats 0, 2 and 3) that has a value for it.
    std::optional<std::int16_t> kerning(std::uint16_t left, std::uint16_t right) const;
    // The outline of a glyph in font units; nothing for a glyph without one.
    std::shared_ptr<const GlyphOutline> outline(std::uint16_t glyph) const;

    // Vertical metrics in font units (descender is usually negative): the
    // OS/2 typographic values when the face asks for them (fsSelection bit 7,
    // OS/2 version 4 or later), else the horizontal header's, falling back to
    // the OS/2 typographic and then the Windows values where those are zero.
    float ascender() const { return ascender_; }
    float descender() const { return descender_; }
    std::uint16_t units_per_em() const { return units_per_em_; }
    // The raw bytes of one table of the face ('name', 'OS/2', 'kern', ...),
    // empty when the face has none.
    std::vector<std::uint8_t> table(std::uint32_t tag) const;

  private:
    Face() = default;
    struct Impl;
    void refresh_metrics();

    std::unique_ptr<Impl> impl_;
    FontBytes bytes_;
    std::uint32_t index_ = 0;
    std::vector<VariationAxis> axes_;
    std::vector<std::uint8_t> kern_;
    float ascender_ = 0, descender_ = 0;
    std::uint16_t units_per_em_ = 0;
};

// Looks a pair up in the bytes of a 'kern' table (the Microsoft layout with a
// 16-bit version and the Apple layout with a 32-bit one): the first subtable
// of format 0, 2 or 3 that holds a value for the pair. Malformed tables and
// subtables give nothing; nothing reads outside the bytes.
std::optional<std::int16_t> kern_lookup(std::span<const std::uint8_t> kern, std::uint16_t left,
                                        std::uint16_t right);

}  // namespace orvella::render
