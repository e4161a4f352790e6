// The LandXML reader: a hand-written survey in EPSG:2263 (US survey feet)
// converted and checked against PROJ's cs2cs, and the reader's edge cases on
// small documents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/xml.hpp"
#include "data/crs/crs.hpp"
#include "data/landxml/landxml.hpp"
#include "gdal_fixtures.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace landxml_read_test {

namespace od = orvella::data;
namespace landxml = orvella::data::landxml;
namespace geom = orvella::geom;
using orvella::tests::bytes_of;
using orvella::tests::TempDir;

using Layers = std::vector<od::OpenedLayer>;

// Runs LandXML text through the reader and checks the layers, values, notes and skip counts that
// come out. Most tests go through read(), which turns a string into bytes and gives the reader a
// path and an optional coordinate system; small helpers then pick out a layer, a field or the
// coordinates. LandXML writes northing before easting, so the expected coordinates are swapped
// against the text: "5000 1000" is x 1000, y 5000. Layers come in the order points, parcels,
// alignments, surfaces, empty ones are left out, and the first one present carries the notes for
// the whole file.
std::string fixture_text() {
    return TempDir::read(std::string(ORVELLA_TEST_DATA) + "/landxml/survey.xml");
}

// The bytes live only until this returns, so the layers handed back must not refer to them.
// Leaving crs out lets the document's own CoordinateSystem decide, and the default path is why
// layer names in many tests begin with "site".
orvella::base::Result<Layers> read(const std::string& doc,
                                   std::optional<od::Crs> crs = std::nullopt,
                                   const std::string& path = "jobs/site.xml") {
    const auto bytes = bytes_of(doc);
    return landxml::LandXmlReader::read(path, bytes, crs);
}

// A document in longitude/latitude, so the numbers pass through unconverted.
std::string lonlat_doc(const std::string& body) {
    return R"(<LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2"><CoordinateSystem epsgCode="4326"/>)" +
           body + "</LandXML>";
}

// The pointer reaches into the given layers, which must outlive it. It is null when no layer has
// that name, and callers dereference it directly.
const od::Dataset* layer(const Layers& layers, const std::string& name) {
    for (const auto& l : layers) {
        if (l.read.dataset.name == name) return &l.read.dataset;
    }
    return nullptr;
}

// at() and value() throw on a bad index or an unknown field, so a mistake ends the test instead of
// reading past the end. The reference is valid as long as the dataset is.
const od::Value& value(const od::Dataset& ds, std::size_t feature, const std::string& field) {
    return ds.features().at(feature).attrs.at(ds.field_index(field).value());
}

// A feature without geometry gives an empty list rather than an error.
std::vector<geom::Coord> coords(const od::Feature& f) {
    std::vector<geom::Coord> out;
    if (f.geometry) f.geometry->push_coords(out);
    return out;
}

// Returns the outer ring of the first polygon. It throws when the feature has no geometry or one
// that is not a MultiPolygon, so it also checks the geometry's kind.
geom::Ring ring_of(const od::Feature& f) {
    return std::get<geom::MultiPolygon>(f.geometry.value().value).polygons.at(0).at(0);
}

// Changes the first occurrence only. A pattern that isn't found is reported, since the caller
// would otherwise test the unaltered text without noticing.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// `cs2cs` from EPSG:2263 to EPSG:4326 of (easting, northing) pairs, as (lon, lat).
std::optional<std::vector<geom::Coord>> cs2cs_lonlat(const TempDir& dir,
                                                     const std::vector<geom::Coord>& pts) {
    std::string input;
    for (const geom::Coord& c : pts) {
        std::ostringstream line;
        // 17 significant digits carry a double through text without loss, so cs2cs starts from
        // exactly the numbers the reader saw.
        line.precision(17);
        line << c.x << ' ' << c.y << '\n';
        input += line.str();
    }
    const std::string file = dir.put("in.txt", input).string();
    const auto run =
        orvella::tests::run_gdal("cs2cs", {"-f", "%.12f", "EPSG:2263", "EPSG:4326", file});
    EXPECT_TRUE(run) << run.error();
    if (!run) return std::nullopt;
    std::istringstream out(*run);
    std::vector<geom::Coord> lonlat;
    // For EPSG:4326 cs2cs prints latitude first and adds a height to each line, so three numbers
    // are read per point and the first two are swapped on storing.
    double lat = 0, lon = 0, z = 0;
    while (out >> lat >> lon >> z) lonlat.push_back({lon, lat});
    // Reading stops at the first word that isn't a number, so a short list is possible and the
    // caller has to compare the counts.
    return lonlat;
}

TEST(LandXmlRead, SurveyLayersAsWritten) {
    // Read in longitude/latitude to see the file's own numbers.
    auto r = read(fixture_text(), od::Crs::lonlat(), "jobs/lot7.survey.xml");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 4u);
    const od::Dataset& pts = (*r)[0].read.dataset;
    EXPECT_EQ(pts.name, "lot7.survey points");
    ASSERT_EQ(pts.feature_count(), 4u);
    EXPECT_EQ(pts.features()[0].geometry, geom::Geometry::point(987000, 201000));
    EXPECT_EQ(value(pts, 0, "elevation"), od::Value::real(12.5));
    EXPECT_EQ(value(pts, 2, "elevation"), od::Value::null());
    EXPECT_EQ(value(pts, 0, "desc"), od::Value::text("iron pin"));
    EXPECT_EQ(value(pts, 1, "desc"), od::Value::null());
    // Null and empty text are kept apart: a desc that is absent reads as null, as for point 1,
    // while an empty one stays empty text.
    EXPECT_EQ(value(pts, 3, "desc"), od::Value::text(""));
    EXPECT_EQ(value(pts, 3, "code"), od::Value::text("MON"));

    const od::Dataset& parcels = (*r)[1].read.dataset;
    EXPECT_EQ(parcels.name, "lot7.survey parcels");
    ASSERT_EQ(parcels.feature_count(), 1u);
    // Four corners give five coordinates because the ring is closed by repeating the first one.
    EXPECT_EQ(ring_of(parcels.features()[0]), (geom::Ring{{987000, 201000},
                                                          {987250, 201000},
                                                          {987250, 201180.5},
                                                          {987000, 201180.5},
                                                          {987000, 201000}}));
    // This agrees with the ring, 250 x 180.5 = 45125, but it is taken from the area attribute and
    // not computed.
    EXPECT_EQ(value(parcels, 0, "area"), od::Value::real(45125));
    EXPECT_EQ(value(parcels, 0, "name"), od::Value::text("LOT 7"));

    const od::Dataset& align = (*r)[2].read.dataset;
    ASSERT_EQ(align.feature_count(), 1u);
    EXPECT_EQ(
        coords(align.features()[0]),
        (std::vector<geom::Coord>{{986900, 200900}, {987250, 201000}, {987420.75, 201300.25}}));
    EXPECT_EQ(value(align, 0, "length"), od::Value::real(612.5));
    EXPECT_EQ(value(align, 0, "staStart"), od::Value::real(1000));

    const od::Dataset& surf = (*r)[3].read.dataset;
    ASSERT_EQ(surf.feature_count(), 2u);  // the third face is hidden
    EXPECT_EQ(ring_of(surf.features()[0]),
              (geom::Ring{{987000, 201000}, {987100, 201000}, {987100, 201100}, {987000, 201000}}));
    EXPECT_EQ(value(surf, 0, "surface"), od::Value::text("EG"));
    EXPECT_EQ(value(surf, 0, "elevation"), od::Value::real(11));
    EXPECT_EQ(value(surf, 1, "elevation"), od::Value::null());  // one corner without z

    for (const auto& l : *r) {
        EXPECT_TRUE(l.read.warnings.empty());
        // The hidden face is left out on purpose and so does not count as skipped.
        EXPECT_EQ(l.read.skipped, 0u);
    }
}

TEST(LandXmlPeer, FileSystemConvertsAsCs2csDoes) {
    if (!orvella::tests::gdal_program("cs2cs")) GTEST_SKIP() << "PROJ's cs2cs is not installed";
    const std::string text = fixture_text();
    // Read as longitude/latitude, the file's feet come through untouched and can serve as input
    // for cs2cs.
    auto raw = read(text, od::Crs::lonlat());
    // The fixture writes the code as " 2263 " with spaces around it, so this read also shows that
    // they don't matter.
    auto converted = read(text);
    ASSERT_TRUE(raw) << raw.error();
    ASSERT_TRUE(converted) << converted.error();
    // The caller's system wins; the file's CoordinateSystem then plays no part.
    auto given =
        read(replace(text, R"(epsgCode=" 2263 ")", R"(epsgCode="4326")"), od::Crs::from_code(2263));
    ASSERT_TRUE(given) << given.error();
    // With the epsgCode attribute gone, the caller's system is the only source left, and the
    // result must still be the same.
    auto undeclared = read(replace(text, R"(epsgCode=" 2263 ")", ""), od::Crs::from_code(2263));
    ASSERT_TRUE(undeclared) << undeclared.error();

    // Collected by layer, feature and coordinate. The loops below walk in the same order, which is
    // what makes the running index k line up.
    std::vector<geom::Coord> file_numbers;
    for (const auto& l : *raw) {
        for (const od::Feature& f : l.read.dataset.features()) {
            for (const geom::Coord& c : coords(f)) file_numbers.push_back(c);
        }
    }
    TempDir dir;
    const auto expected = cs2cs_lonlat(dir, file_numbers);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->size(), file_numbers.size());
    for (const Layers* layers : {&*converted, &*given, &*undeclared}) {
        ASSERT_EQ(layers->size(), raw->size());
        std::size_t k = 0;
        for (const auto& l : *layers) {
            EXPECT_TRUE(l.read.warnings.empty());
            // Converted coordinates are longitude and latitude, and the dataset then names no
            // system of its own.
            EXPECT_EQ(l.read.dataset.crs, std::nullopt);
            for (const od::Feature& f : l.read.dataset.features()) {
                for (const geom::Coord& c : coords(f)) {
                    ASSERT_LT(k, expected->size());
                    // 1e-9 degrees is about a tenth of a millimetre on the ground, far coarser
                    // than the twelve decimals printed by cs2cs.
                    EXPECT_NEAR(c.x, (*expected)[k].x, 1e-9) << k;
                    EXPECT_NEAR(c.y, (*expected)[k].y, 1e-9) << k;
                    ++k;
                }
            }
        }
        // Catches a read that returns too few coordinates, which the loop alone would accept.
        EXPECT_EQ(k, expected->size());
    }
}

TEST(LandXmlRead, CoordinateSystemChoiceAndNotes) {
    const std::string body = R"(<CgPoint>5000 1000</CgPoint>)";
    // The notes are compared in full, so any change to the reader's wording has to be made here
    // too.
    const std::string unknown =
        "the file's coordinate system, EPSG:1, isn't one Orvella converts (give \"crs\" as a WKT "
        "or another code): "
        "coordinates are kept as they are";
    const std::string missing =
        "the file doesn't say its coordinate system (give \"crs\", such as EPSG:2263): coordinates "
        "are kept as they "
        "are";
    struct Case {
        std::string systems;
        std::optional<od::Crs> given;
        std::vector<std::string> notes;
        bool converted;
    };
    // The sixth case has a system with no code, then 4294967296, which is 2^32 and one too large
    // for 32 bits, then 1. The note names EPSG:1, so the first two don't settle the choice. In the
    // last case the caller's system replaces the unknown one and the note goes with it.
    const std::vector<Case> cases = {
        {R"(<CoordinateSystem epsgCode="4326"/>)", std::nullopt, {}, false},
        {R"(<CoordinateSystem epsgCode="1"/>)", std::nullopt, {unknown}, false},
        {"", std::nullopt, {missing}, false},
        {"", od::Crs::lonlat(), {}, false},
        {R"(<CoordinateSystem epsgCode="EPSG:2263"/><X><CoordinateSystem epsgCode="+2263"/></X>)",
         std::nullopt,
         {},
         true},
        {R"(<CoordinateSystem/><CoordinateSystem epsgCode="4294967296"/><CoordinateSystem epsgCode="1"/>)",
         std::nullopt,
         {unknown},
         false},
        {R"(<CoordinateSystem epsgCode="1"/>)", od::Crs::from_code(2263), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systems);
        auto r = read("<LandXML>" + c.systems + body + "</LandXML>", c.given);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->front().read.warnings, c.notes);
        const geom::Coord at = coords(r->front().read.dataset.features()[0]).at(0);
        // The body is x 1000, y 5000 when kept as it is, so a difference in either number means a
        // conversion took place.
        EXPECT_EQ(at.x != 1000 || at.y != 5000, c.converted);
        if (c.converted) {
            // New York feet turned into degrees must land in the longitude range; a merely shifted
            // or rescaled value would likely not.
            EXPECT_LT(std::fabs(at.x), 180.0);
        }
    }
}

TEST(LandXmlRead, PointsParcelsAndAlignmentsEdgeCases) {
    auto r = read(lonlat_doc(R"(
        <CgPoint name="A" code="c">5000.0 1000.0 12.5</CgPoint>
        <CgPoint name="B">5000 1000</CgPoint>
        <CgPoint name="bad1">5000</CgPoint>
        <CgPoint name="bad2">5000 abc</CgPoint>
        <CgPoint name="P7">10 20</CgPoint>
        <CgPoint name="C">30 40</CgPoint>
        <Parcel name="tri" area=" 120.5"><CoordGeom>
          <Line><Start>1 1</Start><End>1 2</End></Line><Line><Start>1 2</Start><End>2 2</End></Line>
        </CoordGeom></Parcel>
        <Parcel name="two" area="7"><CoordGeom><Line><Start>1 1</Start><End>1 2</End></Line></CoordGeom></Parcel>
        <Parcel name="no geometry"><Other><CoordGeom/></Other></Parcel>
        <Alignment name="ref" length="12" staStart="x"><CoordGeom>
          <Line><Start pntRef="P7"/><End pntRef="nowhere"/></Line><Spiral><Start>30 40</Start><End pntRef="C"/></Spiral>
        </CoordGeom></Alignment>
        <Alignment name="short"><CoordGeom><Line><Start>1 1</Start><End>1 1</End></Line></CoordGeom></Alignment>)"));
    ASSERT_TRUE(r) << r.error();
    const od::Dataset& pts = *layer(*r, "site points");
    // Of six points, A, B, P7 and C remain; bad1 has one number and bad2 has a word in place of
    // the second.
    ASSERT_EQ(pts.feature_count(), 4u);
    EXPECT_EQ(pts.features()[0].geometry, geom::Geometry::point(1000, 5000));
    EXPECT_EQ(value(pts, 0, "elevation"), od::Value::real(12.5));
    EXPECT_EQ(value(pts, 1, "elevation"), od::Value::null());

    const od::Dataset& parcels = *layer(*r, "site parcels");
    // The parcel with two distinct points can't make a ring and is counted as skipped. The one
    // whose CoordGeom sits inside another element is treated as having no geometry and is dropped
    // without being counted.
    ASSERT_EQ(parcels.feature_count(), 1u);
    // Both lines contain "1 2", which appears once as (2, 1) because a point equal to the one
    // before it is dropped. The ring is then closed with the first point.
    EXPECT_EQ(ring_of(parcels.features()[0]), (geom::Ring{{1, 1}, {2, 1}, {2, 2}, {1, 1}}));
    EXPECT_EQ(value(parcels, 0, "area"), od::Value::null());  // not trimmed
    EXPECT_EQ(value(parcels, 0, "desc"), od::Value::null());

    const od::Dataset& align = *layer(*r, "site alignments");
    ASSERT_EQ(align.feature_count(), 1u);
    // P7 gives (20, 10), "nowhere" is skipped, "30 40" gives (40, 30), and C repeats that point
    // and is dropped. One bad reference therefore does not cost the alignment its other points.
    EXPECT_EQ(coords(align.features()[0]), (std::vector<geom::Coord>{{20, 10}, {40, 30}}));
    EXPECT_EQ(value(align, 0, "length"), od::Value::real(12));
    // An attribute that isn't a number becomes null, and the feature is kept.
    EXPECT_EQ(value(align, 0, "staStart"), od::Value::null());

    // bad1, bad2, the two-point parcel, the unknown pntRef and the short alignment.
    EXPECT_EQ(r->front().read.skipped, 5u);
    EXPECT_EQ(
        r->front().read.warnings,
        std::vector<std::string>{"5 points, faces or figures couldn't be read and were left out"});
}

TEST(LandXmlRead, SurfacesFacesAndTheirLimit) {
    auto r = read(lonlat_doc(R"(<Surface><Definition><Pnts>
          <P id="1">0 0 10</P><P id="2">0 1 11</P><P id="3">1 1 12</P><P id="4">1 0</P><P>2 2</P><P id="5">x</P>
        </Pnts><Faces>
          <F>1 2 3</F><F i="1">1 2 4</F><F i="0">1 3 4</F><F>1 2 3 4</F><F>1 2</F><F>1 2 9</F>
        </Faces></Definition></Surface>)"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const od::Dataset& s = r->front().read.dataset;
    EXPECT_EQ(s.name, "site surfaces");
    // Only "1 2 3" and "1 3 4" remain: i="1" hides a face and i="0" does not, while four corners,
    // two corners or the unknown id 9 make a face unreadable.
    ASSERT_EQ(s.feature_count(), 2u);
    EXPECT_EQ(value(s, 0, "surface"), od::Value::text(""));
    // Corner heights of 10, 11 and 12 give their mean, 11. The second face uses point 4, which has
    // no height, so its elevation is null.
    EXPECT_EQ(value(s, 0, "elevation"), od::Value::real(11));
    EXPECT_EQ(value(s, 1, "elevation"), od::Value::null());
    EXPECT_EQ(ring_of(s.features()[1]), (geom::Ring{{0, 0}, {1, 1}, {0, 1}, {0, 0}}));
    // Two points without id or readable text, three faces that don't resolve.
    EXPECT_EQ(r->front().read.skipped, 5u);

    // Hidden faces count towards the per-surface limit.
    std::string faces;
    // Each hidden face takes 10 characters and the last face 12, 20,000,012 in all, so this
    // reservation covers the text without regrowing it.
    faces.reserve(2'000'001 * 11 + 16);
    for (int i = 0; i < 2'000'000; ++i) faces += R"(<F i="1"/>)";
    // This visible face is number 2,000,001, one past the limit. It must be dropped even though no
    // face before it produced a triangle.
    faces += "<F>1 2 3</F>";
    auto limited =
        read(lonlat_doc(R"(<Surface><P id="1">0 0</P><P id="2">0 1</P><P id="3">1 1</P>)" + faces +
                        R"(</Surface><Surface name="next"><P id="1">0 0</P><P id="2">0 1</P>
                                   <P id="3">1 1</P><F>1 2 3</F></Surface>)"));
    ASSERT_TRUE(limited) << limited.error();
    // The count starts again for each surface, so the second one still gives its triangle.
    EXPECT_EQ(limited->front().read.dataset.feature_count(), 1u);
    EXPECT_EQ(value(limited->front().read.dataset, 0, "surface"), od::Value::text("next"));
    EXPECT_EQ(
        limited->front().read.warnings,
        std::vector<std::string>{"surface '' has more than 2000000 faces: the rest are left out"});
    // Faces past the limit are reported by the warning alone and are not added to the skipped
    // count.
    EXPECT_EQ(limited->front().read.skipped, 0u);
}

TEST(LandXmlRead, NestedSurfacesReadTheirFacesOnce) {
    // Each P and F belongs to the nearest Surface around it: 200 Surfaces
    // nested around one face make one triangle, not 200.
    std::string nested;
    // The names run from s0 to s199, and s199 is the innermost, directly around the shared points
    // and face.
    for (int i = 0; i < 200; ++i) nested += "<Surface name=\"s" + std::to_string(i) + "\">";
    nested += R"(<P id="1">0 0</P><P id="2">0 1</P><P id="3">1 1</P><F>1 2 3</F>)";
    for (int i = 0; i < 200; ++i) nested += "</Surface>";
    auto r = read(lonlat_doc(
        R"(<Surface name="outer"><P id="a">0 0 1</P><P id="b">0 2 1</P><P id="c">2 2 1</P>)" +
        nested + R"(<F>a b c</F><F>1 2 3</F></Surface>)"));
    ASSERT_TRUE(r) << r.error();
    const od::Dataset& s = r->front().read.dataset;
    ASSERT_EQ(s.feature_count(), 2u);
    // The outer surface comes first although its faces stand after the nested ones in the text:
    // features follow the order in which surfaces open, not the order of faces.
    EXPECT_EQ(value(s, 0, "surface"), od::Value::text("outer"));
    EXPECT_EQ(value(s, 0, "elevation"), od::Value::real(1));
    EXPECT_EQ(value(s, 1, "surface"), od::Value::text("s199"));
    // The outer Surface's "1 2 3" names points of the inner one only.
    EXPECT_EQ(r->front().read.skipped, 1u);
}

TEST(LandXmlRead, LaterLayersCarryTheNotesWhenEarlierAreEmpty) {
    // Every element carries a prefix bound to an unrelated namespace, so elements have to be
    // matched by local name. The only point is unreadable, which leaves the points layer empty and
    // therefore out of the result.
    auto r = read(
        R"(<x:LandXML xmlns:x="urn:any"><x:CgPoint>bad</x:CgPoint><x:Parcel name="p"><x:CoordGeom>
        <x:Line><x:Start>0 0</x:Start><x:End>0 1</x:End></x:Line><x:Line><x:Start>0 1</x:Start><x:End>1 1</x:End></x:Line>
        </x:CoordGeom></x:Parcel><x:Alignment><x:CoordGeom><x:Line><x:Start>0 0</x:Start><x:End>0 1</x:End></x:Line>
        </x:CoordGeom></x:Alignment></x:LandXML>)");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(r->front().read.dataset.name, "site parcels");
    EXPECT_EQ(r->front().read.skipped, 1u);
    EXPECT_EQ(r->front().read.warnings.size(), 2u);  // no system, one point left out
    // The notes are given once, on the first layer, and not repeated on later ones.
    EXPECT_EQ(r->back().read.skipped, 0u);
    EXPECT_TRUE(r->back().read.warnings.empty());
}

TEST(LandXmlRead, UnconvertibleFeaturesKeepTheirValues) {
    // Far outside the disc an azimuthal projection can map back.
    auto r =
        read(R"(<LandXML><CoordinateSystem epsgCode="3035"/><CgPoint name="far">1e8 1e8</CgPoint>
        <CgPoint name="near">3210000 4321000</CgPoint></LandXML>)");
    ASSERT_TRUE(r) << r.error();
    const od::Dataset& pts = r->front().read.dataset;
    ASSERT_EQ(pts.feature_count(), 2u);
    // The feature stays in place without a geometry, so its attributes are not lost and the
    // indices of later features don't shift.
    EXPECT_FALSE(pts.features()[0].geometry.has_value());
    EXPECT_EQ(value(pts, 0, "name"), od::Value::text("far"));
    ASSERT_TRUE(pts.features()[1].geometry.has_value());
    EXPECT_EQ(r->front().read.warnings,
              std::vector<std::string>{"1 features couldn't be converted from EPSG:3035"});
}

TEST(LandXmlRead, FailuresSayWhatFailed) {
    struct Case {
        std::string doc;
        std::string error;
    };
    // Each input stops at a different stage: element names are case-sensitive, a valid document
    // may hold nothing to read, 0xFF can't occur in UTF-8, and a DTD is refused. Messages are
    // compared whole, including the path in front.
    const std::vector<Case> cases = {
        {"<landxml><CgPoint>1 2</CgPoint></landxml>", "in/s.xml: not a LandXML file"},
        {"<LandXML><Units/></LandXML>", "in/s.xml: no points, parcels, alignments or surfaces"},
        {"<LandXML>\xFF</LandXML>", "in/s.xml is not UTF-8 text"},
        {"<!DOCTYPE LandXML><LandXML/>", "in/s.xml: XML with DTD detected"},
    };
    for (const Case& c : cases) {
        auto r = read(c.doc, std::nullopt, "in/s.xml");
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // A leading UTF-8 byte order mark is accepted, and an empty path makes the layer names fall
    // back to "landxml".
    auto named =
        read("\xEF\xBB\xBF<LandXML><CgPoint>1 2</CgPoint></LandXML>", od::Crs::lonlat(), "");
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->front().read.dataset.name, "landxml points");
}

TEST(LandXmlRead, PathTextAndPointTests) {
    // The extension is matched without regard to case and needs a file name before it. Plain .xml
    // is not enough, and invalid UTF-8 or a trailing slash rules a path out.
    EXPECT_TRUE(landxml::is_landxml_path("a/b/site.LandXML"));
    EXPECT_TRUE(landxml::is_landxml_path("x.y.landxml"));
    EXPECT_FALSE(landxml::is_landxml_path(".landxml"));
    EXPECT_FALSE(landxml::is_landxml_path("site.xml"));
    EXPECT_FALSE(landxml::is_landxml_path("landxml"));
    EXPECT_FALSE(landxml::is_landxml_path("\xFF.landxml"));
    EXPECT_FALSE(landxml::is_landxml_path("site.landxml/"));

    const std::string head = "<?xml version=\"1.0\"?>\n<LandXML>";
    EXPECT_TRUE(landxml::is_landxml_text(head));
    EXPECT_FALSE(landxml::is_landxml_text("<landxml>"));
    // "<LandXML" has 8 characters, so after 4088 spaces it ends exactly at byte 4096 and is still
    // seen. One more space pushes its last character outside the part examined.
    EXPECT_TRUE(landxml::is_landxml_text(std::string(4088, ' ') + "<LandXML"));
    EXPECT_FALSE(landxml::is_landxml_text(std::string(4089, ' ') + "<LandXML"));
    // A character across the 4,096-byte mark is left out whole.
    EXPECT_FALSE(landxml::is_landxml_text(std::string(4087, ' ') + "<LandXM\xC3\xA9"));

    using P = landxml::PointText;
    struct Case {
        const char* text;
        std::optional<P> point;
    };
    // A non-finite height is dropped while the point is kept, but a non-finite northing rejects
    // it. Numbers after the third are ignored, yet a word there makes the whole text unreadable. A
    // no-break space separates numbers; a comma does not.
    const std::vector<Case> cases = {
        {"5000.0 1000.0 12.5", P{1000, 5000, 12.5}},
        {" 5000\n\t1000 ", P{1000, 5000, std::nullopt}},
        {"5000\xC2\xA0"
         "1000",
         P{1000, 5000, std::nullopt}},
        {"1 2 nan", P{2, 1, std::nullopt}},
        {"1 2 3 4", P{2, 1, 3}},
        {"1 2 3 x", std::nullopt},
        {"5000", std::nullopt},
        {"5000 abc", std::nullopt},
        {"inf 1", std::nullopt},
        {"1,2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(landxml::parse_point_text(c.text), c.point) << c.text;
}

// A point text needs only its first three numbers: ten million more cost
// no memory beyond the text itself.
TEST(LandXmlRead, LongPointTextCostsOnlyItsOwnBytes) {
    std::string numbers = "10 20 30";
    numbers.reserve(numbers.size() + 20'000'000);
    for (int i = 0; i < 10'000'000; ++i) numbers += " 7";
    const std::string doc =
        lonlat_doc("<CgPoints><CgPoint name=\"p\">" + numbers + "</CgPoint></CgPoints>");
    // clear() alone keeps the 20 MB buffer, so the memory is also given back before the cap is
    // set.
    numbers.clear();
    numbers.shrink_to_fit();
    // Made before the cap, and the reader is called directly, because read() would make this copy
    // of the document while the cap is in force.
    const auto bytes = bytes_of(doc);
    // Storing ten million numbers as doubles would take 80 MB, and more while the list grows, on
    // top of what parsing the text needs.
    orvella::tests::ScopedAddressCap cap(std::uint64_t{160} << 20);
    auto r = landxml::LandXmlReader::read("jobs/site.xml", bytes, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    const od::Dataset& points = r->front().read.dataset;
    ASSERT_EQ(points.feature_count(), 1u);
    EXPECT_EQ(points.features()[0].geometry, geom::Geometry::point(20, 10));
    // Numbers past the third are not kept but are still checked, so skipping the storage must not
    // turn into skipping the test.
    EXPECT_EQ(landxml::parse_point_text("1 2 3 x"), std::nullopt);
}

TEST(LandXmlRead, CoordGeomOutline) {
    // The Line inside Note is not a direct child and is ignored. The Curve's start repeats the
    // point before it and is dropped, and its blank End falls back to P2. The Spiral's End joins
    // its own text around the b element into "130 210", and its absent Start is not counted as
    // skipped.
    const std::string doc = R"(<CoordGeom>
        <Line><Start>100 200</Start><End>110 200 5</End></Line>
        <Note><Line><Start>1 1</Start></Line></Note>
        <Curve><Start>110 200</Start><End pntRef="P2">  </End></Curve>
        <Spiral><End>130 <b>9 9</b>210</End></Spiral>
        <Line><Start pntRef="P1">abc</Start><End pntRef="P1"/></Line>
        <IrregularLine><Start pntRef="p2"/><End pntRef="missing"/></IrregularLine>
      </CoordGeom>)";
    auto parsed = orvella::base::xml::parse_document(doc, {});
    ASSERT_TRUE(parsed) << parsed.error();
    // Named points are stored as x, y already, so a reference is used as it stands while text is
    // swapped.
    const landxml::NamedPoints named = {{"P1", {1, 2}}, {"P2", {300, 120}}};
    std::uint64_t skipped = 0;
    auto pts = landxml::coord_geom_points(parsed->root(), named, skipped);
    // Start text "abc" does not read and its pntRef is not used; p2 and
    // "missing" are not among the named points.
    EXPECT_EQ(pts,
              (std::vector<geom::Coord>{{200, 100}, {200, 110}, {300, 120}, {210, 130}, {1, 2}}));
    EXPECT_EQ(skipped, 3u);
    std::uint64_t none = 0;
    // Without named points the references to P2 and P1 fail as well, raising the count from 3 to 5
    // and leaving the three points given as text.
    auto empty = landxml::coord_geom_points(parsed->root(), {}, none);
    EXPECT_EQ(none, 5u);
    EXPECT_EQ(empty.size(), 3u);
}

}  // namespace landxml_read_test
