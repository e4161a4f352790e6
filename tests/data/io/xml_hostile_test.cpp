// Hostile documents for every XML vector reader, through the opening road by
// extension: a document type (inline, external, or the entity bomb), nesting
// past the depth guard and more nodes than a tree may hold must each end in
// the parser's own message after the path, quickly and in bounded memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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
    {"kml", "kml", R"(<kml xmlns="http://www.opengis.net/kml/2.2"><Document>)", "</Document></kml>"},
    {"gml", "FeatureCollection",
     R"(<gml:FeatureCollection xmlns:gml="http://www.opengis.net/gml" xmlns:ogr="http://ogr.maptools.org/">)",
     "</gml:FeatureCollection>"},
    {"gpx", "gpx", R"(<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">)", "</gpx>"},
    {"landxml", "LandXML", R"(<LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2" version="1.2">)",
     "</LandXML>"},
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
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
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
             return document(k, "<!DOCTYPE " + std::string(k.root) + " [<!ELEMENT " + std::string(k.root) + " ANY>]>\n",
                             "");
         },
         kDtd},
        {"external DTD",
         [](const Kind& k) {
             return document(k, "<!DOCTYPE " + std::string(k.root) + " SYSTEM \"file:///etc/passwd\">\n", "");
         },
         kDtd},
        {"entity bomb", [](const Kind& k) { return document(k, entity_bomb(k.root), "&lol9;"); }, kDtd},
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
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// Half elements, half text runs: the scan finds too few elements to refuse,
// so the parser counts the nodes while it builds the tree, and stops at the
// limit. Run in a fresh process to see its peak memory.
TEST(XmlHostile, MoreNodesThanTheLimitStopTheParse) {
    if (!orvella::tests::kMemoryCapAvailable) GTEST_SKIP() << "no address-space cap beside a sanitizer";
    orvella::tests::TempDir t;
    const std::filesystem::path path =
        t.put("mixed.gml", document(kKinds[1], "", repeated("<b>x</b>", 12'500'000)));
    constexpr std::uint64_t kCap = std::uint64_t{1536} << 20;
    const auto run = orvella::tests::run_program(ORVELLA_OPEN_CAPPED, {std::to_string(kCap), path.string()});
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.output, path.string() + ": " + std::string(kNodes));
    EXPECT_LT(run.peak_bytes, kCap);
    RecordProperty("peak_MiB", static_cast<int>(run.peak_bytes >> 20));
}

}  // namespace xml_hostile_test
