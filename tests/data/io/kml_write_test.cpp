/*
 * Checks KML export at three levels: the exact text the writer makes for small hand-made datasets,
 * the rules of the general export call, and what readers get back from exported files. The
 * exact-text tests call the writer directly. The later ones go through export_dataset into a
 * temporary folder and read the file again, with our own readers and with outside programs where
 * these are installed. expect_same_features is the shared comparison, fed with features in one
 * JSON form whichever reader they come from, so a new reader needs only a conversion to that form.
 */
#include "data/kml/kml_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/geomtext.hpp"
#include "data/gpx/gpx.hpp"
#include "data/io/vector_io.hpp"
#include "data/kml/kml.hpp"
#include "data/zip/zip.hpp"
#include "temp_dir.hpp"
#include "xml_writer_peers.hpp"

namespace kml_write_test {

namespace od = orvella::data;
namespace kml = orvella::data::kml;
namespace peers = orvella::tests::xml_writers;
using od::Value;
using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::MultiLineString;
using orvella::geom::MultiPoint;
using orvella::geom::MultiPolygon;
using orvella::geom::Polygon;
using orvella::tests::TempDir;

// Ends inside the opened name element of the document: each expected text goes on with the escaped
// dataset name and then closes the element itself.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml "
    "xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>";
constexpr std::string_view kTail = "</Document></kml>\n";

// Pins the ExtendedData body alone, without the placemark around it, for values paired with fields
// by position.
TEST(KmlExtendedData, NullsLeftOutTextsEscaped) {
    // The last name holds an ampersand and quotes because field names are written into an
    // attribute, where a raw quote would end the value early.
    const std::vector<od::Field> fields{{"n", od::FieldType::Text, {}},
                                        {"m", od::FieldType::Integer, {}},
                                        {"t", od::FieldType::Text, {}},
                                        {"a&\"b\"", od::FieldType::Text, {}}};
    struct Case {
        std::vector<Value> values;
        std::string want;
    };
    // A null leaves its element out, whereas an empty text writes an empty value, so the two stay
    // distinct in the file. The value decides the text and not the declared type: 2.5 in the
    // Integer column m is written as 2.5, and a boolean in the Text column t as False. Pairing
    // stops at the shorter of the two lists, so a fifth value for four fields is dropped.
    const Case cases[] = {
        {{Value::null(), Value::integer(3), Value::text("a<b"), Value::null()},
         "<Data name=\"m\"><value>3</value></Data><Data name=\"t\"><value>a&lt;b</value></Data>"},
        {{Value::text(""), Value::real(2.5), Value::boolean(false), Value::text("x")},
         "<Data name=\"n\"><value></value></Data><Data name=\"m\"><value>2.5</value></Data>"
         "<Data name=\"t\"><value>False</value></Data><Data "
         "name=\"a&amp;&quot;b&quot;\"><value>x</value></Data>"},
        {{Value::integer(1)},
         "<Data name=\"n\"><value>1</value></Data>"},  // fewer values than fields
        {{}, ""},
        {{Value::null(), Value::null(), Value::null(), Value::null(),
          Value::text("beyond the fields")},
         ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kml::extended_data_text(fields, c.values), c.want) << c.want;
}

// Compares the whole output as one string, so element order, line ends and number format are all
// part of what is fixed here. A deliberate change of the writer's layout means changing the
// expected text too.
TEST(KmlWriter, WritesOnePlacemarkPerFeatureWithGeometry) {
    od::Dataset ds("Parks & <Co>", orvella::geom::GeometryType::Point,
                   {{"NAME", od::FieldType::Text, {}},
                    {"n", od::FieldType::Integer, {}},
                    {"e", od::FieldType::Text, {}}});
    // An outer ring followed by a hole; the first must come out as outerBoundaryIs and the second
    // as innerBoundaryIs.
    const Polygon holed{{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}};
    // A plain point with an empty, not null, text in column e, which therefore appears as an empty
    // value.
    ds.push_feature(Geometry::point(7.5, 47),
                    {Value::text("Tom & Jerry"), Value::integer(3), Value::text("")});
    // A MultiPoint keeps its MultiGeometry wrapper even with one point. The null name is shown as
    // the word Null in escaped angle brackets, and the vertical tab, a character XML 1.0 does not
    // allow, disappears from the value.
    ds.push_feature(Geometry(MultiPoint{{{1, 2}}}),
                    {Value::null(), Value::null(), Value::text("v\x0b<")});
    // Without a geometry there is no placemark, so the word skipped must not occur anywhere in the
    // output.
    ds.push_feature(std::nullopt, {Value::text("skipped"), Value::null(), Value::null()});
    // One line in a MultiLineString is written as a bare LineString, unlike the single point of
    // the MultiPoint above.
    ds.push_feature(Geometry(MultiLineString{{{{0, 0}, {1.5, -0.25}}}}),
                    {Value::text("L"), Value::null(), Value::null()});
    // Two polygons, so a MultiGeometry. The second ring is not closed in the dataset and is
    // written as it stands, with three positions. The number 0.1234567 in an attribute is rounded
    // to 0.123457.
    ds.push_feature(Geometry(MultiPolygon{{holed, Polygon{{{5, 5}, {6, 5}, {6, 6}}}}}),
                    {Value::text("P"), Value::real(0.1234567), Value::null()});
    // Index 3 counts the feature without a geometry, so this shortens the attributes of the line
    // named L. The writer must not read past the end of that list.
    ds.features_mut()[3].attrs.resize(1);  // a feature holding fewer values than fields

    const std::string want =
        std::string(kHead) + "Parks &amp; &lt;Co&gt;</name>\n" +
        "<Placemark><name>Tom &amp; Jerry</name><ExtendedData><Data name=\"NAME\"><value>Tom &amp; "
        "Jerry</value></Data>"
        "<Data name=\"n\"><value>3</value></Data><Data "
        "name=\"e\"><value></value></Data></ExtendedData>"
        "<Point><coordinates>7.5,47</coordinates></Point></Placemark>\n"
        "<Placemark><name>&lt;Null&gt;</name><ExtendedData><Data "
        "name=\"e\"><value>v&lt;</value></Data></ExtendedData>"
        "<MultiGeometry><Point><coordinates>1,2</coordinates></Point></MultiGeometry></Placemark>\n"
        "<Placemark><name>L</name><ExtendedData><Data "
        "name=\"NAME\"><value>L</value></Data></ExtendedData>"
        "<LineString><coordinates>0,0 1.5,-0.25</coordinates></LineString></Placemark>\n"
        "<Placemark><name>P</name><ExtendedData><Data name=\"NAME\"><value>P</value></Data>"
        "<Data "
        "name=\"n\"><value>0.123457</value></Data></"
        "ExtendedData><MultiGeometry><Polygon><outerBoundaryIs>"
        "<LinearRing><coordinates>0,0 4,0 4,4 "
        "0,0</coordinates></LinearRing></outerBoundaryIs><innerBoundaryIs>"
        "<LinearRing><coordinates>1,1 2,1 2,2 "
        "1,1</coordinates></LinearRing></innerBoundaryIs></Polygon><Polygon>"
        "<outerBoundaryIs><LinearRing><coordinates>5,5 6,5 "
        "6,6</coordinates></LinearRing></outerBoundaryIs>"
        "</Polygon></MultiGeometry></Placemark>\n" +
        std::string(kTail);
    // The 0 is the index of the NAME column. It gives the placemark its name and is still written
    // as a Data element, so the original column is not lost.
    EXPECT_EQ(kml::KmlWriter::write(ds, 0), want);

    // Without a name field a placemark is named by its feature id.
    od::Dataset ids("", orvella::geom::GeometryType::Point, {});
    // The id 12 is set by hand and has to survive to the output. The coordinates probe number
    // formatting: negative zero keeps its sign, and 1e-7 is written out in decimals without an
    // exponent.
    ids.set_features({od::Feature{12, Geometry::point(-0.0, 1e-7), {}}});
    EXPECT_EQ(kml::KmlWriter::write(ids, std::nullopt),
              std::string(kHead) +
                  "</name>\n<Placemark><name>12</name><ExtendedData></ExtendedData>"
                  "<Point><coordinates>-0,0.0000001</coordinates></Point></Placemark>\n" +
                  std::string(kTail));
    // An empty dataset still gives a complete document, with an empty name and no placemarks.
    EXPECT_EQ(kml::KmlWriter::write(od::Dataset(), std::nullopt),
              std::string(kHead) + "</name>\n" + std::string(kTail));
}

// GPX, KML and KMZ hold longitude/latitude only: another target is refused
// and nothing is written; letter case of the extension does not matter.
// Tabs, line feeds and carriage returns in names and values come back from
// both writers' files exactly, in element text and in attributes alike.
TEST(XmlExport, LineBreaksAndTabsSurviveAReadBack) {
    // The second column has a tab and a line feed in its name, which KML holds in an attribute. A
    // conforming XML parser turns raw ones there into spaces, so the name can come back intact
    // only if the writer uses character references.
    od::Dataset ds("breaks", orvella::geom::GeometryType::Point,
                   {{"name", od::FieldType::Text, {}}, {"a\tb\nc", od::FieldType::Text, {}}});
    // Carriage returns are the hard case in element text: a parser reads a raw carriage return,
    // alone or before a line feed, as one line feed.
    ds.push_feature(Geometry::point(1, 2), {Value::text("x\r\ny\t"), Value::text("p\rq\r\n")});
    TempDir dir;
    for (const char* name : {"breaks.kml", "breaks.gpx"}) {
        const std::filesystem::path path = dir.dir / name;
        auto written = od::io::export_dataset(ds, path, od::Crs::lonlat());
        ASSERT_TRUE(written) << written.error().to_text();
        const std::string bytes = TempDir::read(path);
        auto back = std::string_view(name).ends_with(".kml")
                        ? kml::read_document(path.string(), orvella::base::text::as_bytes(bytes))
                        : orvella::data::gpx::GpxReader::read(path.string(),
                                                              orvella::base::text::as_bytes(bytes));
        ASSERT_TRUE(back) << back.error();
        const od::Dataset& got = back->front().read.dataset;
        ASSERT_EQ(got.feature_count(), 1u) << name;
        // Finds a column by its exact name and gives the first feature's value as text. A missing
        // column gets a text of its own, so it can't be mistaken for an empty value.
        const auto field = [&](std::string_view n) {
            for (std::size_t i = 0; i < got.fields.size(); ++i)
                if (got.fields[i].name == n) return got.features()[0].attrs[i].to_text();
            return std::string("<no field>");
        };
        // Surrounding white space is trimmed from element text by the readers.
        EXPECT_EQ(field("name"), "x\r\ny") << name;
        // The second column is looked for in the KML file only. Its value p, CR, q, CR, LF loses
        // the trailing pair to trimming and keeps the carriage return in the middle.
        if (std::string_view(name).ends_with(".kml")) {
            EXPECT_EQ(field("a\tb\nc"), "p\rq") << name;
        }
    }
}

// Tries each format twice: with a projected target under a lower-case name, which must fail, then
// in longitude/latitude under an upper-case name, which must succeed.
TEST(XmlExport, RefusesProjectedTargetsAndCountsFeaturesLeftOut) {
    TempDir dir;
    od::Dataset ds("pts", orvella::geom::GeometryType::Point, {{"name", od::FieldType::Text, {}}});
    ds.push_feature(Geometry::point(2.35, 48.85), {Value::text("Paris")});
    ds.push_feature(std::nullopt, {Value::text("nowhere")});
    auto lambert = od::Crs::parse("EPSG:2154");
    ASSERT_TRUE(lambert) << lambert.error();
    for (const char* ext : {"gpx", "kml", "kmz"}) {
        const auto path = dir.dir / (std::string("pts.") + ext);
        auto refused = od::io::export_dataset(ds, path, *lambert);
        ASSERT_FALSE(refused) << ext;
        EXPECT_EQ(refused.error().to_text(),
                  std::string("unsupported file type: .") + ext +
                      " in EPSG:2154 (it holds longitude/latitude only)");
        // Checked before the upper-case file is written, because on a file system that ignores
        // case PTS.KML would also answer to pts.kml.
        EXPECT_FALSE(std::filesystem::exists(path)) << ext;

        const auto upper =
            dir.dir / (std::string("PTS.") + orvella::base::text::ascii_uppercase(ext));
        auto written = od::io::export_dataset(ds, upper, od::Crs::lonlat());
        ASSERT_TRUE(written) << written.error().to_text();
        // The export returns the number of features left out, not the number written: here the one
        // without a geometry.
        EXPECT_EQ(*written, 1u) << ext;
        // The text inside a .kmz may be compressed and so can't be searched for Paris, but a zip
        // stores its member names in plain form, so the name of the inner document is looked for
        // instead.
        EXPECT_NE(TempDir::read(upper).find(std::string_view(ext) == "kmz" ? "doc.kml" : "Paris"),
                  std::string::npos);
    }
    // The whole folder is listed, so a leftover of a refused export or a stray temporary file
    // would fail here as well.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"PTS.GPX", "PTS.KML", "PTS.KMZ"}));
}

// The exported file's Placemarks as a peer reads them: names, Data values and
// coordinates equal what was written.
void expect_same_features(const od::Dataset& ds, const peers::Json& features,
                          const std::string& name_key, const std::string& peer) {
    // The same choice of name column that the export makes, so both sides agree on which column
    // became the placemark name.
    const auto name_field = od::io::name_field_index(ds.fields);
    // Index into the reader's features. It moves only for features with a geometry and therefore
    // falls behind the dataset's own index once one was left out.
    std::size_t at = 0;
    for (const od::Feature& f : ds.features()) {
        if (!f.geometry) continue;
        ASSERT_LT(at, features.size()) << peer;
        const peers::Json& got = features[at++];
        const peers::Json& props = got.at("properties");
        const std::string where = peer + " " + ds.name + " feature " + std::to_string(f.id);
        // The key is a parameter because ogr2ogr returns the placemark's name as Name, while
        // togeojson and our reader call it name.
        EXPECT_EQ(peers::property_text(props, name_key),
                  peers::xml_visible(od::xml::feature_name(f, name_field)))
            << where;
        for (std::size_t i = 0; i < ds.fields.size(); ++i) {
            const std::string& field = ds.fields[i].name;
            if (i == name_field)
                continue;  // written as a Data element too; the peers merge it with the name
            // Nulls are not written, so the reader must show no such property at all. An empty
            // text is not null and has to be present.
            const std::string want =
                f.attrs[i].is_null() ? "<absent>" : peers::xml_visible(f.attrs[i].to_text());
            EXPECT_EQ(peers::property_text(props, field), want) << where << " field " << field;
        }
        EXPECT_EQ(peers::lists_of(got.at("geometry")), peers::lists_of(*f.geometry)) << where;
    }
    // The bound in the loop catches too few features; this catches too many.
    EXPECT_EQ(at, features.size()) << peer << " " << ds.name;
}

// Exports real map layers and a set of awkward points as .kml and .kmz, then checks the file in
// four ways: against the writer's text, with our reader, with ogr2ogr and, for .kml, with xmllint
// and togeojson.
TEST(KmlWriter, ExportsReadBackInPeersAndOurReader) {
    std::vector<od::Dataset> sets;
    for (const char* name : {"countries-default", "rivers", "cities"}) {
        auto ds = peers::atlas(name);
        ASSERT_TRUE(ds) << ds.error();
        sets.push_back(std::move(*ds));
    }
    sets.push_back(peers::awkward_points());
    TempDir dir;
    // Set once an outside reader has compared features. It decides at the end between a pass and a
    // skip.
    bool peer_ran = false;
    for (const od::Dataset& ds : sets) {
        // Features with a geometry. The export must report the remainder as left out.
        std::size_t drawn = 0;
        for (const od::Feature& f : ds.features()) drawn += f.geometry ? 1 : 0;
        for (const char* ext : {".kml", ".kmz"}) {
            const std::filesystem::path path = dir.dir / (ds.name + ext);
            auto written = od::io::export_dataset(ds, path, od::Crs::lonlat());
            ASSERT_TRUE(written) << written.error().to_text();
            EXPECT_EQ(*written, ds.feature_count() - drawn) << path;

            // The KML text itself, unzipped for .kmz: exactly the writer's text.
            const std::string bytes = TempDir::read(path);
            // Kept apart from bytes, which go to our reader as stored: for a .kmz that is the zip
            // itself, and the reader has to unpack it.
            std::string text = bytes;
            if (std::string_view(ext) == ".kmz") {
                // The filter accepts every member, so the size check below would notice a second
                // entry in the archive.
                auto members = od::zip::read_members(orvella::base::text::as_bytes(bytes), 1u << 30,
                                                     [](std::string_view) { return true; });
                ASSERT_TRUE(members) << members.error();
                ASSERT_EQ(members->size(), 1u);
                EXPECT_EQ(members->front().name, "doc.kml");
                text.assign(members->front().bytes.begin(), members->front().bytes.end());
            }
            EXPECT_EQ(text, kml::KmlWriter::write(ds, od::io::name_field_index(ds.fields)));

            // Our own reader takes the file back (each set holds one kind, so
            // one layer).
            auto ours = kml::read_document(path.string(), orvella::base::text::as_bytes(bytes));
            ASSERT_TRUE(ours) << ours.error();
            ASSERT_EQ(ours->size(), 1u) << path;
            expect_same_features(ds, peers::features_json(ours->front().read.dataset), "name",
                                 "our reader");

            // An error that ends in "not installed" is tolerated; any other is a failure. It is
            // added without leaving the test, so the remaining files are still checked.
            if (auto gdal = peers::gdal_features(path.string()); gdal) {
                peer_ran = true;
                expect_same_features(ds, *gdal, "Name", "ogr2ogr");
            } else if (!gdal.error().ends_with("not installed")) {
                ADD_FAILURE() << gdal.error();
            }
            // The .kmz holds the same text as the .kml: the text-only peers
            // read it once.
            if (std::string_view(ext) == ".kmz") continue;
            // Checks the XML only and compares no features, so it does not count as a peer that
            // ran.
            if (auto lint = peers::xmllint_ok(path.string()); !lint) {
                if (!lint.error().ends_with("not installed")) ADD_FAILURE() << lint.error();
            }
            if (auto tg = peers::togeojson_features(path.string(), "kml"); tg) {
                peer_ran = true;
                expect_same_features(ds, *tg, "name", "togeojson");
            } else if (!tg.error().ends_with("not installed")) {
                ADD_FAILURE() << tg.error();
            }
        }
    }
    // Reached after our own reader has checked all the files. The skip only tells that no outside
    // reader confirmed the result.
    if (!peer_ran) GTEST_SKIP() << "neither ogr2ogr nor node with @tmcw/togeojson is installed";
}

}  // namespace kml_write_test
