#pragma once
// Presentations: slide shows kept in the project. Each page shows a map view,
// a text on a coloured background, a picture or a video, with a title,
// speaker notes and a display time. The same record is the whole content of
// a presentation file. Records list their fields in saved order.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "geom/geometry.hpp"
#include "map/style/color.hpp"

namespace orvella::map {

// What a page shows; saved tagged by its "type" key ("map", "blank",
// "image", "video").
struct PageKind {
    // A map of the project seen at a place.
    struct Map {
        std::string map;       // the map's name
        geom::Coord center;    // longitude, latitude in degrees
        double width_m = 0.0;  // ground width shown, metres
        bool operator==(const Map&) const = default;
    };
    // A text on a coloured page.
    struct Blank {
        std::string text;
        Color background;
        bool operator==(const Blank&) const = default;
    };
    // A PNG or JPEG picture held as base64 text.
    struct Image {
        std::string image;
        std::string caption;
        bool operator==(const Image&) const = default;
    };
    // A video file path or web address, with an optional still picture
    // (base64) shown before it plays.
    struct Video {
        std::string source;
        std::optional<std::string> poster;
        std::string caption;
        bool operator==(const Video&) const = default;
    };
    std::variant<Map, Blank, Image, Video> value = Blank{};
    bool operator==(const PageKind&) const = default;
};

struct Page {
    std::string title;
    PageKind kind;
    std::string notes;     // speaker notes
    double seconds = 5.0;  // how long the page shows when played
    bool operator==(const Page&) const = default;
};

struct Presentation {
    std::string name = "Presentation";
    // Page size in millimetres: 10 x 5.625 inches, a 16:9 page.
    double width = 254.0;
    double height = 142.875;
    std::vector<Page> pages;
    bool operator==(const Presentation&) const = default;

    // Brings a presentation read from a project or a file into range: page
    // sides within 50..2000 mm, bounded texts and page count, display times
    // within 0.5..3600 s, map views on the globe, oversized pictures dropped.
    // Texts are cut by characters, pictures measured in bytes. Cannot fail.
    void sanitize();
};

}  // namespace orvella::map
