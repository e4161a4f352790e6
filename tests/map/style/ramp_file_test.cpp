/*
 * Checks the import of colour ramps from four text formats, and the saving and reading back of a
 * single ramp record. A text goes to import, whose format comes from an explicit choice, the file
 * name or the content, and which gives back either a list of ramps or one message. Tables pair
 * inputs with expected stops or exact error text and run them through the small wrappers at the
 * top. The record tests also go the other way, from a built ramp to text and back, and compare for
 * equality. Fixture files are only read, so the tests need no order.
 */
#include "map/style/ramp_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "style_helpers.hpp"

namespace orvella::map {
namespace {

using ramp_import::import;

// Reads in binary mode so that line endings and byte-order marks reach the importer unchanged. A
// file that cannot be opened gives an empty text, so a wrong name shows up later as a failed
// import and not here.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ORVELLA_TEST_DATA) + "/ramps/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using orvella::tests::hex;

// With the defaults the format is detected and the names and kinds come from the text itself. The
// views must outlive the call, which holds for literals and for temporaries built in the same
// expression.
base::Result<std::vector<Ramp>> import_text(std::string_view text,
                                            std::optional<std::string_view> file = std::nullopt,
                                            std::optional<RampFormat> format = std::nullopt,
                                            std::optional<std::string_view> name = std::nullopt,
                                            std::optional<RampKind> kind = std::nullopt) {
    return import(text, file, format, name, kind);
}

// Passes the file name along with its contents, because the extension takes part in choosing the
// format and the stem serves as the default ramp name. The format is left open so that detection
// is tested as well.
base::Result<std::vector<Ramp>> import_fixture(const std::string& file,
                                               std::optional<std::string_view> name = std::nullopt,
                                               std::optional<RampKind> kind = std::nullopt) {
    return import(fixture(file), file, std::nullopt, name, kind);
}

// Turns a result into a plain string so that it can be compared with an expected message in one
// step. A success becomes a marker text that matches no message, so an import that should have
// failed shows as a readable mismatch.
std::string error_of(const base::Result<std::vector<Ramp>>& r) {
    return r ? std::string("<ok>") : r.error();
}

// Positions are compared within a tolerance because they come from divisions such as 100 / 2100,
// while colours must match exactly. The size is asserted first, since the loop indexes both lists
// by the same counter. That assertion leaves only this helper; the calling test carries on.
void expect_stops(const Ramp& r, const std::vector<RampStop>& want, double tol = 1e-12) {
    ASSERT_EQ(r.stops().size(), want.size()) << r.name();
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(r.stops()[i].position, want[i].position, tol) << r.name() << " stop " << i;
        EXPECT_EQ(r.stops()[i].color, want[i].color)
            << r.name() << " stop " << i << ": " << r.stops()[i].color.to_hex();
    }
}

// ------------------------------------------------------------ names and formats

TEST(RampFormatTest, ParseNames) {
    struct Case {
        std::string text;
        std::optional<RampFormat> want;
    };
    // Names are trimmed and compared without regard to case, and several spellings lead to one
    // format. They are bare names: with a leading dot the text is not recognised.
    const std::vector<Case> cases = {
        {"json", RampFormat::RampFile},
        {" OVRARAMP ", RampFormat::RampFile},
        {"qgis", RampFormat::QgisXml},
        {"XML", RampFormat::QgisXml},
        {"qml", RampFormat::QgisXml},
        {"gdal", RampFormat::GdalText},
        {"Txt", RampFormat::GdalText},
        {"clr", RampFormat::GdalText},
        {"cpt", RampFormat::GmtPalette},
        {"GMT", RampFormat::GmtPalette},
        {"", std::nullopt},
        {"csv", std::nullopt},
        {".cpt", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_ramp_format(c.text), c.want) << c.text;
    // The name given out for a format must itself be accepted as input, or a name shown to a user
    // could not be typed back.
    for (const RampFormat f : {RampFormat::RampFile, RampFormat::QgisXml, RampFormat::GdalText,
                               RampFormat::GmtPalette}) {
        EXPECT_EQ(parse_ramp_format(ramp_format_name(f)), f);
    }
}

TEST(RampFormatTest, Detection) {
    struct Case {
        std::optional<std::string> file;
        std::string text;
        RampFormat want;
    };
    // 200 blank lines push the colour model comment and the data past the part that detection
    // looks at. Both would point to a GMT palette if they were seen, so the expected GDAL answer
    // proves that the search is bounded.
    std::string late_model(200, '\n');
    late_model += "# COLOR_MODEL = RGB\n0 red 1 blue\n";
    // The order of the checks decides these rows. The extensions xml, qml, cpt, json and ovraramp
    // win over the content, so a.cpt stays a palette although its text looks like XML. Next comes
    // a leading brace, bracket or angle bracket, then the text extensions, and last the lines
    // themselves. There a row of four plain numbers means a GDAL table and a row of eight a GMT
    // palette, as two values with three colour parts each; lines starting with B, F or N are
    // passed over.
    const std::vector<Case> cases = {
        {"a.XML", "0 0 0 0", RampFormat::QgisXml},
        {"a.qml", "", RampFormat::QgisXml},
        {"dir.v2/a.cpt", "<x/>", RampFormat::GmtPalette},
        {"a.json", "0 0 0 0", RampFormat::RampFile},
        {"a.ovraramp", "", RampFormat::RampFile},
        {std::nullopt, "\xEF\xBB\xBF \n <qgis_style/>", RampFormat::QgisXml},
        {std::nullopt, "  [", RampFormat::RampFile},
        {"a.clr", "{\"name\": 1}", RampFormat::RampFile},  // content before the text extensions
        {"a.txt", "# COLOR_MODEL = RGB", RampFormat::GdalText},
        {"a.dat", "# COLOR_MODEL = RGB", RampFormat::GmtPalette},
        {std::nullopt, "#comment\n\n0 255/0/0 10 0/0/255\n", RampFormat::GmtPalette},
        {std::nullopt, "0 0 0 255\n", RampFormat::GdalText},
        {std::nullopt, "0 255 0 0 100 0 0 255", RampFormat::GmtPalette},
        {std::nullopt, "B 0 0 0\nF 1 1 1\nN 2 2 2\n0 red 10 blue", RampFormat::GmtPalette},
        {std::nullopt, "# comment\r\n\r\nfoo bar\r\n", RampFormat::GdalText},
        {std::nullopt, "", RampFormat::GdalText},
        {std::nullopt, "10% red ; 90% blue", RampFormat::GdalText},
        {std::nullopt, late_model, RampFormat::GdalText},  // beyond the lines examined
    };
    for (const Case& c : cases) {
        // The view points into the string held by the table row, which stays alive for the whole
        // loop.
        const auto file = c.file ? std::optional<std::string_view>(*c.file) : std::nullopt;
        EXPECT_EQ(ramp_import::detect_format(file, c.text), c.want)
            << c.file.value_or("<none>") << " / " << c.text;
    }
}

// ------------------------------------------------------------ the ramp file

TEST(RampFileTest, OneObjectImportsOneRamp) {
    const auto r = import_fixture("coastal.ovraramp");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const Ramp& ramp = r->front();
    EXPECT_EQ(ramp.name(), "Coastal");
    EXPECT_EQ(ramp.kind(), RampKind::Diverging);
    // 0.725 is halfway between 0.45 and 1, which is where even filling puts a stop that has no
    // position of its own.
    expect_stops(
        ramp,
        {{0, hex("0B3D91")}, {0.45, hex("A6DDD4")}, {0.725, hex("F5F2EF")}, {1, hex("8E1B3A")}});
}

TEST(RampFileTest, ArrayImportsInOrder) {
    const auto r = import_fixture("set.ovraramp");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].name(), "Sand");
    EXPECT_EQ((*r)[1].name(), "Sea");
    EXPECT_EQ((*r)[1].kind(), RampKind::Sequential);
    EXPECT_EQ((*r)[2].name(), "Markers");
    EXPECT_EQ((*r)[2].kind(), RampKind::Qualitative);
    // A qualitative ramp may hold a single stop, and that stop sits at 0.
    expect_stops((*r)[2], {{0, hex("3B7DD8")}});
    // A given name is ignored when the file holds more than one ramp.
    const auto named = import_fixture("set.ovraramp", "Renamed");
    EXPECT_EQ((*named)[0].name(), "Sand");
}

TEST(RampFileTest, Messages) {
    // The 1001 elements are plain numbers and not ramps. The expected message is still the one
    // about the limit, so the count is checked before an element is read as a record.
    std::string many = "[";
    for (int i = 0; i < 1001; ++i) many += i ? ",5" : "5";
    many += "]";
    const std::string p = "not an Orvella colour ramp file: ";
    struct Case {
        std::string text;
        std::string error;  // exact, or a prefix when it ends in '*'
    };
    // A stop of the wrong shape, such as true or a text as pos, fails with the general message
    // about StopFile, while a stop of the right shape with a bad colour is named by its text. A
    // record in array form is accepted only as an element of an outer list: at the top level the
    // outer brackets are taken as the list of ramps, so "A" is refused as a ramp. In the
    // unfinished list the column is 24 because the text is 24 characters long and reading ends on
    // its last one.
    const std::vector<Case> cases = {
        {"[]", "the file has no colour ramps"},
        {many, "a colour ramp file holds at most 1000 ramps"},
        {R"({"name": "A", "stops": [5, "#000000"]})",
         p + "data did not match any variant of untagged enum StopFile"},
        {R"({"name": "A", "stops": [{"pos": 1, "color": "#000"}, "#FFFFFF"]})",
         p + "'#000' is not a colour (#RRGGBB or #RRGGBBAA)"},
        {R"({"name": "A", "stops": [{"pos": "1", "color": "#000000"}]})",
         p + "data did not match any variant of untagged enum StopFile"},
        {R"({"name": "A", "stops": [{"color": "#000000"}]})",
         p + "data did not match any variant of untagged enum StopFile"},
        {R"({"name": "A", "stops": [true]})",
         p + "data did not match any variant of untagged enum StopFile"},
        {R"({"name": "A", "stops": [{"pos": 0, "pos": 1, "color": "#000000"}, "#FFFFFF"]})",
         p + "data did not match any variant of untagged enum StopFile"},
        {R"({"stops": ["#000000", "#FFFFFF"]})", p + "missing field `name`"},
        {R"({"name": "A"})", p + "missing field `stops`"},
        {R"({"name": "A", "name": "B", "stops": ["#000000", "#FFFFFF"]})",
         p + "duplicate field `name`"},
        {R"({"name": 7, "stops": []})", p + "invalid type: integer `7`, expected a string"},
        {R"({"name": "A", "kind": "Sequential", "stops": ["#000000", "#FFFFFF"]})",
         p + "unknown variant `Sequential`, expected one of `sequential`, `diverging`, "
             "`qualitative`"},
        {R"({"name": "A", "kind": {"diverging": 1}, "stops": ["#000000", "#FFFFFF"]})",
         p + "invalid type: integer `1`, expected unit"},
        {R"({"name": "A", "stops": "#000000"})",
         p + "invalid type: string \"#000000\", expected a sequence"},
        {R"({"name": "A", "stops": [{"pos": 1.5, "color": "#000000"}, "#FFFFFF"]})",
         p + "A: stop position 1.5 is outside 0 to 1"},
        {R"({"name": "  ", "stops": []})", p + "a colour ramp needs a name"},
        {R"(["A", "sequential", ["#000000", "#FFFFFF"]])",
         p + "invalid type: string \"A\", expected struct CustomRampFile"},
        {R"([["A", "sequential"]])",
         p + "invalid length 2, expected struct CustomRampFile with 3 elements"},
        {R"("A")", p + "invalid type: string \"A\", expected struct CustomRampFile"},
        {R"({"name": "A", "stops": [)", p + "EOF while parsing a list at line 1 column 24"},
        {"{\"name\": \"A\", \"stops\": [\"#000000\", \"#FFFFFF\"]} x", p + "trailing characters*"},
        {std::string(200, '[') + std::string(200, ']'), p + "recursion limit exceeded*"},
    };
    for (const Case& c : cases) {
        // The extension fixes the format, so a text such as "A" in quotes reaches the ramp file
        // reader instead of being taken for a table by its content.
        const auto r = import_text(c.text, "r.ovraramp");
        ASSERT_FALSE(r.has_value()) << c.text;
        // The asterisk is cut off before comparing. The prefix form serves messages that go on
        // with a position the table leaves out.
        if (c.error.ends_with('*')) {
            EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 1)))
                << c.text << " gave " << r.error();
        } else {
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

// The accepting side of the limit: 1000 ramps pass, where 1001 elements are refused. No file name
// is given, so the leading bracket alone must select the ramp file format.
TEST(RampFileTest, ThousandRampsAreAccepted) {
    std::string text = "[";
    for (int i = 0; i < 1000; ++i) {
        if (i) text += ",";
        // The raw string is split around the index, which gives each ramp its own name. The last
        // name can then show that the order was kept and nothing was dropped.
        text += R"({"name": "R)" + std::to_string(i) + R"(", "stops": ["#000000", "#FFFFFF"]})";
    }
    text += "]";
    const auto r = import_text(text);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->size(), 1000u);
    EXPECT_EQ(r->back().name(), "R999");
}

TEST(RampFileTest, NamesAndPresetClashes) {
    const std::string viridis = R"({"name": "Viridis", "stops": ["#440154", "#FDE725"]})";
    // The ramp file keeps a preset's name; the adding command refuses it later.
    EXPECT_EQ(import_text(viridis)->front().name(), "Viridis");
    // A given name replaces the name of a single ramp, trimmed and cut.
    EXPECT_EQ(import_text(viridis, std::nullopt, std::nullopt, "  Mine  ")->front().name(), "Mine");
    // The cut comes at 200 characters: of the 230 given, the last 30 are dropped and the import
    // still succeeds.
    EXPECT_EQ(
        import_text(viridis, std::nullopt, std::nullopt, std::string(230, 'n'))->front().name(),
        std::string(200, 'n'));
    // A blank given name is no name.
    EXPECT_EQ(import_text(viridis, std::nullopt, std::nullopt, "   ")->front().name(), "Viridis");
    // Leading byte-order marks are skipped.
    EXPECT_EQ(import_text("\xEF\xBB\xBF\xEF\xBB\xBF" + viridis)->front().name(), "Viridis");
}

// ------------------------------------------------------------ the record

Ramp ramp_of(RampKind kind, std::vector<InputStop> stops, std::string name = "R") {
    // Goes through Ramp::create, which can refuse its input, so callers pass stops that form a
    // valid ramp of the given kind. One stop, for instance, fits the qualitative kind but not the
    // sequential one.
    auto r = Ramp::create(name, kind, std::move(stops));
    EXPECT_TRUE(r) << r.error();
    return *r;
}

TEST(CustomRampRecord, WritesPlainStopsWhenEven) {
    // Three stops are even at 0, 1/2 and 1, so the positions carry no information and are left
    // out. Alpha is written only when the colour is not opaque: 0x80 gives eight digits, the other
    // two colours six.
    const Ramp r = ramp_of(RampKind::Sequential, {{0.0, Color::rgb(255, 0, 0)},
                                                  {0.5, Color::rgba(0, 255, 0, 0x80)},
                                                  {1.0, Color::rgb(0, 0, 255)}});
    EXPECT_EQ(custom_ramp_text(r),
              R"({"name":"R","kind":"sequential","stops":["#FF0000","#00FF0080","#0000FF"]})");
    // A position within 1e-9 of even is written plain and reads back exactly.
    const Ramp near = ramp_of(RampKind::Diverging, {{0.0, Color::rgb(1, 2, 3)},
                                                    {0.5000000001, Color::rgb(4, 5, 6)},
                                                    {1.0, Color::rgb(7, 8, 9)}});
    const std::string text = custom_ramp_text(near);
    EXPECT_EQ(text, R"({"name":"R","kind":"diverging","stops":["#010203","#040506","#070809"]})");
    const auto back = parse_custom_ramp(text);
    ASSERT_TRUE(back) << back.error();
    // The exact comparison is intended: the position is worked out again from the index as 1/2 and
    // is no longer the 0.5000000001 that was put in.
    EXPECT_EQ(back->stops()[1].position, 0.5);
}

TEST(CustomRampRecord, WritesPositionsWhenUneven) {
    // Even spacing would put the middle stop at 0.5, so 0.3 forces positions. One uneven stop is
    // enough to write every stop as an object, including the first and last, whose places would be
    // known anyway.
    const Ramp r = ramp_of(
        RampKind::Sequential,
        {{0.0, Color::rgb(255, 0, 0)}, {0.3, Color::rgb(0, 255, 0)}, {1.0, Color::rgb(0, 0, 255)}});
    const std::string text = custom_ramp_text(r);
    EXPECT_EQ(text, R"({"name":"R","kind":"sequential","stops":[{"pos":0.0,"color":"#FF0000"},)"
                    R"({"pos":0.3,"color":"#00FF00"},{"pos":1.0,"color":"#0000FF"}]})");
    const auto back = parse_custom_ramp(text);
    ASSERT_TRUE(back) << back.error();
    // Compares the whole ramp, so the text must hold enough digits for 0.3 to come back as the
    // same number.
    EXPECT_EQ(*back, r);
    // Appending writes after what is already there.
    std::string out = "[";
    write_custom_ramp(r, out);
    EXPECT_EQ(out, "[" + text);
}

TEST(CustomRampRecord, QualitativeSingleStop) {
    const Ramp r = ramp_of(RampKind::Qualitative, {{0.0, Color::rgb(1, 1, 1)}}, "Q");
    const std::string text = custom_ramp_text(r);
    EXPECT_EQ(text, R"({"name":"Q","kind":"qualitative","stops":["#010101"]})");
    EXPECT_EQ(parse_custom_ramp(text)->stops()[0].position, 0.0);
    // A single stop away from 0 is not evenly spaced: it keeps its position.
    const Ramp off = ramp_of(RampKind::Qualitative, {{0.5, Color::rgb(1, 1, 1)}}, "Q");
    EXPECT_EQ(custom_ramp_text(off),
              R"({"name":"Q","kind":"qualitative","stops":[{"pos":0.5,"color":"#010101"}]})");
    EXPECT_EQ(parse_custom_ramp(R"({"name":"Q","kind":"sequential","stops":["#010101"]})").error(),
              "Q: a colour ramp has 2 to 256 stops, not 1");
    // Without a kind the record counts as sequential, so the lower bound of two stops applies to
    // the empty list.
    EXPECT_EQ(parse_custom_ramp(R"({"name":"Q","stops":[]})").error(),
              "Q: a colour ramp has 2 to 256 stops, not 0");
}

// What the writer saves, a ramp file holding it imports unchanged: the file
// road and the record road read one form.
TEST(CustomRampRecord, SavedFormImportsBack) {
    // The three ramps cover both ways of writing stops, the single stop case, an alpha value, and
    // a name that needs escaping and holds a character outside ASCII.
    const std::vector<Ramp> ramps = {
        ramp_of(
            RampKind::Diverging,
            {{0.0, Color::rgb(1, 2, 3)}, {0.5, Color::rgb(4, 5, 6)}, {1.0, Color::rgb(7, 8, 9)}},
            "Even"),
        ramp_of(RampKind::Sequential,
                {{0.0, Color::rgb(255, 0, 0)},
                 {0.25, Color::rgba(0, 255, 0, 0x10)},
                 {1.0, Color::rgb(0, 0, 255)}},
                "Uneven \"quoted\" \u00e9"),
        ramp_of(RampKind::Qualitative, {{0.0, Color::rgb(9, 9, 9)}}, "One"),
    };
    // The brackets and commas are added by hand because write_custom_ramp appends one object and
    // nothing around it.
    std::string file = "[";
    for (std::size_t i = 0; i < ramps.size(); ++i) {
        if (i > 0) file += ',';
        write_custom_ramp(ramps[i], file);
    }
    file += "]";
    EXPECT_NE(
        file.find(R"({"name":"Uneven \"quoted\" é","kind":"sequential","stops":[{"pos":0.0,)"),
        std::string::npos)
        << file;
    const auto back = import_text(file, "r.ovraramp");
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->size(), ramps.size());
    // Each ramp is checked on both roads, once out of the list and once as a record on its own, so
    // the two readers cannot drift apart unnoticed.
    for (std::size_t i = 0; i < ramps.size(); ++i) {
        EXPECT_EQ((*back)[i], ramps[i]) << i;
        EXPECT_EQ(parse_custom_ramp(custom_ramp_text(ramps[i])).value(), ramps[i]) << i;
    }
}

TEST(CustomRampRecord, ReadingTable) {
    struct Case {
        std::string_view text;
        std::string error;                // empty: reads
        std::vector<double> positions{};  // when it reads
    };
    // Stops without a position are filled in: the first goes to 0, the last to 1, and those
    // between are spread evenly between their placed neighbours. In the second row 0.6 is given,
    // so the third stop lands halfway between 0.6 and 1, at 0.8. Colours are trimmed, may lack the
    // # and may use small letters. Unknown fields are skipped whatever they hold. The messages
    // carry no file prefix here, since a record is not a file.
    const Case cases[] = {
        {R"({"name":"A","stops":["#000000","#ffffff"]})", "", {0, 1}},
        {R"({"name":"A","stops":["#000000",{"pos":0.6,"color":"#111111"},"#222222","#333333"]})",
         "",
         {0, 0.6, 0.8, 1}},
        {R"(["A","diverging",[" #ff8800 ","ff8800"]])", "", {0, 1}},
        {R"({"name":"A","kind":{"diverging":null},"stops":["#000000","#ffffff"]})", "", {0, 1}},
        {R"({"name":"A","extra":[1,{"x":2}],"stops":["#000","#111111"]})",
         "'#000' is not a colour (#RRGGBB or #RRGGBBAA)"},
        {R"({"name":"A","stops":["#ff880","#000000"]})",
         "'#ff880' is not a colour (#RRGGBB or #RRGGBBAA)"},
        {R"({"name":"A","kind":"Diverging","stops":[]})",
         "unknown variant `Diverging`, expected one of `sequential`, `diverging`, `qualitative`"},
        {R"({"name":"A","name":"B","stops":[]})", "duplicate field `name`"},
        {R"({"name":"A","stops":[{"pos":0,"color":"#000000","color":"#111111"},"#222222"]})",
         "data did not match any variant of untagged enum StopFile"},
        {R"({"stops":[]})", "missing field `name`"},
        {R"({"name":"A"})", "missing field `stops`"},
        {R"({"name":null,"stops":[]})", "invalid type: null, expected a string"},
        {R"({"name":"A","stops":[1]})", "data did not match any variant of untagged enum StopFile"},
        {R"(["A","sequential"])",
         "invalid length 2, expected struct CustomRampFile with 3 elements"},
        {R"(["A","sequential",[],4])", "invalid length 4, expected fewer elements in array"},
        {R"({"name":"A","stops":[)", "EOF while parsing a list at line 1 column 21"},
        {R"({"name":"  ","stops":["#000000","#000000"]})", "a colour ramp needs a name"},
        {R"({"name":"A","stops":[{"pos":1.5,"color":"#000000"},"#000000"]})",
         "A: stop position 1.5 is outside 0 to 1"},
        {R"({"name":"A","stops":[{"pos":0.7,"color":"#000000"},{"pos":0.2,"color":"#000000"}]})",
         "A: stop positions must go up from 0 to 1"},
    };
    for (const auto& c : cases) {
        const auto r = parse_custom_ramp(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            ASSERT_EQ(r->stops().size(), c.positions.size()) << c.text;
            // The sizes were asserted to be equal just before, so one index fits both lists.
            for (std::size_t i = 0; i < c.positions.size(); ++i) {
                EXPECT_NEAR(r->stops()[i].position, c.positions[i], 1e-12) << c.text;
            }
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
    // The same array record as in the table, read again because the table compares positions only.
    // A padded colour in small letters must give the same bytes as its plain form, and the kind
    // must come from the second element.
    const auto orange = parse_custom_ramp(R"(["A","diverging",[" #ff8800 ","ff8800"]])");
    EXPECT_EQ(orange->stops()[0].color, Color::rgb(0xFF, 0x88, 0x00));
    EXPECT_EQ(orange->kind(), RampKind::Diverging);
    // A record without kind reads as sequential.
    EXPECT_EQ(parse_custom_ramp(R"({"name":"A","stops":["#000000","#ffffff"]})")->kind(),
              RampKind::Sequential);
    // No stops read as an empty list; only the conversion refuses them.
    const auto empty = parse_custom_ramp_record(R"({"name":"E","stops":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->stops.empty());
}

// A stop that is neither a colour text nor a positioned object gives one text
// whichever road reads it: a record on its own, a ramp file holding one
// record, or a record inside a ramp file's list (object and array form).
TEST(CustomRampRecord, BadStopGivesOneTextOnEveryRoad) {
    const std::string want = "data did not match any variant of untagged enum StopFile";
    const std::string file_prefix = "not an Orvella colour ramp file: ";
    // Each entry is well-formed JSON, so the refusal comes from the shape of the stop and not from
    // the JSON syntax. The last one has fields of the right types but repeats a key, which only a
    // reader of the text itself can notice.
    const std::string_view stops[] = {
        "1",
        "true",
        "null",
        R"(["#000000"])",
        R"([0.5,"#000000"])",
        R"({"color":"#000000"})",
        R"({"pos":"0.5","color":"#000000"})",
        R"({"pos":0.5,"color":7})",
        R"({"pos":0,"pos":1,"color":"#000000"})",
    };
    for (const std::string_view stop : stops) {
        SCOPED_TRACE(std::string(stop));
        // The bad stop stands on a second line and after a good one. A message that mentioned its
        // line, column or index would therefore break the exact comparisons below.
        const std::string list = "[\"#FFFFFF\",\n  " + std::string(stop) + "]";
        const std::string object = R"({"name":"A","stops":)" + list + "}";
        const std::string array = R"(["A","sequential",)" + list + "]";
        // The record roads return the bare message and the file roads put the file prefix in front
        // of the same words. The array form is tried as a file only inside a list, because a bare
        // array would be read as a list of ramps.
        EXPECT_EQ(parse_custom_ramp_record(object).error(), want);
        EXPECT_EQ(parse_custom_ramp_record(array).error(), want);
        EXPECT_EQ(parse_custom_ramp(object).error(), want);
        EXPECT_EQ(error_of(import_text(object, "r.ovraramp")), file_prefix + want);
        EXPECT_EQ(error_of(import_text("[" + object + "]", "r.ovraramp")), file_prefix + want);
        EXPECT_EQ(error_of(import_text("[" + array + "]", "r.ovraramp")), file_prefix + want);
        // A value already built has lost a repeated key; every other fault
        // reads the same from it.
        if (stop.find(R"("pos":0,"pos")") == std::string_view::npos) {
            const auto from_value = custom_ramp_file_from_json(nlohmann::json::parse(object));
            ASSERT_FALSE(from_value.has_value());
            EXPECT_EQ(from_value.error(), want);
        }
    }
}

TEST(CustomRampRecord, ArrayFormOnlyWhereAllowed) {
    // The second argument permits the array form. Left out, the same value is refused as a
    // sequence, as the last check of this test shows.
    const auto arr = custom_ramp_file_from_json(
        nlohmann::json::parse(R"(["X", "diverging", ["#000000"]])"), true);
    ASSERT_TRUE(arr.has_value()) << arr.error();
    EXPECT_EQ(arr->kind, RampKind::Diverging);
    EXPECT_EQ(arr->name, "X");
    // At this level a stop keeps its colour as text and its position as absent; nothing is decoded
    // or filled in yet. One stop with the diverging kind also passes, since the number of stops is
    // checked only when the record becomes a ramp.
    EXPECT_EQ(arr->stops, (std::vector<StopFile>{{std::nullopt, "#000000"}}));
    EXPECT_EQ(
        custom_ramp_file_from_json(nlohmann::json::parse(R"(["X", "diverging", ["#000000"]])"))
            .error(),
        "invalid type: sequence, expected struct CustomRampFile");
}

// ------------------------------------------------------------ GMT palettes

TEST(GmtTest, PaletteFiles) {
    const auto plain = import_fixture("viridis.cpt");
    ASSERT_TRUE(plain.has_value()) << plain.error();
    const Ramp& r = plain->front();
    // The name comes from the file stem and matches the preset Viridis when case is ignored, so it
    // gets a suffix. The ramp file format differs here: it keeps such a name as it stands.
    EXPECT_EQ(r.name(), "viridis (custom)");
    EXPECT_EQ(r.kind(), RampKind::Sequential);
    expect_stops(r, {{0, hex("FF0000")}, {0.5, hex("0000FF")}, {1, Color::rgb(128, 128, 128)}});

    const auto hsv = import_fixture("hsv.cpt");
    ASSERT_TRUE(hsv.has_value()) << hsv.error();
    expect_stops(hsv->front(), {{0, hex("FF0000")}, {1, hex("0000FF")}});
    EXPECT_EQ(hsv->front().name(), "hsv");

    // Nothing before the dot: the default name.
    EXPECT_EQ(import_text("0 red 1 blue", ".cpt")->front().name(), "Imported ramp");
    // A backslash ends a directory as a slash does, whatever platform the test runs on, and only
    // the last extension is removed.
    EXPECT_EQ(import_text("0 red 1 blue", "C:\\palettes\\ocean.v2.cpt")->front().name(),
              "ocean.v2");
}

TEST(GmtTest, LinesAndMessages) {
    struct Case {
        std::string text;
        std::vector<RampStop> want;
        std::string error;
    };
    const Color red = hex("FF0000"), blue = hex("0000FF");
    std::string three_hundred;
    for (int i = 0; i < 150; ++i) {
        three_hundred += std::to_string(2 * i) + " " + std::to_string(i) + "/0/0 " +
                         std::to_string(2 * i + 1) + " 0/" + std::to_string(i) + "/0\n";
    }
    // Values are scaled to 0 to 1 over the whole file: the discrete palette runs from 0 to 2, so
    // both colours at the value 1 land at 0.5 and form the step. Three parts joined by dashes are
    // hue, saturation and value, and a hue of -120 turns into 240, which is blue. Four parts
    // joined by slashes are percentages of cyan, magenta, yellow and black, so 0/100/100/0 is red.
    // A single number is a grey held to 0 to 255, which makes 300 white and -4 black. Transparency
    // is dropped.
    const std::vector<Case> cases = {
        {"0 255/0/0 10 0/0/255", {{0, red}, {1, blue}}, ""},
        {"# COLOR_MODEL = +HSV\n0 0-1-1 10 240-1-1", {{0, red}, {1, blue}}, ""},
        {"# COLOR_MODEL = HSV\n0 0 1 1 10 240 1 1", {{0, red}, {1, blue}}, ""},
        {"#COLOR_MODEL = RGB\n0 -120-1-1 1 #0000FF80", {{0, hex("0000FF")}, {1, blue}}, ""},
        {"# COLOR_MODEL = CMYK\n0 0/0/0/0 1 100/100/100/100",
         {},
         "Orvella reads RGB and HSV GMT palettes, not CMYK ones"},
        {"0 255 0 0 100 0 0 255", {{0, red}, {1, blue}}, ""},
        {"0 gray50 100 grey+100", {{0, Color::rgb(128, 128, 128)}, {1, hex("FFFFFF")}}, ""},
        {"0 0/100/100/0 1 100/100/0/0", {{0, red}, {1, blue}}, ""},
        {"0 RED@50 1 Blue", {{0, red}, {1, blue}}, ""},
        {"0 300 1 -4", {{0, hex("FFFFFF")}, {1, hex("000000")}}, ""},
        {"# palette\n\n0 red 1 blue ; label\nB black\n", {{0, red}, {1, blue}}, ""},
        // A discrete palette keeps its hard step.
        {"0 red 1 red\n1 blue 2 blue", {{0, red}, {0.5, red}, {0.5, blue}, {1, blue}}, ""},
        {"0 red 1 blue\n  1 nocolour 2 red  ",
         {},
         "line 2: '1 nocolour 2 red' is not a GMT palette line"},
        {"0 red 1", {}, "line 1: '0 red 1' is not a GMT palette line"},
        {"0 1/2 1 red", {}, "line 1: '0 1/2 1 red' is not a GMT palette line"},
        {"0 1-2 1 red", {}, "line 1: '0 1-2 1 red' is not a GMT palette line"},
        {"0 gray101 1 red", {}, "line 1: '0 gray101 1 red' is not a GMT palette line"},
        {"", {}, "Imported ramp: the file has no colours"},
    };
    for (const Case& c : cases) {
        // The format is given because detection would send some rows elsewhere; an empty text, for
        // example, is taken for a GDAL table.
        const auto r = import_text(c.text, std::nullopt, RampFormat::GmtPalette);
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(r), c.error) << c.text;
            continue;
        }
        // The assertion must come before the result is used, since a failed import holds no ramp
        // to look at.
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        expect_stops(r->front(), c.want);
    }
}

TEST(GmtTest, ManyStopsAndEqualValues) {
    // 150 lines with two ends each make 300 stops. Neighbouring stops differ in red or green, so
    // none can be merged as a repeat, and the result must be resampled down to the limit of 256.
    std::string text;
    for (int i = 0; i < 150; ++i) {
        text += std::to_string(2 * i) + " " + std::to_string(i) + "/0/0 " +
                std::to_string(2 * i + 1) + " " + std::to_string(i) + "/1/0\n";
    }
    const auto many = import_text(text, "many.cpt");
    ASSERT_TRUE(many.has_value()) << many.error();
    EXPECT_EQ(many->front().stops().size(), 256u);

    // When all values are equal there is no range to divide by. The stops are then spread by
    // index, and four of them land at 0, 1/3, 2/3 and 1.
    const auto flat = import_text("5 red 5 blue\n5 green 5 white", "flat.cpt");
    ASSERT_TRUE(flat.has_value()) << flat.error();
    expect_stops(flat->front(), {{0, hex("FF0000")},
                                 {1.0 / 3, hex("0000FF")},
                                 {2.0 / 3, hex("00FF00")},
                                 {1, hex("FFFFFF")}});
}

TEST(GmtTest, ColourParts) {
    using ramp_import::GmtModel;
    // gmt_color takes a list of parts because a colour can also be spread over several fields of a
    // line; here it gets one field. The model matters only for forms that do not show their own,
    // such as numbers joined by slashes.
    auto one = [](std::string_view p, GmtModel m = GmtModel::Rgb) {
        const std::string_view parts[] = {p};
        return ramp_import::gmt_color(parts, m);
    };
    EXPECT_EQ(one("255/128/0"), Color::rgb(255, 128, 0));
    EXPECT_EQ(one("0/1/1", GmtModel::Hsv), Color::rgb(255, 0, 0));
    // Dashes mean hue, saturation and value even under the RGB model. Green at half value is 0.5 *
    // 255 = 127.5, which rounds up to 128. In the next check the first dash is a sign and not a
    // separator, and -240 + 360 gives 120, green again.
    EXPECT_EQ(one("120-1-0.5"), Color::rgb(0, 128, 0));
    EXPECT_EQ(one("-240-1-1"), Color::rgb(0, 255, 0));
    EXPECT_EQ(one("127.5"), Color::rgb(128, 128, 128));
    EXPECT_EQ(one("#FF000000"), Color::rgb(255, 0, 0));  // GMT colours are opaque
    EXPECT_EQ(one("1/2/3/4/5"), std::nullopt);
    EXPECT_EQ(one("salmon"), std::nullopt);
    // A plain grey is a fixed named colour with 190 in each channel, unlike the numbered greys,
    // which are percentages of 255 and accept only 0 to 100.
    EXPECT_EQ(ramp_import::named_color("GrEy"), Color::rgb(190, 190, 190));
    EXPECT_EQ(ramp_import::named_color("gray0"), Color::rgb(0, 0, 0));
    EXPECT_EQ(ramp_import::named_color("grey+100"), Color::rgb(255, 255, 255));
    EXPECT_EQ(ramp_import::named_color("gray1"), Color::rgb(3, 3, 3));  // 2.55 rounds to 3
    EXPECT_EQ(ramp_import::named_color("gray-1"), std::nullopt);
    EXPECT_EQ(ramp_import::named_color("purple"), Color::rgb(238, 130, 238));
    // Adding 360 to such a tiny negative hue rounds to exactly 360, so the result must wrap once
    // more to 0 or it would fall outside the colour circle. A hue or value that is not a number
    // counts as 0, giving red in the next check and black in the one after.
    EXPECT_EQ(ramp_import::hsv_to_rgb(-1e-20, 1, 1), Color::rgb(255, 0, 0));
    EXPECT_EQ(ramp_import::hsv_to_rgb(std::nan(""), 1, 1), Color::rgb(255, 0, 0));
    EXPECT_EQ(ramp_import::hsv_to_rgb(300, 2, std::nan("")), Color::rgb(0, 0, 0));
    // Whole turns are removed first: 780 leaves 60, which is yellow.
    EXPECT_EQ(ramp_import::hsv_to_rgb(720 + 60, 1, 1), Color::rgb(255, 255, 0));
}

// ------------------------------------------------------------ GDAL tables

TEST(GdalTest, ReliefFile) {
    const auto r = import_fixture("relief.txt");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->front().name(), "relief");
    // Positions are distances from the lowest value divided by the whole range. With a range of
    // 2100, a value 100 above the lowest lands at about 0.048 and one 600 above it at about 0.286.
    expect_stops(r->front(), {{0, hex("0000FF")},
                              {100.0 / 2100, Color::rgb(46, 154, 88)},
                              {600.0 / 2100, Color::rgb(251, 255, 128)},
                              {1, hex("FFFFFF")}});
}

TEST(GdalTest, Percentages) {
    const auto r = import_fixture("percent.clr");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Percentages are positions already and are not stretched over the range. Colours at 10% and
    // 90% stay there, and the outer ones are repeated at 0 and 1 so that the ramp covers its full
    // length.
    expect_stops(
        r->front(),
        {{0, hex("FF0000")}, {0.1, hex("FF0000")}, {0.9, hex("0000FF")}, {1, hex("0000FF")}});
}

TEST(GdalTest, LinesAndMessages) {
    struct Case {
        std::string text;
        std::vector<RampStop> want;
        std::string error;
    };
    const Color red = hex("FF0000");
    // A table with one value gives two stops of the same colour, since a blended ramp needs at
    // least two. Commas and colons separate fields as spaces do. Channels are rounded and then
    // held to a byte: 254.5 becomes 255, -3 becomes 0 and 300 becomes 255. A fourth number is
    // alpha, but a word in that place is a label. Lines for nv and the interpolation setting add
    // no stop. The line number in a message counts blank and comment lines too, so the bad entry
    // after them is on the third.
    const std::vector<Case> cases = {
        {"100 255 0 0 128",
         {{0, Color::rgba(255, 0, 0, 128)}, {1, Color::rgba(255, 0, 0, 128)}},
         ""},
        {"100,255,0,0", {{0, red}, {1, red}}, ""},
        {"100 white", {{0, hex("FFFFFF")}, {1, hex("FFFFFF")}}, ""},
        {"0 254.5 -3 300 label\n1 0:0:0 x", {{0, Color::rgb(255, 0, 255)}, {1, hex("000000")}}, ""},
        {"100", {}, "line 1: '100' is not a value and a colour"},
        {"0 0 0 255\n50% 255 0 0", {}, "the file mixes percentages and values"},
        {"10% red\n50 blue", {}, "the file mixes percentages and values"},
        {"\n# c\n  abc 1 2 3  ", {}, "line 3: 'abc 1 2 3' is not a value and a colour"},
        {"0 red\n1 255 0", {}, "line 2: '1 255 0' is not a value and a colour"},
        {"0 salmon", {}, "line 1: '0 salmon' is not a value and a colour"},
        {"nv 0 0 0 0\nNV\n# x\ninterpolation linear", {}, "Imported ramp: the file has no colours"},
        {"50% red\n50% blue", {{0, red}, {0.5, red}, {0.5, hex("0000FF")}, {1, hex("0000FF")}}, ""},
    };
    for (const Case& c : cases) {
        // The format is fixed so that the rows test the table reader alone and do not depend on
        // detection.
        const auto r = import_text(c.text, std::nullopt, RampFormat::GdalText);
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(r), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        expect_stops(r->front(), c.want);
    }
}

TEST(GdalTest, ResamplesAndLimitsLines) {
    std::string text;
    // The 300 values all differ, so each makes a stop and resampling to 256 is needed. The
    // remainder keeps the red channel within a byte.
    for (int i = 0; i < 300; ++i)
        text += std::to_string(i) + " " + std::to_string(i % 256) + " 0 0\n";
    const auto r = import_text(text, "t.txt");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->front().stops().size(), 256u);

    // Lines after the 100,000th are not read, even broken ones.
    std::string lines;
    // The good lines use up the whole allowance, so the broken one is the first beyond it. It
    // would fail the import if it were read.
    for (int i = 0; i < 100'000; ++i) lines += "0 red\n";
    lines += "broken line\n";
    EXPECT_TRUE(import_text(lines, "t.txt").has_value());

    // As with palettes, equal values have no range, so the three colours are spread by index to 0,
    // 0.5 and 1.
    const auto flat = import_text("3 red\n3 blue\n3 green", "t.txt");
    expect_stops(flat->front(), {{0, hex("FF0000")}, {0.5, hex("0000FF")}, {1, hex("00FF00")}});
}

// ------------------------------------------------------------ QGIS styles

TEST(QgisTest, StyleFile) {
    const auto r = import_fixture("style.xml");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 2u);  // the random ramp is left out without a word
    const Ramp& sunset = (*r)[0];
    EXPECT_EQ(sunset.name(), "Sunset");
    EXPECT_EQ(sunset.kind(), RampKind::Sequential);
    expect_stops(
        sunset,
        {{0, hex("FF0000")}, {0.25, hex("FFFF00")}, {0.75, hex("00FF00")}, {1, hex("0000FF")}});
    const Ramp& picks = (*r)[1];
    EXPECT_EQ(picks.name(), "Picks");
    EXPECT_EQ(picks.kind(), RampKind::Qualitative);
    // The three preset colours are placed by index over the full length, which puts the middle one
    // at 0.5.
    expect_stops(picks, {{0, hex("112233")}, {0.5, hex("445566")}, {1, hex("778899")}});
    // Rebuilt with a kind: the qualitative ramp keeps its three stops.
    const auto seq = import_fixture("style.xml", std::nullopt, RampKind::Diverging);
    ASSERT_TRUE(seq.has_value()) << seq.error();
    EXPECT_EQ((*seq)[1].kind(), RampKind::Diverging);
}

TEST(QgisTest, OnlyUnreadableRampTypes) {
    // A ramp of an unsupported type is an error only when nothing else in the file could be read;
    // beside readable ramps it is skipped.
    EXPECT_EQ(error_of(import_fixture("random_only.xml")),
              "Orvella reads QGIS gradient and preset colour ramps, not Rand (random)");
    const std::string two = R"(<qgis_style><colorramps>
        <colorramp type="random" name="Rand"/><colorramp type="cpt-city" name=" [source] "/>
        </colorramps></qgis_style>)";
    // The message lists every skipped ramp with its type, in document order, so that the user can
    // tell why nothing arrived.
    EXPECT_EQ(
        error_of(import_text(two, "s.xml")),
        "Orvella reads QGIS gradient and preset colour ramps, not Rand (random), s (cpt-city)");
}

TEST(QgisTest, RasterShader) {
    const auto r = import_fixture("landcover.qml");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().name(), "landcover");
    // Sorted 10, 20, 30, inf; each item's colour covers the values up to it;
    // the infinite item's value is dropped but its colour's step stays.
    expect_stops(r->front(), {{0, hex("FF0000")},
                              {0, hex("00FF00")},
                              {0.5, hex("00FF00")},
                              {0.5, hex("0000FF")},
                              {1, hex("0000FF")},
                              {1, hex("FFFFFF")}});

    // An interpolated shader has one stop for each item, without steps. Spaces around a value are
    // allowed, an item whose value is no number is left out, and 4 is then the highest value and
    // lands at 1. A colour may come with or without alpha.
    const std::string interpolated = R"(<qgis><colorrampshader colorRampType="INTERPOLATED">
        <item value=" 0 " color="0,0,0"/><item value="x" color="#FFFFFF"/><item value="4" color="255,0,0,255"/>
        </colorrampshader></qgis>)";
    const auto i = import_text(interpolated, "dem.qml");
    ASSERT_TRUE(i.has_value()) << i.error();
    expect_stops(i->front(), {{0, hex("000000")}, {1, hex("FF0000")}});
}

TEST(QgisTest, GradientStopsAndMessages) {
    // Wraps the properties in one ramp named G, which is why the messages below start with that
    // name.
    auto style = [](const std::string& props, const std::string& type = "gradient") {
        return "<qgis_style><colorramps><colorramp type=\"" + type + "\" name=\"G\">" + props +
               "</colorramp></colorramps></qgis_style>";
    };
    // Builds the older form of a property, with the attributes k and v. The newer form, with
    // Option elements, is written out in the last row of the table.
    auto prop = [](const std::string& k, const std::string& v) {
        return "<prop k=\"" + k + "\" v=\"" + v + "\"/>";
    };
    struct Case {
        std::string text;
        std::vector<RampStop> want;
        std::string error;
    };
    const Color red = hex("FF0000"), blue = hex("0000FF"), green = hex("00FF00"),
                white = hex("FFFFFF");
    // Offsets are held to 0 to 1 before sorting, so -2 becomes 0 and follows color1 there. In the
    // long stop text, the colon after rgb belongs to the colour and the one before 0.75 starts the
    // next stop. Preset colours are read by rising index until one is absent: with 0, 1 and 3
    // given, the last is not reached. A colour with more than four numbers uses the first four. A
    // bad property is reported by its full text, behind the name of the ramp.
    const std::vector<Case> cases = {
        // Defaults: blue to green.
        {style(""), {{0, blue}, {1, green}}, ""},
        {style(prop("color1", "255,0,0,255") + prop("color2", "0,0,255,255") +
               prop("stops", "0.25;255,0,0,255,rgb:1,0,0,1:0.75;0,0,255,255")),
         {{0, red}, {0.25, red}, {0.75, blue}, {1, blue}},
         ""},
        // Out-of-order and out-of-range offsets are clamped and sorted.
        {style(prop("color1", "#000000") + prop("color2", "#FFFFFF") +
               prop("stops", "0.8;#FF0000:-2;#00FF00")),
         {{0, hex("000000")}, {0, green}, {0.8, red}, {1, white}},
         ""},
        // Discrete: each colour holds up to the next stop; color2 is not used.
        {style(prop("color1", "#FF0000") + prop("color2", "#FFFFFF") +
               prop("stops", "0.5;#0000FF") + prop("discrete", " 1 ")),
         {{0, red}, {0.5, red}, {0.5, blue}, {1, blue}},
         ""},
        {style(prop("color1", "bad")), {}, "G: 'bad' is not a QGIS colour"},
        {style(prop("color2", "1,2")), {}, "G: '1,2' is not a QGIS colour"},
        {style(prop("stops", "0.5")), {}, "G: '0.5' is not a QGIS ramp stop"},
        // A colon followed by no number stays inside the colour text.
        {style(prop("stops", "0.5;#FF0000:")), {}, "G: '0.5;#FF0000:' is not a QGIS ramp stop"},
        {style(prop("stops", "x;#FF0000")), {}, "G: 'x;#FF0000' is not a QGIS ramp stop"},
        {style(prop("stops", "0.5;nocolour;rgb")),
         {},
         "G: '0.5;nocolour;rgb' is not a QGIS ramp stop"},
        {style(prop("preset_color_0", "#FF0000") + prop("preset_color_1", "1,2,3,4,5") +
                   prop("preset_color_3", "#000000"),
               "preset"),
         {{0, red}, {1, Color::rgba(1, 2, 3, 4)}},
         ""},
        {style(prop("preset_color_0", "#FF0000"), "preset"), {{0, red}}, ""},
        {style(prop("preset_color_0", "nope"), "preset"), {}, "G: 'nope' is not a QGIS colour"},
        {style("", "preset"), {}, "G: the file has no colours"},
        // Newer files hold an option map; the first value of a key wins.
        {style("<Option type=\"Map\"><Option name=\"color1\" value=\"#FF0000\"/><Option "
               "name=\"color1\" value=\"#FFFFFF\"/></Option>"),
         {{0, red}, {1, green}},
         ""},
    };
    for (const Case& c : cases) {
        const auto r = import_text(c.text, "s.xml");
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(r), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        expect_stops(r->front(), c.want);
    }
}

TEST(QgisTest, RampElementsAndLimits) {
    // Only the ramps inside the first colorramps element count when there is one.
    const std::string scoped =
        R"(<root><colorramp name="Outside"/><colorramps><g><colorramp name="Inside"/></g>
        </colorramps><colorramps><colorramp name="Second"/></colorramps></root>)";
    // Inside lies one element deeper, so the search covers all descendants of the first colorramps
    // element and not just its direct children. Neither Outside nor Second may appear.
    const auto s = import_text(scoped, "s.xml");
    ASSERT_TRUE(s.has_value()) << s.error();
    ASSERT_EQ(s->size(), 1u);
    EXPECT_EQ(s->front().name(), "Inside");
    // Without one, every colorramp element in document order; a blank name
    // takes the default, a given name renames a single ramp.
    const auto loose = import_text(
        R"(<root><colorramp name=" "/><x><colorramp name="B"/></x></root>)", "dir/pal.qml");
    ASSERT_EQ(loose->size(), 2u);
    EXPECT_EQ((*loose)[0].name(), "pal");
    EXPECT_EQ((*loose)[1].name(), "B");
    // A preset's name gets a suffix.
    EXPECT_EQ(import_text(R"(<r><colorramp name="turbo"/></r>)", "s.xml")->front().name(),
              "turbo (custom)");
    // The check against preset names comes after the renaming, so a name given by the caller gets
    // the suffix as well.
    EXPECT_EQ(import_text(R"(<r><colorramp name="X"/></r>)", "s.xml", std::nullopt, "Greys")
                  ->front()
                  .name(),
              "Greys (custom)");

    // These ramps have neither type nor properties, so they read as gradients with the default
    // colours. The broken ramp comes after 1005 good ones: the import stops at 1000 and must
    // succeed without reporting its colour.
    std::string many = "<qgis_style><colorramps>";
    for (int i = 0; i < 1005; ++i) many += "<colorramp name=\"R" + std::to_string(i) + "\"/>";
    many +=
        "<colorramp type=\"gradient\" name=\"Late\"><prop k=\"color1\" v=\"broken\"/></colorramp>";
    many += "</colorramps></qgis_style>";
    const auto capped = import_text(many, "s.xml");
    ASSERT_TRUE(capped.has_value()) << capped.error();
    EXPECT_EQ(capped->size(), 1000u);
    EXPECT_EQ(capped->back().name(), "R999");
}

TEST(QgisTest, HostileDocuments) {
    const std::string p = "not a QGIS style file: ";
    // The documents fail for different reasons, from declared entities to unclosed and mismatched
    // elements, but must all give an error with the common prefix. Only the prefix is compared, as
    // the rest depends on where reading stopped.
    const std::vector<std::string> refused = {
        // Internal subsets are never read (entity expansion).
        "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
        "\"&lol;&lol;&lol;\">]><qgis_style>&lol2;</qgis_style>",
        "<!DOCTYPE x [<!ENTITY e SYSTEM "
        "\"file:///etc/passwd\">]><qgis_style><colorramps><colorramp "
        "name=\"&e;\"/></colorramps></qgis_style>",
        // A second declaration after the first plain one is cut.
        "<!DOCTYPE a><!DOCTYPE b><r/>",
        "<qgis_style><colorramps>",
        "<a></b>",
        std::string(300, '<'),
    };
    for (const std::string& text : refused) {
        const auto r = import_text(text, "s.xml");
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_TRUE(r.error().starts_with(p)) << text << " gave " << r.error();
    }

    // Too many nodes.
    std::string big = "<r>";
    // The elements are empty and the document is well formed, so their number is the only reason
    // to refuse it.
    for (int i = 0; i < 100'001; ++i) big += "<i/>";
    big += "</r>";
    const auto nodes = import_text(big, "s.xml");
    ASSERT_FALSE(nodes.has_value());
    EXPECT_EQ(nodes.error().rfind(p, 0), 0u) << nodes.error();
    EXPECT_NE(nodes.error().find("nodes limit reached"), std::string::npos) << nodes.error();

    // Too large a document is refused before parsing.
    std::string huge = "<r>" + std::string(ramp_import::kMaxXmlBytes, ' ') + "</r>";
    EXPECT_EQ(error_of(import_text(huge, "s.xml")),
              p + "the document is larger than 67108864 bytes");

    // Deep nesting is bounded.
    std::string deep;
    // With 5000 levels, a reader that recursed without a bound could run out of stack. The test
    // needs an ordinary error back, whatever its wording after the prefix.
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    EXPECT_TRUE(error_of(import_text(deep, "s.xml")).starts_with(p));
}

TEST(ImportTest, KindRebuildsEveryRamp) {
    // A palette comes out as sequential by default, so the qualitative result can only come from
    // the kind passed in.
    const auto q =
        import_text("0 red 1 blue", "a.cpt", std::nullopt, std::nullopt, RampKind::Qualitative);
    ASSERT_TRUE(q.has_value()) << q.error();
    EXPECT_EQ(q->front().kind(), RampKind::Qualitative);
    // A single qualitative stop cannot become a blended ramp.
    const std::string one =
        R"(<r><colorramp type="preset" name="One"><prop k="preset_color_0" v="#FF0000"/></colorramp></r>)";
    // The same single-colour preset imports well when no kind is given, because it stays
    // qualitative. Rebuilding it applies the rules of the new kind, and the message names the ramp
    // that failed them.
    EXPECT_EQ(error_of(import_text(one, "s.xml", std::nullopt, std::nullopt, RampKind::Sequential)),
              "One: a colour ramp has 2 to 256 stops, not 1");
}

}  // namespace
}  // namespace orvella::map
