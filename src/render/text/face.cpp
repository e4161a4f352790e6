/*
 * Answers questions about one font face (glyph numbers, advances, outlines, kerning, vertical
 * metrics) by way of FreeType. Face::parse opens the face over the shared bytes, sizes the
 * per-glyph caches, copies the axes and the 'kern' table out and reads the metrics; set_axis
 * changes the variation, so it empties the caches that depend on it and reads the metrics again.
 * The glyph queries take the mutex in Impl and answer from a cache where they can. Kerning runs
 * without the lock on the copied table: kern_lookup walks the subtables and passes the usable ones
 * to the reader of their format, which goes through the bounds-checked Reader.
 */
#include "render/text/face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "base/bytes.hpp"

namespace orvella::render {

namespace {

constexpr std::uint32_t kKernTag = 0x6B65726E;  // 'kern'

// What the FreeType callbacks get back as their `user` pointer during one decomposition. FreeType
// reports no contour end, so `open` remembers that a contour still has to be closed.
struct OutlineSink {
    // Not owned; Face::outline keeps the outline alive while FreeType fills it.
    GlyphOutline* out = nullptr;
    bool open = false;
};

// FreeType's 26.6 fixed point has 64 steps to the pixel, so 96 becomes 1.5. With the size
// open_face sets, a pixel is a font unit.
float from26_6(FT_Pos v) {
    return static_cast<float>(v) / 64.0f;
}

// Appends one segment whose points (one to three) are given in order.
int push_segment(void* user, OutlineSegment::Kind kind,
                 std::initializer_list<const FT_Vector*> points) {
    OutlineSegment s{kind};
    // In the order the points arrive: a LineTo fills only the first pair, a CubicTo all three. A
    // fourth point would run past the array.
    float* const coords[] = {&s.x0, &s.y0, &s.x1, &s.y1, &s.x2, &s.y2};
    std::size_t i = 0;
    for (const FT_Vector* p : points) {
        *coords[i++] = from26_6(p->x);
        *coords[i++] = from26_6(p->y);
    }
    static_cast<OutlineSink*>(user)->out->segments.push_back(s);
    // Zero tells FreeType to go on; any other value would end the decomposition with an error.
    return 0;
}
int on_move(const FT_Vector* to, void* user) {
    auto* sink = static_cast<OutlineSink*>(user);
    // A new contour begins, so the one before it is closed here. The last contour has no successor
    // and is closed by Face::outline.
    if (sink->open) sink->out->segments.push_back({OutlineSegment::Kind::Close});
    sink->open = true;
    return push_segment(user, OutlineSegment::Kind::MoveTo, {to});
}
int on_line(const FT_Vector* to, void* user) {
    return push_segment(user, OutlineSegment::Kind::LineTo, {to});
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    return push_segment(user, OutlineSegment::Kind::QuadTo, {c, to});
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    return push_segment(user, OutlineSegment::Kind::CubicTo, {c1, c2, to});
}

}  // namespace

// FreeType objects are not safe for concurrent use, so every call into the
// parser holds the face's lock; what it answers is remembered per character
// and per glyph, which keeps repeated text cheap.
struct Face::Impl {
    // The face has a library object of its own, so the one mutex below covers all the FreeType
    // state it touches.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    mutable std::mutex mu;
    // Also holds 0 for characters without a glyph, so a miss is not searched for twice.
    mutable std::unordered_map<char32_t, std::uint16_t> glyphs;
    mutable std::vector<float> advances;  // NaN: not asked yet
    // Indexed by glyph like `advances`; the sizes equal the glyph count, which the range checks of
    // the queries rely on.
    mutable std::vector<std::shared_ptr<const GlyphOutline>> outlines;
    // 1 once an outline was asked for. It tells a glyph known to have no outline (null, 1) from
    // one not tried yet (null, 0).
    mutable std::vector<std::uint8_t> outline_done;

    // The face goes first, because closing the library also frees its faces. Either may be null
    // when open_face stopped part way.
    ~Impl() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

// The parser's face reads from the bytes, and members go in reverse order of
// declaration (the bytes before the parser): close the parser first.
Face::~Face() {
    impl_.reset();
}

namespace {

// Opens face `index` of the bytes as the faces here need it: an sfnt with
// scalable outlines and units per em, set to one pixel per font unit
// (unhinted, so outlines and advances come out in font units with any
// variation applied). False leaves whatever was opened for the caller to free.
bool open_face(FT_Library& library, FT_Face& face, const std::vector<std::uint8_t>& bytes,
               std::uint32_t index) {
    // FreeType reads the bits of a face index above the low 16 as a named variation instance, so a
    // larger number would not mean a plain face.
    if (bytes.empty() || index > 0xFFFF) return false;
    if (FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        return false;
    }
    // FreeType keeps the pointer and does not copy the bytes, so they must outlive the face.
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()),
                           static_cast<FT_Long>(index), &face) != 0) {
        face = nullptr;
        return false;
    }
    if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face) || face->units_per_EM == 0) return false;
    // The size is in 1/64 points, and at 72 dpi a point is a pixel: 1000 units per em ask for
    // 64000, which is 1000 pixels per em. Width 0 means the same as the height.
    return FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(face->units_per_EM) * 64, 72, 72) == 0;
}

}  // namespace

bool Face::parses(const FontBytes& bytes, std::uint32_t index) {
    if (!bytes) return false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // Both handles are freed below whatever the answer, since a failed open may leave the library,
    // or the library and the face, behind.
    const bool ok = open_face(library, face, *bytes, index);
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
    return ok;
}

std::unique_ptr<Face> Face::parse(FontBytes bytes, std::uint32_t index) {
    if (!bytes) return nullptr;
    std::unique_ptr<Face> f(new Face());
    f->impl_ = std::make_unique<Impl>();
    // Stored before opening, because FreeType goes on reading from these bytes for as long as the
    // face lives.
    f->bytes_ = std::move(bytes);
    f->index_ = index;
    Impl& im = *f->impl_;
    // Returning here destroys `f`, and the destructor of Impl frees whatever was opened.
    if (!open_face(im.library, im.face, *f->bytes_, index)) return nullptr;
    f->units_per_em_ = im.face->units_per_EM;
    const auto glyph_count = static_cast<std::size_t>(std::max<FT_Long>(im.face->num_glyphs, 0));
    im.advances.assign(glyph_count, std::numeric_limits<float>::quiet_NaN());
    im.outlines.assign(glyph_count, nullptr);
    im.outline_done.assign(glyph_count, 0);
    if (FT_HAS_MULTIPLE_MASTERS(im.face)) {
        FT_MM_Var* mm = nullptr;
        if (FT_Get_MM_Var(im.face, &mm) == 0 && mm != nullptr) {
            for (FT_UInt i = 0; i < mm->num_axis; ++i) {
                const FT_Var_Axis& a = mm->axis[i];
                // Axis values are 16.16 fixed point: 26214400 / 65536 is weight 400.
                f->axes_.push_back(
                    {static_cast<std::uint32_t>(a.tag), static_cast<float>(a.minimum / 65536.0),
                     static_cast<float>(a.def / 65536.0), static_cast<float>(a.maximum / 65536.0)});
            }
            // FreeType allocated the description, so it is given back through the same library.
            FT_Done_MM_Var(im.library, mm);
        }
    }
    // Copied once and never changed afterwards, which lets kerning() read it without the lock.
    f->kern_ = f->table(kKernTag);
    f->refresh_metrics();
    return f;
}

bool Face::has_axis(std::uint32_t tag) const {
    return std::any_of(axes_.begin(), axes_.end(),
                       [&](const VariationAxis& a) { return a.tag == tag; });
}

// Reads the current position on every axis, replaces the one asked for and writes the whole set
// back, so axes set earlier keep their values.
bool Face::set_axis(std::uint32_t tag, float value) {
    if (!has_axis(tag)) return false;
    // The lock covers FreeType and the caches, but ascender() and descender() read their fields
    // without it, so another thread must not be using the face yet.
    std::lock_guard lock(impl_->mu);
    std::vector<FT_Fixed> coords(axes_.size());
    if (FT_Get_Var_Design_Coordinates(impl_->face, static_cast<FT_UInt>(coords.size()),
                                      coords.data()) != 0) {
        // Without a current position the other axes start from their defaults.
        for (std::size_t i = 0; i < axes_.size(); ++i)
            coords[i] = static_cast<FT_Fixed>(axes_[i].def * 65536.0);
    }
    for (std::size_t i = 0; i < axes_.size(); ++i) {
        if (axes_[i].tag != tag) continue;
        const float v = std::clamp(value, axes_[i].min, axes_[i].max);
        // Back to 16.16 after clamping: 700 becomes 45875200.
        coords[i] = static_cast<FT_Fixed>(std::lround(static_cast<double>(v) * 65536.0));
    }
    if (FT_Set_Var_Design_Coordinates(impl_->face, static_cast<FT_UInt>(coords.size()),
                                      coords.data()) != 0) {
        return false;
    }
    // Advances and outlines change with the variation and are forgotten. The character map does
    // not, so `glyphs` stays.
    std::fill(impl_->advances.begin(), impl_->advances.end(),
              std::numeric_limits<float>::quiet_NaN());
    std::fill(impl_->outlines.begin(), impl_->outlines.end(), nullptr);
    std::fill(impl_->outline_done.begin(), impl_->outline_done.end(), 0);
    // The size is dropped by a variation change in some FreeType versions.
    FT_Set_Char_Size(impl_->face, 0, static_cast<FT_F26Dot6>(units_per_em_) * 64, 72, 72);
    refresh_metrics();
    return true;
}

// Must not lock the mutex: set_axis calls it with the lock held, and std::mutex cannot be taken
// twice by one thread.
void Face::refresh_metrics() {
    FT_Face face = impl_->face;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    // FreeType marks a missing OS/2 table with version 0xFFFF, which would otherwise pass the test
    // for version 4 or later.
    const bool use_typo = os2 != nullptr && os2->version != 0xFFFF && os2->version >= 4 &&
                          (os2->fsSelection & 0x80) != 0;
    if (use_typo) {
        ascender_ = os2->sTypoAscender;
        descender_ = os2->sTypoDescender;
        return;
    }
    float asc = hhea != nullptr ? hhea->Ascender : 0.0f;
    float desc = hhea != nullptr ? hhea->Descender : 0.0f;
    const bool have_os2 = os2 != nullptr && os2->version != 0xFFFF;
    // Ascender and descender fall back separately: with a header ascender of 0, a typographic one
    // of 0 and a Windows one of 900, the result is 900 even if the descender came from the header.
    if (asc == 0 && have_os2) {
        asc = os2->sTypoAscender;
        if (asc == 0) asc = os2->usWinAscent;
    }
    if (desc == 0 && have_os2) {
        desc = os2->sTypoDescender;
        // The Windows descent counts downwards as a positive number, so 200 becomes -200 to match
        // the other sources.
        if (desc == 0) desc = -static_cast<float>(os2->usWinDescent);
    }
    ascender_ = asc;
    descender_ = desc;
}

std::uint16_t Face::glyph_index(char32_t c) const {
    Impl& im = *impl_;
    std::lock_guard lock(im.mu);
    if (auto it = im.glyphs.find(c); it != im.glyphs.end()) return it->second;
    std::uint16_t found = 0;
    for (FT_Int i = 0; i < im.face->num_charmaps && found == 0; ++i) {
        FT_CharMap cm = im.face->charmaps[i];
        if (cm->encoding != FT_ENCODING_UNICODE) continue;
        // Selecting a map changes the FreeType face itself, one reason why this const query needs
        // the lock.
        if (FT_Set_Charmap(im.face, cm) != 0) continue;
        const FT_UInt g = FT_Get_Char_Index(im.face, static_cast<FT_ULong>(c));
        // Glyph numbers are kept in 16 bits; a larger one would be cut to a wrong glyph, so it
        // counts as not found and the next map is tried.
        if (g != 0 && g <= 0xFFFF) found = static_cast<std::uint16_t>(g);
    }
    // Bound what one face remembers of characters it was asked for.
    if (im.glyphs.size() < 65536) im.glyphs.emplace(c, found);
    // Once the memory is full, new characters are still answered, only searched for again each
    // time.
    return found;
}

float Face::advance(std::uint16_t glyph) const {
    Impl& im = *impl_;
    std::lock_guard lock(im.mu);
    if (glyph >= im.advances.size()) return 0.0f;
    float& slot = im.advances[glyph];
    if (!std::isnan(slot)) return slot;
    FT_Fixed adv = 0;
    // The advance arrives in 16.16 pixels, which are font units here: 36044800 gives 550. A
    // failure is stored as 0, so it is not asked again.
    slot = FT_Get_Advance(im.face, glyph, FT_LOAD_NO_HINTING, &adv) == 0
               ? static_cast<float>(adv / 65536.0)
               : 0.0f;
    return slot;
}

// No value and a value of 0 are different answers: the second comes from a subtable that lists the
// pair.
std::optional<std::int16_t> Face::kerning(std::uint16_t left, std::uint16_t right) const {
    if (kern_.empty()) return std::nullopt;
    return kern_lookup(kern_, left, right);
}

// The shared pointer keeps an outline usable after the lock is released, even if the cache drops
// it.
std::shared_ptr<const GlyphOutline> Face::outline(std::uint16_t glyph) const {
    Impl& im = *impl_;
    std::lock_guard lock(im.mu);
    if (glyph >= im.outlines.size()) return nullptr;
    if (im.outline_done[glyph] != 0) return im.outlines[glyph];
    // Set before loading, so each early return below is remembered as "no outline".
    im.outline_done[glyph] = 1;
    // Hinting would move points off their font-unit positions, and an embedded bitmap would come
    // back in place of the outline.
    if (FT_Load_Glyph(im.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return nullptr;
    FT_GlyphSlot slot = im.face->glyph;
    // Blank glyphs such as the space have no contours and end here.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) return nullptr;
    auto out = std::make_shared<GlyphOutline>();
    OutlineSink sink{out.get(), false};
    // The zeroed shift and delta make FreeType pass coordinates on unchanged.
    FT_Outline_Funcs funcs{};
    funcs.move_to = on_move;
    funcs.line_to = on_line;
    funcs.conic_to = on_conic;
    funcs.cubic_to = on_cubic;
    if (FT_Outline_Decompose(&slot->outline, &funcs, &sink) != 0) return nullptr;
    if (sink.open) out->segments.push_back({OutlineSegment::Kind::Close});
    FT_BBox box{};
    // The control box takes in the control points of curves, so it can be larger than the drawn
    // shape but never cuts it.
    FT_Outline_Get_CBox(&slot->outline, &box);
    out->x_min = from26_6(box.xMin);
    out->y_min = from26_6(box.yMin);
    out->x_max = from26_6(box.xMax);
    out->y_max = from26_6(box.yMax);
    im.outlines[glyph] = out;
    return out;
}

std::vector<std::uint8_t> Face::table(std::uint32_t tag) const {
    Impl& im = *impl_;
    std::lock_guard lock(im.mu);
    FT_ULong len = 0;
    // The first call has no buffer and only asks for the length. A table longer than the whole
    // file is refused before anything is allocated for it.
    if (FT_Load_Sfnt_Table(im.face, tag, 0, nullptr, &len) != 0 || len == 0 || len > bytes_->size())
        return {};
    std::vector<std::uint8_t> out(len);
    if (FT_Load_Sfnt_Table(im.face, tag, 0, out.data(), &len) != 0) return {};
    return out;
}

// ---------------------------------------------------------------------------
// 'kern'
// ---------------------------------------------------------------------------

namespace {

// Checks the range on every read, so the format readers can follow offsets found in the table and
// only have to test the result.
struct Reader {
    std::span<const std::uint8_t> d;
    bool u8(std::size_t at, std::uint8_t& v) const {
        if (at >= d.size()) return false;
        v = d[at];
        return true;
    }
    bool u16(std::size_t at, std::uint16_t& v) const { return take(at, v); }
    bool u32(std::size_t at, std::uint32_t& v) const { return take(at, v); }
    // A big-endian number at `at`; false, with `v` untouched, past the end.
    template <class T>
    bool take(std::size_t at, T& v) const {
        const std::optional<T> got = base::load_be<T>(d, at);
        if (got) v = *got;
        return got.has_value();
    }
};

// Format 0: sorted pairs (left, right, value), binary searched.
std::optional<std::int16_t> kern_format0(Reader r, std::uint16_t left, std::uint16_t right) {
    std::uint16_t n = 0;
    if (!r.u16(0, n)) return std::nullopt;
    // With the left glyph in the high half, comparing keys orders by left and then by right glyph,
    // as the table is sorted: 3 and 5 give 0x00030005.
    const std::uint32_t key = (std::uint32_t{left} << 16) | right;
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        std::uint32_t pair = 0;
        std::uint16_t value = 0;
        // Records of six bytes follow an 8-byte header: record 2 starts at 20 and its value is at
        // 24. A pair count larger than the data ends the search at the first read past the end.
        if (!r.u32(8 + mid * 6, pair) || !r.u16(8 + mid * 6 + 4, value)) return std::nullopt;
        if (pair == key) return static_cast<std::int16_t>(value);
        if (pair < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

// Format 2: two class tables whose values are byte offsets; the value sits at
// their sum, counted from the start of the subtable (header included).
std::optional<std::int16_t> kern_format2(Reader sub, std::size_t header_len, std::uint16_t left,
                                         std::uint16_t right) {
    std::uint16_t left_table = 0, right_table = 0, array = 0;
    if (!sub.u16(header_len + 2, left_table) || !sub.u16(header_len + 4, right_table) ||
        !sub.u16(header_len + 6, array)) {
        return std::nullopt;
    }
    // A class table is the first glyph, a count and one 16-bit entry per glyph: with first glyph
    // 10, glyph 12 is read at offset 8 of the table. Glyphs outside it get 0.
    auto klass = [&](std::uint16_t glyph, std::size_t table) -> std::uint16_t {
        std::uint16_t first = 0, count = 0, v = 0;
        if (!sub.u16(table, first) || !sub.u16(table + 2, count)) return 0;
        if (glyph < first || glyph - first >= count) return 0;
        if (!sub.u16(table + 4 + std::size_t{2} * (glyph - first), v)) return 0;
        return v;
    };
    const std::uint16_t lc = klass(left, left_table);
    const std::uint16_t rc = klass(right, right_table);
    // Left entries already include the start of the value array, so a smaller one means the glyph
    // has no class. With the array at 30, left 34 and right 2 read the value at 36.
    if (lc < array) return std::nullopt;
    std::uint16_t value = 0;
    if (!sub.u16(std::size_t{lc} + rc, value)) return std::nullopt;
    return static_cast<std::int16_t>(value);
}

// Format 3: byte class arrays and an index into a value list.
std::optional<std::int16_t> kern_format3(Reader r, std::uint16_t left, std::uint16_t right) {
    std::uint16_t glyphs = 0;
    std::uint8_t values = 0, left_classes = 0, right_classes = 0;
    if (!r.u16(0, glyphs) || !r.u8(2, values) || !r.u8(3, left_classes) ||
        !r.u8(4, right_classes)) {
        return std::nullopt;
    }
    if (left >= glyphs || right >= glyphs) return std::nullopt;
    const std::size_t value_at = 6;
    // With 2 values and 100 glyphs, the left classes start at 10, the right ones at 110 and the
    // index at 210.
    const std::size_t left_at = value_at + std::size_t{2} * values;
    const std::size_t right_at = left_at + glyphs;
    const std::size_t index_at = right_at + glyphs;
    std::uint8_t lc = 0, rc = 0, idx = 0;
    if (!r.u8(left_at + left, lc) || !r.u8(right_at + right, rc)) return std::nullopt;
    // A class past its count would land in another row of the index and give the value of a
    // different pair.
    if (lc >= left_classes || rc >= right_classes) return std::nullopt;
    // One row per left class: with 4 right classes, left class 2 and right class 1 read entry 9.
    if (!r.u8(index_at + std::size_t{lc} * right_classes + rc, idx)) return std::nullopt;
    if (idx >= values) return std::nullopt;
    std::uint16_t v = 0;
    if (!r.u16(value_at + std::size_t{2} * idx, v)) return std::nullopt;
    return static_cast<std::int16_t>(v);
}

}  // namespace

std::optional<std::int16_t> kern_lookup(std::span<const std::uint8_t> kern, std::uint16_t left,
                                        std::uint16_t right) {
    const Reader table{kern};
    std::uint16_t version = 0;
    if (!table.u16(0, version)) return std::nullopt;
    // The Apple version is the 32-bit number 0x00010000, whose first half reads as 1; the
    // Microsoft one is a 16-bit 0.
    const bool apple = version == 1;
    std::uint32_t count = 0;
    std::size_t at = 0;
    if (apple) {
        std::uint32_t v32 = 0;
        if (!table.u32(0, v32) || v32 != 0x00010000 || !table.u32(4, count)) return std::nullopt;
        at = 8;
    } else {
        if (version != 0) return std::nullopt;
        std::uint16_t n = 0;
        if (!table.u16(2, n)) return std::nullopt;
        count = n;
        at = 4;
    }
    // Subtables beyond a few hundred are not real kerning data.
    count = std::min<std::uint32_t>(count, 256);
    // Also ends where the bytes do, so a count larger than the table does no extra work.
    for (std::uint32_t i = 0; i < count && at < kern.size(); ++i) {
        std::size_t length = 0;
        std::size_t header_len = 0;
        std::uint8_t format = 0;
        bool horizontal = true;
        bool usable = true;
        if (apple) {
            std::uint32_t len = 0;
            std::uint16_t coverage = 0;
            // A cut-off subtable header ends the whole lookup, because the place of the next
            // subtable is unknown.
            if (!table.u32(at, len) || !table.u16(at + 4, coverage)) return std::nullopt;
            length = len;
            header_len = 8;
            // The two layouts pack coverage differently: Apple has the format in the low byte and
            // a bit for vertical, Microsoft the format in the high byte and a bit for horizontal.
            format = static_cast<std::uint8_t>(coverage & 0xFF);
            horizontal = (coverage & 0x8000) == 0;
            usable =
                (coverage & 0x6000) == 0;  // cross-stream and variation values are not pair kerning
        } else {
            std::uint16_t len = 0, coverage = 0;
            if (!table.u16(at + 2, len) || !table.u16(at + 4, coverage)) return std::nullopt;
            length = len;
            header_len = 6;
            format = static_cast<std::uint8_t>(coverage >> 8);
            horizontal = (coverage & 0x1) != 0;
            usable = (coverage & 0x6) == 0;  // minimum values and cross-stream
            if (format == 0) {
                // Large format-0 subtables overflow their 16-bit length.
                std::uint16_t pairs = 0;
                if (table.u16(at + header_len, pairs)) {
                    // 11000 pairs need 6 + 8 + 66000 = 66014 bytes, which a 16-bit field stores as
                    // 478. Taking the larger length keeps the later pairs in reach and the next
                    // subtable in place.
                    length = std::max<std::size_t>(length, header_len + 8 + std::size_t{6} * pairs);
                }
            }
        }
        // With a length of zero the walk would read the same subtable again.
        if (length < header_len) return std::nullopt;
        const std::size_t end = std::min(kern.size(), at + length);
        // Format 2 counts its offsets from the subtable's start and gets `sub`; the other formats
        // start after the header and get `body`.
        const Reader sub{kern.subspan(at, end - at)};
        const Reader body{sub.d.subspan(std::min(header_len, sub.d.size()))};
        std::optional<std::int16_t> v;
        if (horizontal && usable) {
            if (format == 0)
                v = kern_format0(body, left, right);
            else if (format == 2)
                v = kern_format2(sub, header_len, left, right);
            else if (format == 3)
                v = kern_format3(body, left, right);
        }
        // A found value of 0 ends the search too; only a subtable without the pair passes it on to
        // the next.
        if (v) return v;
        at += length;
    }
    return std::nullopt;
}

}  // namespace orvella::render
