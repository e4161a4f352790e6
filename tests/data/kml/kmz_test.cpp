// A KMZ archive made by hand: a document in a sub-folder with shared styles,
// a StyleMap chain, folders, and a ground overlay whose picture is packed
// beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/kml/kml.hpp"
#include "data/zip/zip.hpp"
#include "memory_cap.hpp"

namespace kmz_test {

namespace od = orvella::data;
namespace kml = orvella::data::kml;

// Exercises the KMZ reader from two sides: as vector layers with resolved styles, and as a list of
// ground overlays with their pictures. Each test packs KML text into an in-memory zip with
// write_archive and hands the bytes to read_document or read_ground_overlays, so no file is opened
// and the path only supplies names and error text. The order of the zip entries is part of the
// input, because a picture goes to the first entry that matches. The later tests generate their
// own small documents to check memory use and damaged entries.
constexpr std::string_view kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><name>Survey</name>
  <Style id="trail"><LineStyle><color>ff00ffff</color><width>4</width></LineStyle></Style>
  <Style id="field"><PolyStyle><color>7f00ff00</color><outline>0</outline></PolyStyle></Style>
  <StyleMap id="trail-map"><Pair><key>highlight</key><styleUrl>#field</styleUrl></Pair>
    <Pair><key>normal</key><styleUrl>#trail-map-2</styleUrl></Pair></StyleMap>
  <StyleMap id="trail-map-2"><Pair><key>normal</key><styleUrl>#trail</styleUrl></Pair></StyleMap>
  <Folder><name>Walks</name>
    <Placemark><name>Ridge</name><styleUrl>#trail-map</styleUrl>
      <LineString><coordinates>6.1,45.1 6.2,45.2 6.3,45.25</coordinates></LineString></Placemark>
    <Folder><name>Fields</name>
      <Placemark><name>Meadow</name><styleUrl>#field</styleUrl>
        <Polygon><outerBoundaryIs><LinearRing><coordinates>6,45 6.1,45 6.1,45.1 6,45</coordinates></LinearRing>
        </outerBoundaryIs></Polygon></Placemark></Folder>
  </Folder>
  <GroundOverlay><name>Old map</name><Icon><href>./img.png</href></Icon>
    <LatLonBox><north>45.5</north><south>45</south><east>6.5</east><west>6</west><rotation>-3</rotation></LatLonBox>
  </GroundOverlay>
  <GroundOverlay><Icon><href>missing.png</href></Icon>
    <LatLonBox><north>1</north><south>0</south><east>1</east><west>0</west></LatLonBox></GroundOverlay>
</Document></kml>)";

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// The mixed-case names and the entry order are deliberate: FILES/IMG.PNG stands before img.png so
// that both match the first overlay's href and the order decides. FILES/MISSING.PNG/ ends in a
// slash, which makes it a folder entry with the name the second overlay asks for.
std::vector<std::uint8_t> archive() {
    auto zip = od::zip::write_archive({{"files/doc.kml", bytes(kDocument)},
                                       {"FILES/IMG.PNG", bytes("folder picture")},
                                       {"img.png", bytes("root picture")},
                                       {"FILES/MISSING.PNG/", {}}});
    // ASSERT_ macros need a void function, so a failed write is recorded here and an empty archive
    // is returned for the caller's own assertions to trip over.
    EXPECT_TRUE(zip.has_value());
    return zip.value_or(std::vector<std::uint8_t>{});
}

TEST(Kmz, LayersStylesAndFolders) {
    const auto zip = archive();
    auto layers = kml::read_document("/maps/survey.kmz", zip);
    ASSERT_TRUE(layers.has_value()) << layers.error();
    ASSERT_EQ(layers->size(), 2u);
    const auto& lines = (*layers)[0];
    const auto& polygons = (*layers)[1];
    EXPECT_EQ(lines.read.dataset.name, "survey lines");
    EXPECT_EQ(polygons.read.dataset.name, "survey polygons");
    // Reads the first feature only and dereferences field_index unchecked, so the layer must have
    // a feature and the named field.
    const auto at = [](const od::Dataset& ds, std::string_view field) {
        return ds.features()[0].attrs[*ds.field_index(field)];
    };
    // The folder value is the whole chain of enclosing folders joined with " / ", not just the
    // innermost one.
    EXPECT_EQ(at(lines.read.dataset, "folder"), od::Value::text("Walks"));
    EXPECT_EQ(at(polygons.read.dataset, "folder"), od::Value::text("Walks / Fields"));
    // Ridge names trail-map, whose normal pair leads to trail-map-2 and from there to trail. The
    // end of the chain is stored, and the highlight pair, listed first, is not followed.
    EXPECT_EQ(at(lines.read.dataset, "style"), od::Value::text("trail"));

    kml::Style trail;
    // Colours keep the digits in the order KML writes them, alpha, blue, green, red: ff00ffff
    // becomes 0xFF00FFFF with no channels swapped.
    trail.stroke = 0xFF00FFFFu;
    trail.width = 4.0f;
    kml::Style field;
    field.fill = 0x7F00FF00u;
    field.outlined = false;
    // Each layer lists just the styles its own features end up with, so field does not appear here
    // although trail-map mentions it.
    EXPECT_EQ(lines.styles, (std::vector<kml::StyleEntry>{{"trail", trail}}));
    EXPECT_EQ(polygons.styles, (std::vector<kml::StyleEntry>{{"field", field}}));

    // The first layer lists the overlays too, without their pictures.
    ASSERT_EQ(lines.overlays.size(), 2u);
    EXPECT_EQ(lines.overlays[0].name, "Old map");
    EXPECT_EQ(lines.overlays[0].href, "./img.png");
    EXPECT_FALSE(lines.overlays[0].picture);
    EXPECT_TRUE(polygons.overlays.empty());
}

TEST(Kmz, GroundOverlayPictures) {
    const auto zip = archive();
    auto r = kml::read_ground_overlays("survey.kmz", zip);
    ASSERT_TRUE(r.has_value()) << r.error();
    // An overlay whose picture isn't found stays in the list and does not count as left out.
    EXPECT_EQ(r->left_out, 0u);
    ASSERT_EQ(r->overlays.size(), 2u);
    const od::GroundOverlay& map = r->overlays[0];
    EXPECT_EQ(map.name, "Old map");
    EXPECT_EQ(map.href, "./img.png");
    EXPECT_EQ(map.west, 6.0);
    EXPECT_EQ(map.north, 45.5);
    EXPECT_EQ(map.rotation, -3.0);
    // files/ + img.png matches FILES/IMG.PNG, the first matching entry.
    ASSERT_TRUE(map.picture);
    EXPECT_EQ(*map.picture, bytes("folder picture"));
    // A folder entry is no picture.
    EXPECT_EQ(r->overlays[1].name, "Ground overlay");
    // The overlay has no name element, hence the default name above, and its only match in the
    // archive is the folder entry.
    EXPECT_FALSE(r->overlays[1].picture);

    // The same document bare: no picture is looked for.
    auto bare = kml::read_ground_overlays("survey.kml", bytes(kDocument));
    ASSERT_TRUE(bare.has_value());
    ASSERT_EQ(bare->overlays.size(), 2u);
    EXPECT_FALSE(bare->overlays[0].picture);

    // The href alone names an entry from the archive's root too; the first
    // matching entry in archive order wins.
    auto root_first = od::zip::write_archive({{"files/doc.kml", bytes(kDocument)},
                                              {"IMG.png", bytes("root")},
                                              {"files/img.png", bytes("folder")}});
    ASSERT_TRUE(root_first.has_value());
    auto from_root = kml::read_ground_overlays("survey.kmz", *root_first);
    ASSERT_TRUE(from_root.has_value());
    ASSERT_TRUE(from_root->overlays[0].picture);
    EXPECT_EQ(*from_root->overlays[0].picture, bytes("root"));
}

// The href goes into the XML unescaped, so callers must pass text without markup characters.
std::string overlays_naming(std::string_view href, int count) {
    std::string body;
    for (int i = 0; i < count; ++i)
        body += "<GroundOverlay><Icon><href>" + std::string(href) +
                "</href></Icon><LatLonBox><north>1</north><south>0</south><east>1</east><west>0</"
                "west></LatLonBox>"
                "</GroundOverlay>";
    return R"(<kml xmlns="http://www.opengis.net/kml/2.2"><Document>)" + body + "</Document></kml>";
}

TEST(Kmz, OverlaysNamingOneEntryShareItsBytes) {
    // 256 overlays over one 32 MiB picture: one copy of it, not 256.
    const std::vector<std::uint8_t> picture(std::size_t{32} << 20, 0);
    auto zip = od::zip::write_archive(
        {{"doc.kml", bytes(overlays_naming("big.png", 256))}, {"big.png", picture}});
    ASSERT_TRUE(zip.has_value());
    // Set after the archive is built, so that only the reading has to fit. A copy for each overlay
    // would need 256 x 32 MiB = 8 GiB, sixteen times the 512 MiB allowed.
    orvella::tests::ScopedAddressCap cap(std::uint64_t{512} << 20);
    auto r = kml::read_ground_overlays("shared.kmz", *zip);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->overlays.size(), 256u);
    ASSERT_TRUE(r->overlays.front().picture);
    EXPECT_EQ(r->overlays.front().picture->size(), picture.size());
    for (const od::GroundOverlay& o : r->overlays)
        EXPECT_EQ(o.picture, r->overlays.front().picture);
}

TEST(Kmz, OnlyTheChosenDocumentAndNamedPicturesAreDecompressed) {
    // A damaged entry nobody names does not matter; a damaged picture that is
    // named fails the listing with the zip reader's message.
    auto zip = od::zip::write_archive({{"doc.kml", bytes(overlays_naming("pic.png", 1))},
                                       {"other.kml", bytes(std::string(4096, 'x'))},
                                       {"pic.png", bytes(std::string(4096, 'y'))}});
    ASSERT_TRUE(zip.has_value());
    // Takes the archive by value and damages that copy, so the intact zip can be used again for
    // the next case.
    const auto break_entry = [](std::vector<std::uint8_t> archive, std::string_view name) {
        // The first byte of the entry's data, past its local header (30
        // bytes, no extra field) and name.
        const std::string text(archive.begin(), archive.end());
        // The name also occurs in the zip's central directory and may occur in document text, so a
        // hit counts only when a local header signature stands exactly 30 bytes before it. The at
        // >= 30 test keeps that subtraction from wrapping round.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            if (at >= 30 && text.compare(at - 30, 4, "PK\x03\x04") == 0) {
                // For pic.png found at offset n, the data starts at n + 7. XOR with 0xFF flips all
                // eight bits, so the byte is certain to change.
                archive[at + name.size()] ^= 0xFF;
                return archive;
            }
        }
        // Without this failure an archive returned undamaged would let the other.kml checks pass
        // for the wrong reason.
        ADD_FAILURE() << name;
        return archive;
    };
    const auto other_broken = break_entry(*zip, "other.kml");
    EXPECT_TRUE(kml::read_document("a.kmz", other_broken).has_value());
    auto listed = kml::read_ground_overlays("a.kmz", other_broken);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->overlays.size(), 1u);
    ASSERT_TRUE(listed->overlays[0].picture);
    EXPECT_EQ(*listed->overlays[0].picture, bytes(std::string(4096, 'y')));

    auto broken = kml::read_ground_overlays("a.kmz", break_entry(*zip, "pic.png"));
    ASSERT_FALSE(broken.has_value());
    // Only the start of the message is fixed: the archive's path, then the entry's name. The rest
    // may vary.
    EXPECT_TRUE(broken.error().starts_with("a.kmz: pic.png is damaged")) << broken.error();
}

}  // namespace kmz_test
