// The saved form of presentations: the presentation, its pages and their
// tagged page kinds.
#include <array>
#include <cstdint>

#include "engine/project/doc_data.hpp"
#include "engine/project/doc_report.hpp"
#include "engine/project/doc_symbology.hpp"
#include "engine/project/doc_tagged.hpp"

namespace orvella::base::record {

namespace {

// The names pair by position with the alternatives of the variant in `PageKind::value`, so both
// lists must change together.
constexpr std::string_view kPageKindNames[] = {"map", "blank", "image", "video"};
// The kind's name is stored under `type` in the same object as the page kind's own keys, so none
// of the four records below may use `type` as a field key.
constexpr TaggedInfo kPageKind{"type", kPageKindNames, "internally tagged enum PageKind"};

// A page kind's values are read from its buffered bytes, where an array with
// values left over is "invalid length N, expected K elements in sequence":
// the centre's array form and the colour read that way.
struct BufferedCoord {
    static void read(In& in, geom::Coord& v) {
        // Only the array form needs the buffered treatment; a centre given in another form goes to
        // the ordinary codec.
        if (in.value_start() != '[') {
            Codec<geom::Coord>::read(in, v);
            return;
        }
        // Element 0 goes to `x` and element 1 to `y`, so `[3, 4]` gives x = 3 and y = 4.
        read_buffered_fixed(in, 2, "struct Coord with 2 elements",
                            [&](std::size_t i) { (i == 0 ? v.x : v.y) = in.f64(); });
    }
    static void write(Out& out, const geom::Coord& v) { Codec<geom::Coord>::write(out, v); }
};

// Colours are read as four bytes in the order red, green, blue, alpha: `[255, 128, 0, 255]`
// becomes rgba(255, 128, 0, 255). They are gathered in a local array first, so `v` changes only
// once all four have been read. Writing needs no special case and uses the ordinary colour codec.
struct BufferedColor {
    static void read(In& in, map::Color& v) {
        std::array<std::uint8_t, 4> c{};
        read_buffered_fixed(in, 4, "an array of length 4",
                            [&](std::size_t i) { Codec<std::uint8_t>::read(in, c[i]); });
        v = map::Color::rgba(c[0], c[1], c[2], c[3]);
    }
    static void write(Out& out, const map::Color& v) { Codec<map::Color>::write(out, v); }
};

}  // namespace

// `variant` marks a record that is one case of an enumeration; plain records such as Page do not
// set it. The centre names BufferedCoord explicitly, since without it the field would take the
// ordinary Coord codec and its different fault text.
template <>
struct Schema<map::PageKind::Map> {
    static constexpr std::string_view name = "PageKind::Map";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("map", &map::PageKind::Map::map),
        req<BufferedCoord>("center", &map::PageKind::Map::center),
        req("widthM", &map::PageKind::Map::width_m),
    };
};

template <>
struct Schema<map::PageKind::Blank> {
    static constexpr std::string_view name = "PageKind::Blank";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        def("text", &map::PageKind::Blank::text),
        req<BufferedColor>("background", &map::PageKind::Blank::background),
    };
};

template <>
struct Schema<map::PageKind::Image> {
    static constexpr std::string_view name = "PageKind::Image";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("image", &map::PageKind::Image::image),
        def("caption", &map::PageKind::Image::caption),
    };
};

// `poster` has no omission rule, so a video without one is still written with the key, as null.
template <>
struct Schema<map::PageKind::Video> {
    static constexpr std::string_view name = "PageKind::Video";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("source", &map::PageKind::Video::source),
        opt("poster", &map::PageKind::Video::poster),
        def("caption", &map::PageKind::Video::caption),
    };
};

// The kind is the one key a page cannot do without, as it decides what the page shows; the other
// members fall back to their defaults.
template <>
struct Schema<map::Page> {
    static constexpr std::string_view name = "Page";
    static constexpr auto fields = std::tuple{
        def("title", &map::Page::title),
        req("kind", &map::Page::kind),
        def("notes", &map::Page::notes),
        def("seconds", &map::Page::seconds),
    };
};

template <>
struct Schema<map::Presentation> {
    static constexpr std::string_view name = "Presentation";
    static constexpr auto fields = std::tuple{
        def("name", &map::Presentation::name),
        def("width", &map::Presentation::width),
        def("height", &map::Presentation::height),
        def("pages", &map::Presentation::pages),
    };
};

void Codec<map::Presentation>::read(In& in, map::Presentation& v) {
    read_fresh(in, v);
}
void Codec<map::Presentation>::write(Out& out, const map::Presentation& v) {
    write_record(out, v);
}

void Codec<map::Page>::read(In& in, map::Page& v) {
    read_fresh(in, v);
}
void Codec<map::Page>::write(Out& out, const map::Page& v) {
    write_record(out, v);
}

// The codec hands over the inner variant, and the `type` name selects which of the four schemas
// above reads the remaining keys.
void Codec<map::PageKind>::read(In& in, map::PageKind& v) {
    read_tagged(in, kPageKind, v.value);
}
void Codec<map::PageKind>::write(Out& out, const map::PageKind& v) {
    write_tagged(out, kPageKind, v.value);
}

}  // namespace orvella::base::record
