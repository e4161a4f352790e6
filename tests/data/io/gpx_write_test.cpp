/*
 * Checks the GPX text made from datasets and the files exported from it. Small datasets are
 * compared with the exact text expected. Larger ones are exported under an address-space cap, to
 * show that an oversized text is refused and that a long one does not have to fit in memory. The
 * round trip exports real and awkward datasets, then hands each file to outside tools and to
 * GpxReader; expect_same compares every result with the source dataset.
 */
#include "data/gpx/gpx_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/geomtext.hpp"
#include "data/gpx/gpx.hpp"
#include "data/io/vector_io.hpp"
#include "data/kml/kml_write.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"
#include "xml_writer_peers.hpp"

namespace gpx_write_test {

namespace od = orvella::data;
namespace gpx = orvella::data::gpx;
namespace peers = orvella::tests::xml_writers;
using od::Value;
using orvella::geom::Geometry;
using orvella::geom::MultiLineString;
using orvella::geom::MultiPoint;
using orvella::geom::MultiPolygon;
using orvella::geom::Polygon;
using orvella::tests::TempDir;

// Every expected text starts with this, so a change to the prologue is made here once. An empty
// dataset gives exactly this plus the closing tag.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"Orvella\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";

TEST(GpxWriter, WaypointsFirstThenTracks) {
    od::Dataset ds("mixed", orvella::geom::GeometryType::Polyline,
                   {{"nAmE", od::FieldType::Text, {}}});
    // A ring with a hole. The expected track has only the three outer points, and the empty
    // polygon beside it in the multipolygon adds no segment.
    const Polygon holed{{{0, 10}, {1, 11}, {0, 10}}, {{0.2, 10.2}, {0.3, 10.3}, {0.2, 10.2}}};
    ds.push_feature(Geometry(MultiLineString{{{{1, 2}, {3, 4}}, {{5, 6}}}}), {Value::text("line")});
    ds.push_feature(Geometry::point(7.5, 47), {Value::text("Tom & Jerry")});
    ds.push_feature(std::nullopt, {Value::text("no geometry")});
    ds.push_feature(Geometry(MultiPolygon{{holed, Polygon{}}}), {Value::text("lake \"<>\"")});
    // One waypoint comes out per point, both named <Null> in escaped form. The tiny latitude must
    // appear as 0.0000001, without an exponent.
    ds.push_feature(Geometry(MultiPoint{{{-0.5, 1e-7}, {180, -90}}}), {Value::null()});
    ds.push_feature(Geometry(MultiPoint{}), {Value::text("no points")});
    // Unlike the empty multipoint, which leaves no trace, a feature with no lines still gives a
    // named track without segments. The control character \x0b is not allowed in XML 1.0 and is
    // missing from the expected name.
    ds.push_feature(Geometry(MultiLineString{}), {Value::text("no\x0b lines")});

    // The line was added first but comes out after the waypoints, because the GPX schema puts wpt
    // elements before trk. Coordinates are held as x, y, so {1, 2} becomes lat 2, lon 1.
    EXPECT_EQ(gpx::GpxWriter::write(ds, 0),
              std::string(kHead) +
                  "<wpt lat=\"47\" lon=\"7.5\"><name>Tom &amp; Jerry</name></wpt>\n"
                  "<wpt lat=\"0.0000001\" lon=\"-0.5\"><name>&lt;Null&gt;</name></wpt>\n"
                  "<wpt lat=\"-90\" lon=\"180\"><name>&lt;Null&gt;</name></wpt>\n"
                  "<trk><name>line</name><trkseg><trkpt lat=\"2\" lon=\"1\"/><trkpt lat=\"4\" "
                  "lon=\"3\"/></trkseg>"
                  "<trkseg><trkpt lat=\"6\" lon=\"5\"/></trkseg></trk>\n"
                  "<trk><name>lake &quot;&lt;&gt;&quot;</name><trkseg><trkpt lat=\"10\" lon=\"0\"/>"
                  "<trkpt lat=\"11\" lon=\"1\"/><trkpt lat=\"10\" lon=\"0\"/></trkseg></trk>\n"
                  "<trk><name>no lines</name></trk>\n"
                  "</gpx>\n");

    // Without a name field each feature is named by its id.
    od::Dataset ids("ids", orvella::geom::GeometryType::Point,
                    {{"label", od::FieldType::Text, {}}});
    // The id is set to 12 so that the expected name can come neither from the feature's position
    // nor from its label.
    ids.set_features({od::Feature{12, Geometry::point(1, 2), {Value::text("x")}}});
    EXPECT_EQ(gpx::GpxWriter::write(ids, std::nullopt),
              std::string(kHead) + "<wpt lat=\"2\" lon=\"1\"><name>12</name></wpt>\n</gpx>\n");
    EXPECT_EQ(gpx::GpxWriter::write(od::Dataset(), std::nullopt), std::string(kHead) + "</gpx>\n");
}

// The features a GPX peer gives back for one dataset: waypoints (one per point)
// or tracks (one per feature), named as written, coordinates exact.
void expect_same(const od::Dataset& ds, const peers::Json& features, const std::string& peer) {
    // Entries are matched by position in dataset order. This holds only when the dataset's
    // features all become waypoints or all become tracks, since the writer would otherwise reorder
    // them.
    const auto name_field = od::io::name_field_index(ds.fields);
    std::size_t at = 0;
    for (const od::Feature& f : ds.features()) {
        if (!f.geometry) continue;
        const std::string name = peers::xml_visible(od::xml::feature_name(f, name_field));
        const std::string where = peer + " " + ds.name + " feature " + std::to_string(f.id);
        const auto lists = peers::lists_of(*f.geometry, true);
        // A multipoint of three points takes three entries and an empty one takes none, while a
        // line or polygon feature takes one entry however many parts it has.
        const bool points = f.geometry->layer_kind() == orvella::geom::GeometryType::Point;
        // A waypoint per point; a track per line or polygon feature.
        const std::size_t entries = points ? lists.size() : 1;
        for (std::size_t k = 0; k < entries; ++k) {
            // Guards the index below. A failed ASSERT leaves only this function, so the calling
            // test goes on with its next peer.
            ASSERT_LT(at, features.size()) << where;
            const peers::Json& got = features[at++];
            EXPECT_EQ(peers::property_text(got.at("properties"), "name"), name) << where;
            const auto got_lists = peers::lists_of(got.at("geometry"));
            if (points)
                EXPECT_EQ(got_lists, (peers::Lists{lists[k]})) << where;
            else
                EXPECT_EQ(got_lists, lists) << where;
        }
    }
    // Catches surplus entries, which the loop would not reach.
    EXPECT_EQ(at, features.size()) << peer << " " << ds.name;
}

// A multipoint repeats its name for every point: two and a half megabytes
// of dataset would make ten gigabytes of GPX. The export refuses before
// writing, and leaves neither the file nor a temporary one behind.
TEST(GpxWriter, MultipointNameRepeatsPastTheLimitAreRefused) {
    od::Dataset ds("many", orvella::geom::GeometryType::Point, {{"name", od::FieldType::Text, {}}});
    MultiPoint mp;
    // 200,000 points times a 50,000-byte name is 10,000,000,000 bytes for the names alone, well
    // above 4 GiB.
    mp.points.assign(200'000, orvella::geom::Coord{1, 2});
    ds.push_feature(Geometry(std::move(mp)), {Value::text(std::string(50'000, 'n'))});
    TempDir dir;
    const std::filesystem::path path = dir.dir / "many.gpx";
    orvella::tests::ScopedAddressCap cap(std::uint64_t{64} << 20);
    auto written = od::io::export_dataset(ds, path, od::Crs::lonlat());
    ASSERT_FALSE(written);
    EXPECT_EQ(
        written.error().to_text(),
        "the GPX text would exceed 4 GiB (a multipoint repeats its name for each of its points)");
    EXPECT_TRUE(std::filesystem::is_empty(dir.dir));

    // The same check through a writer with a small limit, and the running
    // count for everything else.
    std::string got;
    // Collects whatever the writer lets through. It must still be empty at the end, so neither
    // refused write may hand over a first part of its text.
    const od::xml::TextSink sink = [&](std::string_view piece) -> orvella::base::Result<void> {
        got += piece;
        return {};
    };
    auto small = gpx::GpxWriter::write_to(ds, 0, sink, 1000);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(),
              "the GPX text would exceed 1000 bytes (a multipoint repeats its name for each of its "
              "points)");
    od::Dataset lines("lines", orvella::geom::GeometryType::Polyline, {});
    // Each point takes 24 bytes as a trkpt element, so 100 points make 2,400 bytes against the
    // limit of 1,000. No name is repeated here, hence the shorter message.
    lines.push_feature(Geometry(MultiLineString{{std::vector<orvella::geom::Coord>(100, {1, 2})}}),
                       {});
    auto over = gpx::GpxWriter::write_to(lines, std::nullopt, sink, 1000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "the GPX text would exceed 1000 bytes");
    EXPECT_TRUE(got.empty());
}

// GPX and KML exports go to the file in pieces: a text several times the
// memory the export may take is written whole.
TEST(XmlExport, LargeTextsAreWrittenInPieces) {
    od::Dataset ds("big", orvella::geom::GeometryType::Point, {{"name", od::FieldType::Text, {}}});
    // The names alone are 50,000,000 bytes, just under 48 MiB; the markup of some 41 bytes a
    // waypoint lifts the text over it. The remainder keeps longitudes within 0 to 179.
    for (int i = 0; i < 20'000; ++i)
        ds.push_feature(Geometry::point(i % 180, 1), {Value::text(std::string(2'500, 'n'))});
    // Both reference texts are built before the cap is set, as neither would fit within it.
    const std::string gpx_text = gpx::GpxWriter::write(ds, 0);
    const std::string kml_text = od::kml::KmlWriter::write(ds, 0);
    ASSERT_GT(gpx_text.size(), std::size_t{48} << 20);
    ASSERT_GT(kml_text.size(), std::size_t{96} << 20);
    TempDir dir;
    {
        // The inner block ends the cap before the files are read back whole below.
        orvella::tests::ScopedAddressCap cap(std::uint64_t{32} << 20);
        for (const char* name : {"big.gpx", "big.kml"}) {
            auto written = od::io::export_dataset(ds, dir.dir / name, od::Crs::lonlat());
            ASSERT_TRUE(written) << name << ": " << written.error().to_text();
        }
    }
    EXPECT_EQ(TempDir::read(dir.dir / "big.gpx"), gpx_text);
    EXPECT_EQ(TempDir::read(dir.dir / "big.kml"), kml_text);
}

TEST(GpxWriter, ExportsReadBackInPeersAndOurReader) {
    std::vector<od::Dataset> sets;
    for (const char* name : {"countries-default", "rivers", "cities"}) {
        auto ds = peers::atlas(name);
        ASSERT_TRUE(ds) << ds.error();
        sets.push_back(std::move(*ds));
    }
    sets.push_back(peers::awkward_points());
    TempDir dir;
    bool peer_ran = false;
    for (const od::Dataset& ds : sets) {
        std::size_t drawn = 0;
        for (const od::Feature& f : ds.features()) drawn += f.geometry ? 1 : 0;
        const bool points = ds.geometry_type == orvella::geom::GeometryType::Point;
        const std::filesystem::path path = dir.dir / (ds.name + ".gpx");
        auto written = od::io::export_dataset(ds, path, od::Crs::lonlat());
        ASSERT_TRUE(written) << written.error().to_text();
        // The export returns how many features it left out, here those without geometry.
        EXPECT_EQ(*written, ds.feature_count() - drawn);
        const std::string bytes = TempDir::read(path);
        EXPECT_EQ(bytes, gpx::GpxWriter::write(ds, od::io::name_field_index(ds.fields)));

        if (auto lint = peers::xmllint_ok(path.string()); !lint) {
            // A missing tool is tolerated, but any other error from it fails the test.
            if (!lint.error().ends_with("not installed")) ADD_FAILURE() << lint.error();
        }
        if (auto gdal = peers::gdal_features(path.string(), points ? "waypoints" : "tracks");
            gdal) {
            peer_ran = true;
            expect_same(ds, *gdal, "ogr2ogr");
        } else if (!gdal.error().ends_with("not installed")) {
            ADD_FAILURE() << gdal.error();
        }
        if (auto tg = peers::togeojson_features(path.string(), "gpx"); tg) {
            peer_ran = true;
            expect_same(ds, *tg, "togeojson");
        } else if (!tg.error().ends_with("not installed")) {
            ADD_FAILURE() << tg.error();
        }

        // Our own reader takes the file back: every waypoint or track.
        auto ours = gpx::GpxReader::read(path.string(), orvella::base::text::as_bytes(bytes));
        ASSERT_TRUE(ours) << ours.error();
        const std::string layer = points ? " waypoints" : " tracks";
        bool found = false;
        // The reader may return several layers, so the one matching this dataset's kind is picked
        // by the ending of its name.
        for (const auto& opened : *ours) {
            if (!opened.read.dataset.name.ends_with(layer)) continue;
            found = true;
            expect_same(ds, peers::features_json(opened.read.dataset), "our reader");
        }
        EXPECT_TRUE(found) << path << layer;
    }
    // Reached after our own reader has checked every file, so a skip means only that no outside
    // reader confirmed them. Running xmllint does not count as a peer.
    if (!peer_ran) GTEST_SKIP() << "neither ogr2ogr nor node with @tmcw/togeojson is installed";
}

}  // namespace gpx_write_test
