// Hostile documents for every XML vector reader, through the opening road by
// extension: a document type (inline, external, or the entity bomb), nesting
// past the depth guard and more nodes than a tree may hold must each end in
// the parser's own message after the path, quickly and in bounded memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/io/vector_io.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace xml_hostile_test {

using namespace orvella::data;

// One kind of document: the extension that routes it and the opening and
// closing text around its content, as a real file of the kind begins.
struct Kind {
    std::string_view ext;
    std::string_view root;  // local name of the root element, for DOCTYPEs
    std::string_view open;
    std::string_view close;
};

constexpr Kind kKinds[] = {
    {"kml", "kml", R"(<kml xmlns="http://www.opengis.net/kml/2.2"><Document>)",
     "</Document></kml>"},
    {"gml", "FeatureCollection",
     R"(<gml:FeatureCollection xmlns:gml="http://www.opengis.net/gml" xmlns:ogr="http://ogr.maptools.org/">)",
     "</gml:FeatureCollection>"},
    {"gpx", "gpx", R"(<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">)",
     "</gpx>"},
    {"landxml", "LandXML",
     R"(<LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2" version="1.2">)", "</LandXML>"},
    {"rss", "rss", R"(<rss version="2.0" xmlns:georss="http://www.georss.org/georss"><channel>)",
     "</channel></rss>"},
};

constexpr std::string_view kProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kDtd = "XML with DTD detected";
constexpr std::string_view kTooDeep = "the document nests elements more than 256 deep";
constexpr std::string_view kNodes = "nodes limit reached";

std::string document(const Kind& k, std::string_view doctype, std::string_view content) {
    std::string text;
    text.reserve(kProlog.size() + doctype.size() + k.open.size() + content.size() + k.close.size());
    text += kProlog;
    text += doctype;
    text += k.open;
    text += content;
    text += k.close;
    return text;
}

// The classic entity bomb: ten levels of ten references, 10^9 "lol"s.
std::string entity_bomb(std::string_view root) {
    std::string d = "<!DOCTYPE " + std::string(root) + " [\n<!ENTITY lol \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        const std::string below = level == 1 ? "lol" : "lol" + std::to_string(level - 1);
        d += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) d += "&" + below + ";";
        d += "\">\n";
    }
    return d + "]>\n";
}

// `piece` written `times` times.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out(piece);
    out.reserve(piece.size() * times);
    while (out.size() * 2 <= piece.size() * times) out += out;
    out.append(out, 0, piece.size() * times - out.size());
    return out;
}

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
}

std::string open_error(std::string_view name, std::string_view text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    auto r = io::open_by_content(name, bytes);
    if (r) return "read " + std::to_string(r->size()) + " layers";
    return r.error().to_text();
}

TEST(XmlHostile, DocumentTypesAndNestingAreRefusedByEveryReader) {
    struct Case {
        std::string what;
        std::string (*make)(const Kind&);
        std::string_view message;
    };
    const Case cases[] = {
        {"inline DTD",
         [](const Kind& k) {
             return document(k,
                             "<!DOCTYPE " + std::string(k.root) + " [<!ELEMENT " +
                                 std::string(k.root) + " ANY>]>\n",
                             "");
         },
         kDtd},
        {"external DTD",
         [](const Kind& k) {
             return document(
                 k, "<!DOCTYPE " + std::string(k.root) + " SYSTEM \"file:///etc/passwd\">\n", "");
         },
         kDtd},
        {"entity bomb", [](const Kind& k) { return document(k, entity_bomb(k.root), "&lol9;"); },
         kDtd},
        {"300 deep", [](const Kind& k) { return document(k, "", nested(300)); }, kTooDeep},
    };
    // Nothing here may need more than a little memory, or more than a moment
    // (the bound is loose for busy machines; an expansion would take minutes).
    orvella::tests::ScopedAddressCap cap(std::uint64_t{256} << 20);
    for (const Kind& k : kKinds) {
        const std::string name = "hostile." + std::string(k.ext);
        for (const Case& c : cases) {
            const auto start = std::chrono::steady_clock::now();
            const std::string error = open_error(name, c.make(k));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(error, name + ": " + std::string(c.message)) << k.ext << ", " << c.what;
            EXPECT_LT(seconds, 5.0) << k.ext << ", " << c.what;
        }
    }
}

// 25,000,001 elements: one over the readers' node limit. The scan before the
// parse counts them, so no reader builds a tree for them.
TEST(XmlHostile, MoreElementsThanTheNodeLimit) {
    const std::string content = repeated("<b/>", 25'000'000);
    orvella::tests::ScopedAddressCap cap(std::uint64_t{1} << 30);
    for (const Kind& k : kKinds) {
        const std::string name = "many." + std::string(k.ext);
        const std::string text = document(k, "", content);
        EXPECT_EQ(open_error(name, text), name + ": " + std::string(kNodes)) << k.ext;
    }
}

// One token of a hundred megabytes or so (a comment, an attribute value) is
// still read in time linear in its length: the parser is never made to read
// the unfinished token again from its start for every small piece of it.
TEST(XmlHostile, LongTokensTakeLinearTime) {
    struct Case {
        const Kind& kind;
        std::string content;
        std::string_view expect;
        double max_cpu_seconds;
    };
    const Case cases[] = {
        {kKinds[0],
         "<!--" + std::string(std::size_t{96} << 20, 'c') +
             "--><Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>",
         "read 1 layers", 5.0},
        {kKinds[2],
         "<wpt lat=\"1\" lon=\"2\"><name x=\"" + std::string(std::size_t{48} << 20, 'a') +
             "\">w</name></wpt>",
         "read 1 layers", 5.0},
    };
    for (const Case& c : cases) {
        const std::string name = "long." + std::string(c.kind.ext);
        const std::string text = document(c.kind, "", c.content);
        const std::clock_t start = std::clock();
        EXPECT_EQ(open_error(name, text), c.expect) << c.kind.ext;
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_LT(seconds, c.max_cpu_seconds) << c.kind.ext;
        RecordProperty(std::string(c.kind.ext) + "_cpu_ms", static_cast<int>(seconds * 1000));
    }
}

// Half elements, half text runs: the scan finds too few elements to refuse,
// so the parser counts the nodes while it builds the tree, and stops at the
// limit. Run in a fresh process to see its peak memory.
TEST(XmlHostile, MoreNodesThanTheLimitStopTheParse) {
    if (!orvella::tests::kMemoryCapAvailable)
        GTEST_SKIP() << "no address-space cap beside a sanitizer";
    orvella::tests::TempDir t;
    const std::filesystem::path path =
        t.put("mixed.gml", document(kKinds[1], "", repeated("<b>x</b>", 12'500'000)));
    constexpr std::uint64_t kCap = std::uint64_t{1536} << 20;
    const auto run =
        orvella::tests::run_program(ORVELLA_OPEN_CAPPED, {std::to_string(kCap), path.string()});
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.output, path.string() + ": " + std::string(kNodes));
    EXPECT_LT(run.peak_bytes, kCap);
    RecordProperty("peak_MiB", static_cast<int>(run.peak_bytes >> 20));
}

// Rings, members and items nested in others of their kind around one long
// position list: each is taken once, as part of the outermost, so the layers
// hold about as many positions as the file, not one copy per level.
TEST(XmlHostile, NestedRingsMembersAndItemsAreTakenOnce) {
    // Depths stay inside the parser's nesting guard of 256.
    constexpr std::size_t kPairs = 50'000;
    constexpr int kDepth = 200;
    constexpr int kPairDepth = 120;  // for shapes that nest two elements a level
    std::string pairs;
    for (std::size_t i = 0; i < kPairs; ++i)
        pairs += std::to_string(i % 7) + " " + std::to_string(i % 5) + " ";
    const std::string pos_list = "<gml:posList>" + pairs + "</gml:posList>";
    const std::string exterior =
        "<gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 "
        "0</gml:posList></gml:LinearRing></gml:exterior>";
    auto around = [](std::string_view open, std::string_view inner, std::string_view close,
                     int times) {
        return repeated(open, times) + std::string(inner) + repeated(close, times);
    };
    auto gml_feature = [&](const std::string& geometry) {
        return document(kKinds[1], "",
                        "<gml:featureMember><ogr:F><ogr:geom>" + geometry +
                            "</ogr:geom></ogr:F></gml:featureMember>");
    };
    struct Case {
        std::string what;
        std::string name;
        std::string text;
        std::size_t features;  // over all layers
        std::size_t parts;     // points, lines or rings of all features
        std::uint64_t max_vertices;
    };
    const std::string where_polygon = "<Polygon>" + std::string(exterior) +
                                      around("<interior>", pos_list, "</interior>", kDepth) +
                                      "</Polygon>";
    const Case cases[] = {
        {"GML interiors in interiors", "a.gml",
         gml_feature("<gml:Polygon>" + exterior +
                     around("<gml:interior>", pos_list, "</gml:interior>", kDepth) +
                     "</gml:Polygon>"),
         1, 2, kPairs + 8},
        {"GML polygons in the holes of polygons", "b.gml",
         gml_feature("<gml:MultiSurface>" +
                     around("<gml:Polygon>" + exterior + "<gml:interior>", pos_list,
                            "</gml:interior></gml:Polygon>", kPairDepth) +
                     "</gml:MultiSurface>"),
         1, 2, kPairs + 4 * kPairDepth + 8},
        {"GML points in points", "c.gml",
         gml_feature("<gml:MultiPoint>" + around("<gml:Point>", pos_list, "</gml:Point>", kDepth) +
                     "</gml:MultiPoint>"),
         1, 1, 1},
        {"GML lines in lines", "d.gml",
         gml_feature("<gml:MultiCurve>" +
                     around("<gml:LineString>", pos_list, "</gml:LineString>", kDepth) +
                     "</gml:MultiCurve>"),
         1, 1, kPairs},
        {"feed interiors in interiors", "e.rss",
         document(kKinds[4], "",
                  "<item xmlns:gml=\"http://www.opengis.net/gml\"><georss:where>" + where_polygon +
                      "</georss:where></item>"),
         1, 2, kPairs + 8},
        {"feed items in the places of items", "f.rss",
         document(
             kKinds[4], "",
             "<x xmlns:gml=\"http://www.opengis.net/gml\">" +
                 around("<item><georss:where>",
                        "<Polygon>" + exterior + "<interior>" + pos_list + "</interior></Polygon>",
                        "</georss:where></item>", kPairDepth) +
                 "</x>"),
         1, 2, kPairs + 8},
    };
    orvella::tests::ScopedAddressCap cap(std::uint64_t{256} << 20);
    for (const Case& c : cases) {
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
        const auto start = std::chrono::steady_clock::now();
        auto layers = io::open_by_content(c.name, bytes);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!layers) {
            ADD_FAILURE() << c.what << ": " << layers.error().to_text();
            continue;
        }
        std::size_t features = 0, parts = 0;
        std::uint64_t vertices = 0;
        for (const OpenedLayer& l : *layers) {
            for (const auto& f : l.read.dataset.features()) {
                ++features;
                if (!f.geometry) continue;
                parts += f.geometry->tag() == 1 ? f.geometry->vertex_count()
                                                : f.geometry->vertex_lists().size();
                vertices += f.geometry->vertex_count();
            }
        }
        EXPECT_EQ(features, c.features) << c.what;
        EXPECT_EQ(parts, c.parts) << c.what;
        EXPECT_LE(vertices, c.max_vertices) << c.what;
        EXPECT_LT(seconds, 5.0) << c.what;
    }
}

// Items nested in the description of items: each item's values hold its own
// text, so every byte of text lands in at most one item.
TEST(XmlHostile, NestedItemsKeepTheirOwnTexts) {
    constexpr int kDepth = 125;
    const std::string filler(1'000'000, 'x');
    const std::string text =
        document(kKinds[4], "",
                 repeated("<item><georss:point>1 2</georss:point><description>d", kDepth) + filler +
                     repeated("</description></item>", kDepth));
    orvella::tests::ScopedAddressCap cap(std::uint64_t{256} << 20);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    auto layers = io::open_by_content("items.rss", bytes);
    ASSERT_TRUE(layers) << layers.error().to_text();
    ASSERT_EQ(layers->size(), 1u);
    const auto& features = layers->front().read.dataset.features();
    ASSERT_EQ(features.size(), std::size_t{kDepth});
    std::size_t described = 0;
    for (const auto& f : features) described += f.attrs.at(2).as_text()->size();
    EXPECT_EQ(described, kDepth + filler.size());
    EXPECT_EQ(features.front().attrs.at(2).as_text()->size(), 1u);
}

}  // namespace xml_hostile_test
