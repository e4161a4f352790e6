// MapInfo CoordSys clauses read as coordinate systems or as notes.
#include "data/mif/coordsys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/mif/mif.hpp"
#include "data/mif/steps.hpp"

namespace mif_coordsys_test {

namespace od = orvella::data;
namespace mif = orvella::data::mif;

// The clause as the reader hands it over (the tokens after CoordSys), its
// system registered as the reader does once the header is read.
orvella::base::Result<std::optional<od::Crs>> clause(const std::string& text) {
    // Three outcomes must stay apart: an error is the note for the user, an empty optional means
    // that the clause says nothing, and a value is a system. A refusal by the registry in to_crs
    // comes back as an error too, so callers see it as they see a parsing note.
    const auto list = mif::tokenize(text);
    auto read = mif::coordsys_to_crs(list.tokens);
    if (!read) return orvella::base::fail(read.error());
    if (!*read) return std::optional<od::Crs>();
    auto crs = (*read)->to_crs();
    if (!crs) return orvella::base::fail(crs.error());
    return std::optional<od::Crs>(*crs);
}

// The PROJ text of a clause that registers a custom system; the failure's
// text otherwise.
std::string proj_of(const std::string& text) {
    // The "note: " prefix and the fixed words let one table column hold any outcome, and none of
    // them can be mistaken for PROJ text, which starts with "+proj".
    auto r = clause(text);
    if (!r) return "note: " + r.error();
    if (!*r) return "none";
    if ((*r)->kind() != od::CrsKind::Custom) return "not custom";
    return (*r)->custom()->proj4;
}

TEST(MifCoordSys, LonLatWhateverTheDatum) {
    // For projection 1 neither the datum nor the unit is looked up: 9999 and "mi" pass here, while
    // projected clauses refuse both. The type is cut to a whole number, so 1.9 is read as 1, and
    // trailing Bounds don't matter.
    for (const char* text :
         {"Earth Projection 1, 104", "Earth Projection 1, 62", "Earth Projection 1, 9999, \"mi\"",
          "Earth Projection 1.9", "Earth Projection 1, 104 Bounds (-180, -90) (180, 90)"}) {
        auto r = clause(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(*r, std::optional<od::Crs>(od::Crs::lonlat())) << text;
    }
}

TEST(MifCoordSys, ProjectedClausesGiveTheirProjText) {
    struct Case {
        const char* clause;
        const char* proj;
    };
    // False eastings and northings are given in the clause's unit, but PROJ takes x_0 and y_0 in
    // metres. So 500000 ft becomes 500000 * 0.3048 = 152400, 500000 survey ft becomes 500000 *
    // 1200 / 3937 = 152400.3048006096, and -1 km becomes -1000. The unit itself is kept in +units.
    // Units match in either case and with or without quotes.
    const Case cases[] = {
        {"Earth Projection 8, 74, \"m\", -75, 0, 0.9996, 500000, 0",
         "+proj=tmerc +lon_0=-75 +lat_0=0 +k=0.9996 +x_0=500000 +y_0=0 +datum=NAD83 +units=m "
         "+no_defs"},
        {"Earth Projection 8, 74, \"survey ft\", -75, 0, 0.9996, 500000, 0",
         "+proj=tmerc +lon_0=-75 +lat_0=0 +k=0.9996 +x_0=152400.3048006096 +y_0=0 +datum=NAD83 "
         "+units=us-ft "
         "+no_defs"},
        {"Earth Projection 8, 104, \"ft\", 15, 0, 0.9996, 500000, 0",
         "+proj=tmerc +lon_0=15 +lat_0=0 +k=0.9996 +x_0=152400 +y_0=0 +datum=WGS84 +units=ft "
         "+no_defs"},
        {"Earth Projection 8,74,\"Km\",-75,0,0.9996,500,-1",
         "+proj=tmerc +lon_0=-75 +lat_0=0 +k=0.9996 +x_0=500000 +y_0=-1000 +datum=NAD83 +units=km "
         "+no_defs"},
        {"Earth Projection 3, 33, \"m\", 3, 46.5, 44, 49, 700000, 6600000",
         "+proj=lcc +lon_0=3 +lat_0=46.5 +lat_1=44 +lat_2=49 +x_0=700000 +y_0=6600000 +ellps=GRS80 "
         "+units=m "
         "+no_defs"},
        {"Earth Projection 9, 62, M, -96, 23, 29.5, 45.5, 0, 0 Bounds (-1e7, -1e7) (1e7, 1e7)",
         "+proj=aea +lon_0=-96 +lat_0=23 +lat_1=29.5 +lat_2=45.5 +x_0=0 +y_0=0 +datum=NAD27 "
         "+units=m +no_defs"},
        {"Earth Projection 10, 104, \"m\", 0",
         "+proj=merc +lon_0=0 +datum=WGS84 +units=m +no_defs"},
        // Fewer than three parameters: metres; a missing datum: 104.
        {"Earth Projection 10, x", "note: projection 10 lacks its parameters"},
    };
    for (const Case& c : cases) EXPECT_EQ(proj_of(c.clause), c.proj) << c.clause;

    // The label is what a user sees for the system, and it is not part of the PROJ text compared
    // above.
    auto r = clause("Earth Projection 8, 74, \"m\", -75, 0, 0.9996, 500000, 0");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->custom()->label, "MapInfo projection 8");
}

TEST(MifCoordSys, NotesAndNothing) {
    struct Case {
        const char* clause;
        const char* expected;
    };
    // A clause without the word Projection gives nothing at all, while one that has the word but
    // no numeric type gives a note. Projection 8 needs five numbers after the unit, so the clause
    // with four of them is refused instead of getting a northing of zero.
    const Case cases[] = {
        {"", "none"},
        {"Earth", "none"},
        {"Earth 8, 104, m, -75", "none"},
        {"NonEarth Units \"m\" Bounds (0, 0) (100, 100)",
         "note: a non-earth coordinate system (a drawing): coordinates are kept as they are"},
        {"Earth Projection", "note: a CoordSys without a projection type"},
        {"Earth Projection x, 104", "note: a CoordSys without a projection type"},
        {"Earth Projection 8, 104, \"mi\", -75, 0, 0.9996, 500000, 0",
         "note: a CoordSys in 'mi' units isn't read: coordinates are kept as they are"},
        {"Earth Projection 8, 104, m, -75", "note: projection 8 lacks its parameters"},
        {"Earth Projection 8, 104, m, -75, 0, 0.9996, 500000",
         "note: projection 8 lacks its parameters"},
        {"Earth Projection 2, 104, m, 0, 0",
         "note: MapInfo projection 2 isn't read: coordinates are kept as they are"},
        {"Earth Projection 26, 104, m, 0, 0",
         "note: MapInfo projection 26 isn't read: coordinates are kept as they are"},
        // Only the first problem is told: the datum before the projection.
        {"Earth Projection 2, 9999, m",
         "note: MapInfo datum 9999 isn't read: coordinates are kept as they are"},
        {"Earth Projection 8, 28, m, 0, 0, 1, 0, 0",
         "note: MapInfo datum 28 isn't read: coordinates are kept as they are"},
    };
    for (const Case& c : cases) EXPECT_EQ(proj_of(c.clause), c.expected) << c.clause;
}

TEST(MifCoordSys, ARefusedDefinitionIsTheNote) {
    // Within the tables but not a valid projection: the registry's error.
    const std::string note = proj_of("Earth Projection 8, 104, m, 0, 100, 1, 0, 0");
    // Latitude 100 is a well-formed number, so the clause passes the parser and fails only when
    // the system is registered. The note then starts with the PROJ text that was refused.
    const std::string text =
        "+proj=tmerc +lon_0=0 +lat_0=100 +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs: ";
    EXPECT_TRUE(note.starts_with("note: " + text)) << note;
    // The 6 is the length of "note: ". Anything beyond it and the text is the registry's own
    // reason, which must not be empty but whose wording is left open.
    EXPECT_GT(note.size(), text.size() + 6);
}

TEST(MifCoordSys, SpellingsOfOneSystemShareOneEntry) {
    // Spaces, quotes and letter case must not reach the definition. Otherwise one system would be
    // registered several times, and layers that share it would compare as different.
    auto spaced = clause("Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0");
    auto tight = clause("Earth Projection 8,104,m,15,0,0.9996,500000,0");
    auto datum0 = clause("earth projection 8, 0, M, 15, 0, 0.9996, 500000, 0");
    ASSERT_TRUE(spaced && *spaced && tight && *tight && datum0 && *datum0);
    EXPECT_EQ(**spaced, **tight);
    // Datum 0 gives the same system as datum 104, which is WGS84.
    EXPECT_EQ(**spaced, **datum0);
}

TEST(MifCoordSys, ParameterNumbers) {
    // A leading number counts when a space follows it, so "7 x" is 7, but "1,5" is no number, not
    // 1. Blank fields have no value instead of zero.
    const mif::SplitLine line{{"  7 x", "", "   ", "inf", "12.5 m", "abc", "1,5"}};
    EXPECT_EQ(line.field_is_number(0), 7.0);
    EXPECT_EQ(line.field_is_number(1), std::nullopt);
    EXPECT_EQ(line.field_is_number(2), std::nullopt);
    ASSERT_TRUE(line.field_is_number(3).has_value());
    // Infinity passes as a number, so a caller that needs a finite value has to test for it.
    EXPECT_TRUE(std::isinf(*line.field_is_number(3)));
    EXPECT_EQ(line.field_is_number(4), 12.5);
    EXPECT_EQ(line.field_is_number(5), std::nullopt);
    EXPECT_EQ(line.field_is_number(6), std::nullopt);
    // Index 7 is one past the seven fields and gives no value, so callers needn't check the field
    // count first.
    EXPECT_EQ(line.field_is_number(7), std::nullopt);

    const mif::SplitLine fe{{"500000"}};
    // The arguments are the projection number for the error text, the factor to metres and the
    // field index: 500000 * 0.3048 = 152400.
    auto scaled = fe.number_field_or_error(8, 0.3048, 0);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(*scaled, 152400.0);
    auto missing = fe.number_field_or_error(8, 1.0, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), od::DataError::message("projection 8 lacks its parameters"));
    // The projection number goes into the message as given, even a negative one.
    EXPECT_EQ(fe.number_field_or_error(-3, 1.0, 4).error().text(),
              "projection -3 lacks its parameters");
}

}  // namespace mif_coordsys_test
