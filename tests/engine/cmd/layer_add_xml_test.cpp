// KML, KMZ and LandXML files added through the content road: ground-overlay
// pictures (inside the archive or beside the file, never outside its
// folder), the KML style classes, and LandXML with a coordinate system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/zip/zip.hpp"
#include "engine/ground_overlays.hpp"
#include "engine/session.hpp"
#include "map/style/renderer.hpp"
#include "render/pixmap.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace layer_add_xml_test {

using nlohmann::json;
using namespace orvella;

// Encodes a 4 by 3 picture of one colour and returns the PNG bytes in a string, the form the
// temporary files and the test server take. The function returns a value, so it can't use ASSERT:
// a failed pixmap marks the test failed and gives an empty string.
std::string png_text(map::Color color) {
    auto pixmap = render::Pixmap::create(4, 3);
    EXPECT_TRUE(pixmap);
    if (!pixmap) return {};
    pixmap->fill(color);
    const auto png = pixmap->encode_png();
    return std::string(png.begin(), png.end());
}

std::vector<std::uint8_t> as_bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Builds one ground overlay whose box is one degree wide and lies between latitudes 1 and 2; a
// west of 10 gives an east of 11. Name and href go in unescaped, so they must hold no XML special
// characters.
std::string overlay(const std::string& name, const std::string& href, double west) {
    return "<GroundOverlay><name>" + name + "</name><Icon><href>" + href +
           "</href></Icon><LatLonBox><north>2</north><south>1</south><east>" +
           std::to_string(west + 1) + "</east><west>" + std::to_string(west) +
           "</west></LatLonBox></GroundOverlay>";
}

std::string kml_document(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>)" +
           body + "</Document></kml>";
}

// Two lines that meet at 1,1, each with its own style, for tests that need something drawable.
// Feature order matters: the red line comes first, and the blue style gives no width.
const std::string kRoad =
    R"(<Style id="red"><LineStyle><color>ff0000ff</color><width>3</width></LineStyle></Style>)"
    R"(<Style id="blue"><LineStyle><color>80ff0000</color></LineStyle></Style>)"
    R"(<Placemark><name>a</name><styleUrl>#red</styleUrl><LineString><coordinates>0,0 1,1</coordinates></LineString></Placemark>)"
    R"(<Placemark><name>b</name><styleUrl>#blue</styleUrl><LineString><coordinates>1,1 2,0</coordinates></LineString></Placemark>)";

// The names of the raster layers in the order an answer lists them (the
// map keeps each new layer above the ones before).
std::vector<std::string> raster_names(const engine::Session& s, const json& answer) {
    std::vector<std::string> out;
    for (const auto& id : answer["layers"]) {
        // An id that isn't found and a layer without a raster are both passed over, so the result
        // can be shorter than the answer's list.
        const auto* l = s.map().find_layer(id.get<std::uint32_t>());
        if (l && l->raster) out.push_back(l->name);
    }
    return out;
}

// Counts over the whole map, not over one answer, so it gives a command's own result only in a
// session that has added nothing else.
std::size_t vector_layers(const engine::Session& s) {
    std::size_t n = 0;
    for (const auto& l : s.map().layers) n += l.raster ? 0 : 1;
    return n;
}

TEST(LayerAddXml, KmzOverlaysInsideTheArchiveBecomeRasters) {
    tests::TempDir dir;
    // The hrefs are spelled exactly like the member names written to the archive below. No such
    // files are put on disk beside it, so the pictures can come only from inside the KMZ.
    const std::string doc =
        kml_document(overlay("first", "files/a.png", 10) + overlay("second", "files/b.png", 20));
    auto zipped =
        data::zip::write_archive({{"doc.kml", as_bytes(doc)},
                                  {"files/a.png", as_bytes(png_text(map::Color::rgb(255, 0, 0)))},
                                  {"files/b.png", as_bytes(png_text(map::Color::rgb(0, 0, 255)))}});
    ASSERT_TRUE(zipped) << zipped.error();
    const auto path = dir.put("two.kmz", std::string(zipped->begin(), zipped->end())).string();
    engine::Session s(engine::Project::create("P"));
    // The document has no placemark: whatever the content reader says of
    // that, the pictures are added.
    auto r = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["layers"].size(), 2u) << r->dump();
    EXPECT_EQ(raster_names(s, *r), (std::vector<std::string>{"first", "second"}));
    const auto* first = s.map().find_layer((*r)["layers"][0].get<std::uint32_t>());
    ASSERT_TRUE(first && first->raster);
    // The west edge of the first box is 10 and the north edge 2. Both are small whole numbers that
    // a double holds exactly, so plain equality works here.
    EXPECT_EQ(first->data_extent().min_x, 10.0);
    EXPECT_EQ(first->data_extent().max_y, 2.0);
}

TEST(LayerAddXml, PicturesBesideTheFileStayInsideItsFolder) {
    tests::TempDir dir;
    // The document goes into kml, one level below the temporary folder. That leaves room for
    // outside.png, a real picture that exists but lies above the document's folder.
    std::filesystem::create_directories(dir.dir / "kml" / "pics");
    dir.put("outside.png", png_text(map::Color::rgb(0, 255, 0)));
    dir.put("kml/pics/ok.png", png_text(map::Color::rgb(255, 0, 0)));
    dir.put("kml/broken.png", "not a picture");
    // The link's own name lies inside the folder while its target does not, so looking at the text
    // of the reference is not enough: the link has to be followed before the folder check.
    std::filesystem::create_symlink(dir.dir / "outside.png", dir.dir / "kml" / "escape.png");
    // A relative target is resolved from the folder of the link, so this one leads to
    // kml/pics/ok.png and stays inside. It must be accepted, which shows that links as such are
    // not refused.
    std::filesystem::create_symlink("pics/ok.png", dir.dir / "kml" / "inner.png");
    // Here the folder is the link: out/outside.png holds no ".." and still ends up above kml.
    std::filesystem::create_directory_symlink(dir.dir, dir.dir / "kml" / "out");
    // A plain open of a named pipe for reading waits until some writer appears. A reader that
    // didn't look at the file type first would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((dir.dir / "kml" / "pipe.png").c_str(), 0600), 0);
    // A sparse file past the picture size limit.
    dir.put("kml/huge.png", "");
    // 300 << 20 is 314572800 bytes. Resizing sets the length without writing the data, so the test
    // stays quick.
    std::filesystem::resize_file(dir.dir / "kml" / "huge.png", std::uintmax_t{300} << 20);
    const std::string absolute = dir.at("outside.png");
    // Each overlay tries one way of naming a picture, and its name is what the checks below look
    // for. Backslashes appear twice: one reference that climbs out and one that stays inside, so
    // they must work as folder separators and still obey the folder rule.
    const std::string body =
        kRoad + overlay("ok", "pics/ok.png", 1) + overlay("dotted", "./pics/ok.png", 2) +
        overlay("linked", "inner.png", 3) + overlay("up", "../outside.png", 4) +
        overlay("sneaky", "pics/../../outside.png", 5) + overlay("rooted", absolute, 6) +
        overlay("escape", "escape.png", 7) + overlay("missing", "pics/none.png", 9) +
        overlay("broken", "broken.png", 10) + overlay("fifo", "pipe.png", 11) +
        overlay("folder", "pics", 12) + overlay("folder link", "out/outside.png", 13) +
        overlay("huge", "huge.png", 14) + overlay("back up", "..\\outside.png", 15) +
        overlay("backslashed", "pics\\ok.png", 16) +
        "<GroundOverlay><name>boxless</name><Icon><href>pics/ok.png</href></Icon></GroundOverlay>";
    const auto path = dir.put("kml/doc.kml", kml_document(body)).string();
    engine::Session s(engine::Project::create("P"));
    auto r = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(vector_layers(s), 1u);
    // Four of the references are drawn, in document order; the two roads share the single vector
    // layer counted above.
    EXPECT_EQ(raster_names(s, *r),
              (std::vector<std::string>{"ok", "dotted", "linked", "backslashed"}));
    std::string notes;
    // The overlay notes arrive joined in one Info entry. The loop keeps the last entry that
    // matches, and the empty check below catches the case of none.
    for (const auto& entry : s.log.entries)
        if (entry.level == engine::MessageLevel::Info &&
            entry.text.find("isn't in the file") != std::string::npos)
            notes = entry.text;
    const auto beside = [](const std::string& name, const std::string& ref) {
        return name + " (its picture " + ref + " isn't in the file or beside it)";
    };
    ASSERT_FALSE(notes.empty());
    EXPECT_TRUE(notes.starts_with(std::filesystem::absolute(path).string() + ": ")) << notes;
    // Each refused reference must be repeated in the note as the document wrote it, not as a
    // resolved path. A pipe, a folder and an oversized file get the same wording as a picture that
    // doesn't exist.
    for (const auto& [name, ref] :
         std::vector<std::pair<std::string, std::string>>{{"up", "../outside.png"},
                                                          {"sneaky", "pics/../../outside.png"},
                                                          {"rooted", absolute},
                                                          {"escape", "escape.png"},
                                                          {"missing", "pics/none.png"},
                                                          {"fifo", "pipe.png"},
                                                          {"folder", "pics"},
                                                          {"folder link", "out/outside.png"},
                                                          {"huge", "huge.png"},
                                                          {"back up", "..\\outside.png"}}) {
        EXPECT_NE(notes.find(beside(name, ref)), std::string::npos) << name << " in " << notes;
    }
    // The broken file is found and read but is no picture, so it gets a reason of its own. The
    // next check makes sure that reason doesn't start by repeating the overlay's name.
    EXPECT_NE(notes.find("; broken ("), std::string::npos) << notes;
    EXPECT_EQ(notes.find("broken (broken:"), std::string::npos) << notes;
    // The boxless overlay has a picture but no LatLonBox. Such overlays are counted at the end of
    // the note instead of being named.
    EXPECT_TRUE(notes.ends_with("; 1 ground overlays without a picture or a box (LatLonBox)"))
        << notes;

    // With "layer" the overlays are not looked at.
    engine::Session picked(engine::Project::create("P"));
    // The vector layer is named after the file's stem, so "doc" picks it. The result holds that
    // one layer and no raster.
    auto one = picked.run("layer.addData", {{"path", path}, {"layer", "doc"}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_TRUE(raster_names(picked, *one).empty());
    EXPECT_EQ(vector_layers(picked), 1u);
}

TEST(LayerAddXml, NothingToDrawSaysWhatWasLeftOut) {
    // The same document with and without a drawable placemark: when nothing
    // can be drawn, the notes the drawable one prints are the reasons.
    tests::TempDir dir;
    // Three things that can't be drawn: a missing picture, a reference above the folder, and a
    // placemark without a geometry.
    const std::string left = overlay("scan", "pics/none.png", 1) +
                             overlay("plan", "../outside.png", 2) +
                             "<Placemark><name>bare</name></Placemark>";
    const auto drawable = dir.put("drawable.kml", kml_document(kRoad + left)).string();
    const auto bare = dir.put("bare.kml", kml_document(left)).string();
    engine::Session s(engine::Project::create("P"));
    ASSERT_TRUE(s.run("layer.addData", {{"path", drawable}}));
    std::vector<std::string> notes;
    for (const auto& entry : s.log.entries) notes.push_back(entry.text);
    const std::string overlays =
        "scan (its picture pics/none.png isn't in the file or beside it); plan (its picture "
        "../outside.png isn't in the file or beside it)";
    const std::string skipped = "1 placemarks without a geometry Orvella draws were skipped";
    // The two kinds of note are separate log entries with different prefixes: the overlay note
    // starts with the absolute path, the placemark note with the layer name.
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        std::filesystem::absolute(drawable).string() + ": " + overlays),
              notes.end());
    EXPECT_NE(std::find(notes.begin(), notes.end(), "drawable: " + skipped), notes.end());
    auto r = s.run("layer.addData", {{"path", bare}});
    ASSERT_FALSE(r);
    // The failure joins the same two texts with "; ", overlays first, behind a single path prefix.
    // A change to the wording of either note has to keep the error in step.
    EXPECT_EQ(r.error(), std::filesystem::absolute(bare).string() + ": nothing to draw (" +
                             overlays + "; " + skipped + ")");
}

TEST(LayerAddXml, WebPicturesComeThroughTheFetchRoad) {
    tests::NoProxies no_proxy;
    tests::LoopbackServer server;
    // Only this path is given content; /none.png is left unserved on purpose, so its fetch fails.
    server.serve_bytes("/a.png", png_text(map::Color::rgb(0, 0, 255)));
    tests::TempDir dir;
    // A link-local address, expected to be refused by the fetch road itself and not by the test
    // server.
    const std::string metadata = "http://169.254.169.254/latest/a.png";
    const std::string body = kRoad + overlay("web", server.url("/a.png"), 1) +
                             overlay("web again", server.url("/a.png"), 2) +
                             overlay("gone", server.url("/none.png"), 3) +
                             overlay("metadata", metadata, 4);
    const auto path = dir.put("doc.kml", kml_document(body)).string();
    engine::Session s(engine::Project::create("P"));
    auto r = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(r) << r.error();
    // Both overlays that share the URL become layers, although the picture is requested once.
    EXPECT_EQ(raster_names(s, *r), (std::vector<std::string>{"web", "web again"}));
    EXPECT_EQ(server.count("/a.png"), 1u);  // one reference, one fetch
    std::string notes;
    for (const auto& entry : s.log.entries)
        if (entry.level == engine::MessageLevel::Info &&
            entry.text.find("could not be fetched") != std::string::npos)
            notes = entry.text;
    // The match stops at the colon because the reason after it comes from the fetch code, and its
    // wording is not this test's concern.
    EXPECT_NE(
        notes.find("gone (its picture " + server.url("/none.png") + " could not be fetched: "),
        std::string::npos)
        << notes;
    // The fetch road's address checks hold for the addresses a file names.
    EXPECT_NE(notes.find("metadata (its picture " + metadata + " could not be fetched: "),
              std::string::npos)
        << notes;
    // The failed picture was asked for exactly once, so a failure is not tried again.
    EXPECT_EQ(server.count("/none.png"), 1u);
}

TEST(LayerAddXml, OverlayPicturesTogetherHaveABudget) {
    // Six overlays of one picture in one box: past the budget of decoded
    // samples the rest are left out with a note instead of taking memory.
    tests::TempDir dir;
    dir.put("pic.png", png_text(map::Color::rgb(10, 20, 30)));
    std::string body;
    for (int i = 0; i < 6; ++i) body += overlay("copy " + std::to_string(i), "pic.png", 1);
    const std::string text = kml_document(body);
    const auto path = dir.put("doc.kml", text).string();
    // A view of the text without a copy; text has to stay alive and unchanged while bytes is in
    // use.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    std::vector<std::string> notes;
    const auto all = engine::overlay_rasters(path, bytes, notes);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_TRUE(notes.empty());
    // Measures what one decoded picture takes, the sum over its bands of samples times the size of
    // a float; a band of 12 samples, for instance, takes 48 bytes. The budget below is built from
    // this, so the test doesn't depend on the band count.
    std::uint64_t one = 0;
    for (const auto& band : all[0].grid.bands) one += band.samples.size() * sizeof(float);
    ASSERT_GT(one, 0u);
    for (const auto& r : all) EXPECT_EQ(r.grid.bands.size(), all[0].grid.bands.size());

    // Three pictures use 3 * one bytes and leave 1 byte over, so the fourth can't fit. The first
    // three in document order are kept.
    const auto three = engine::overlay_rasters(path, bytes, notes, 3 * one + 1);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2].name, "copy 2");
    const std::string left_out = " (left out: the ground-overlay pictures of one file may take " +
                                 std::to_string(3 * one + 1) + " bytes decoded)";
    EXPECT_EQ(notes, (std::vector<std::string>{"copy 3" + left_out, "copy 4" + left_out,
                                               "copy 5" + left_out}));
    EXPECT_EQ(engine::kMaxOverlayRasterBytes, std::uint64_t{1} << 30);

    // The pictures' own bytes count as well, decoded or not: a document
    // naming many large files cannot make them all be held.
    for (const char* name : {"a.png", "b.png", "c.png"}) dir.put(name, std::string(1000, 'x'));
    // Four overlays over three files of 1000 bytes each; none of the files is a picture.
    const std::string named =
        kml_document(overlay("a", "a.png", 1) + overlay("b", "b.png", 2) +
                     overlay("c", "c.png", 3) + overlay("a again", "a.png", 4));
    const auto named_path = dir.put("named.kml", named).string();
    const std::span<const std::uint8_t> named_bytes(
        reinterpret_cast<const std::uint8_t*>(named.data()), named.size());
    // The function adds to the notes it is given, so the three from the call above have to go
    // first.
    notes.clear();
    // With a budget of 2500, a and b use 2000 bytes. The remaining 500 can't take c, even though
    // nothing was decoded.
    EXPECT_TRUE(engine::overlay_rasters(named_path, named_bytes, notes, 2500).empty());
    ASSERT_EQ(notes.size(), 4u);
    const std::string over =
        " (left out: the ground-overlay pictures of one file may take 2500 bytes decoded)";
    EXPECT_TRUE(notes[0].starts_with("a (")) << notes[0];
    // The first file fits the budget and fails for another reason, so its note must not be the
    // budget one.
    EXPECT_NE(notes[0], "a" + over);
    EXPECT_EQ(notes[2], "c" + over);
    // The repeated reference gets the budget note as well, although its file had already fitted as
    // the first overlay.
    EXPECT_EQ(notes[3], "a again" + over);
}

TEST(LayerAddXml, KmlStyleClassesBecomeUniqueValues) {
    tests::TempDir dir;
    const auto path = dir.put("roads.kml", kml_document(kRoad)).string();
    engine::Session s(engine::Project::create("P"));
    auto r = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(r) << r.error();
    const auto* layer = s.map().find_layer((*r)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(layer);
    // get_if gives null when the renderer is of another kind, so a layer left with a single symbol
    // stops here with a readable message.
    const auto* unique = std::get_if<map::Renderer::Unique>(&layer->renderer.kind);
    ASSERT_TRUE(unique) << "single symbol kept";
    EXPECT_EQ(unique->field, "style");
    ASSERT_EQ(unique->classes.size(), 2u);
    const auto style = layer->dataset.field_index("style");
    ASSERT_TRUE(style);
    // The classes are keyed by the values the features carry, in first-use order.
    EXPECT_EQ(unique->classes[0].value, layer->dataset.features()[0].attrs[*style].to_text());
    // Compared with the feature's own attribute text instead of a fixed string, because a class
    // value that differed from it would match no feature.
    EXPECT_EQ(unique->classes[1].value, layer->dataset.features()[1].attrs[*style].to_text());
    // aabbggrr: ff0000ff is opaque red, 80ff0000 half-transparent blue.
    EXPECT_EQ(unique->classes[0].symbol.stroke, map::Color::rgb(255, 0, 0));
    EXPECT_EQ(unique->classes[0].symbol.stroke_width, 3.f);
    // The leading 80 is hexadecimal for 128, the alpha value; ff is then blue, with green and red
    // both 0.
    EXPECT_EQ(unique->classes[1].symbol.stroke, map::Color::rgba(0, 0, 255, 128));
}

TEST(LayerAddXml, LandXmlWithACoordinateSystemTakesTheLandXmlReader) {
    tests::TempDir dir;
    // Northing, easting in US survey feet of New York Long Island.
    const auto path = dir.put("site.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2" version="1.2">
  <CgPoints><CgPoint name="P1">200000 1000000 10</CgPoint><CgPoint name="P2">201000 1001000 12</CgPoint></CgPoints>
</LandXML>)")
                          .string();
    engine::Session s(engine::Project::create("P"));
    // The spaces around the code are deliberate: they must not stop the coordinate system from
    // being recognised.
    auto r = s.run("layer.addData", {{"path", path}, {"crs", " EPSG:2263 "}});
    ASSERT_TRUE(r) << r.error();
    // Zero lies far from the expected position, so if no layer holds a geometry the checks below
    // fail.
    double lon = 0, lat = 0;
    for (const auto& l : s.map().layers) {
        if (l.dataset.feature_count() == 0 || !l.dataset.features()[0].geometry) continue;
        // The extent of a single point is the point itself, so its minimum corner gives the
        // coordinates directly.
        const auto e = l.dataset.features()[0].geometry->extent();
        lon = e.min_x;
        lat = e.min_y;
        EXPECT_EQ(l.dataset.source, std::filesystem::absolute(path).string());
    }
    // cs2cs EPSG:2263 EPSG:4326 gives 40.71562 -73.94319 for this point.
    EXPECT_NEAR(lon, -73.94319, 1e-4);
    // The tolerance of 1e-4 degrees is about 11 metres of latitude, wide enough for small
    // differences between datum shifts but far too narrow for swapped axes.
    EXPECT_NEAR(lat, 40.71562, 1e-4);

    auto bad = s.run("layer.addData", {{"path", path}, {"crs", "nonsense"}});
    ASSERT_FALSE(bad);
    // The expected text is taken from the parser, so this checks that its message passes through
    // unchanged without fixing the wording here.
    auto parsed = data::Crs::parse("nonsense");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(bad.error(), parsed.error());
}

}  // namespace layer_add_xml_test
