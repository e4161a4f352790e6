/*
 * Checks how a custom colour ramp is written as JSON text and read back. Ramps are built through
 * the ramp helper and written by custom_ramp_text, which picks plain colour strings for even
 * spacing and position objects otherwise; parse_custom_ramp turns a text into a ramp or an error
 * message. A table of texts pins the accepted forms and the exact error wording. The tests share
 * no state, so they can run in any order.
 */
#include "engine/ramp_record.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvella;
using namespace orvella::engine;
using map::Color;
using map::InputStop;
using map::Ramp;
using map::RampKind;

// Goes through the checked Ramp::create, so stops that break its rules show up as a test failure
// with the message.
Ramp ramp(RampKind kind, std::vector<InputStop> stops, std::string name = "R") {
    auto r = Ramp::create(name, kind, std::move(stops));
    EXPECT_TRUE(r) << r.error();
    return *r;
}

TEST(RampRecord, WritesPlainStopsWhenEven) {
    const Ramp r = ramp(RampKind::Sequential, {{0.0, Color::rgb(255, 0, 0)},
                                               {0.5, Color::rgba(0, 255, 0, 0x80)},
                                               {1.0, Color::rgb(0, 0, 255)}});
    // Three even stops sit at 0, 1/2 and 1, so no positions are written. An opaque colour takes
    // six digits; the alpha 0x80 adds two more.
    EXPECT_EQ(custom_ramp_text(r), R"({"name":"R","kind":"sequential","stops":["#FF0000","#00FF0080","#0000FF"]})");
    // A position within 1e-9 of even is written plain and reads back exactly.
    const Ramp near = ramp(RampKind::Diverging, {{0.0, Color::rgb(1, 2, 3)},
                                                 {0.5000000001, Color::rgb(4, 5, 6)},
                                                 {1.0, Color::rgb(7, 8, 9)}});
    const std::string text = custom_ramp_text(near);
    EXPECT_EQ(text, R"({"name":"R","kind":"diverging","stops":["#010203","#040506","#070809"]})");
    const auto back = parse_custom_ramp(text);
    ASSERT_TRUE(back) << back.error();
    // The offset of 1e-10 is lost in the text: the reader places the middle of three stops at 1/2,
    // which is why an exact comparison holds.
    EXPECT_EQ(back->stops()[1].position, 0.5);
}

// One uneven stop, 0.3 where 0.5 would be even, makes each stop carry its position, the ends
// included.
TEST(RampRecord, WritesPositionsWhenUneven) {
    const Ramp r = ramp(RampKind::Sequential, {{0.0, Color::rgb(255, 0, 0)}, {0.3, Color::rgb(0, 255, 0)},
                                               {1.0, Color::rgb(0, 0, 255)}});
    const std::string text = custom_ramp_text(r);
    EXPECT_EQ(text, R"({"name":"R","kind":"sequential","stops":[{"pos":0.0,"color":"#FF0000"},)"
                    R"({"pos":0.3,"color":"#00FF00"},{"pos":1.0,"color":"#0000FF"}]})");
    const auto back = parse_custom_ramp(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
}

TEST(RampRecord, QualitativeSingleStop) {
    const Ramp r = ramp(RampKind::Qualitative, {{0.0, Color::rgb(1, 1, 1)}}, "Q");
    const std::string text = custom_ramp_text(r);
    EXPECT_EQ(text, R"({"name":"Q","kind":"qualitative","stops":["#010101"]})");
    EXPECT_EQ(parse_custom_ramp(text)->stops()[0].position, 0.0);
    // A single stop away from 0 is not evenly spaced: it keeps its position.
    const Ramp off = ramp(RampKind::Qualitative, {{0.5, Color::rgb(1, 1, 1)}}, "Q");
    EXPECT_EQ(custom_ramp_text(off), R"({"name":"Q","kind":"qualitative","stops":[{"pos":0.5,"color":"#010101"}]})");
    // One stop passes for a qualitative ramp but not for a sequential one, so the lower limit
    // depends on the kind.
    EXPECT_EQ(parse_custom_ramp(R"({"name":"Q","kind":"sequential","stops":["#010101"]})").error(),
              "Q: a colour ramp has 2 to 256 stops, not 1");
    EXPECT_EQ(parse_custom_ramp(R"({"name":"Q","stops":[]})").error(), "Q: a colour ramp has 2 to 256 stops, not 0");
}

TEST(RampRecord, ReadingTable) {
    struct Case {
        std::string_view text;
        std::string error;                 // empty: reads
        std::vector<double> positions{};  // when it reads
    };
    // Stops without a position are spread between their placed neighbours: after 0.6 the last stop
    // takes 1 and the one between them (0.6 + 1) / 2 = 0.8. A record may also be an array in the
    // order name, kind, stops. Columns in the messages count from 1 to the end of the offending
    // token: the closing quote of "Diverging" is character 30.
    const Case cases[] = {
        {R"({"name":"A","stops":["#000000","#ffffff"]})", "", {0, 1}},
        {R"({"name":"A","stops":["#000000",{"pos":0.6,"color":"#111111"},"#222222","#333333"]})", "", {0, 0.6, 0.8, 1}},
        {R"(["A","diverging",[" #ff8800 ","ff8800"]])", "", {0, 1}},
        {R"({"name":"A","extra":[1,{"x":2}],"stops":["#000","#111111"]})",
         "'#000' is not a colour (#RRGGBB or #RRGGBBAA)"},
        {R"({"name":"A","stops":["#ff880","#000000"]})", "'#ff880' is not a colour (#RRGGBB or #RRGGBBAA)"},
        {R"({"name":"A","kind":"Diverging","stops":[]})",
         "unknown variant `Diverging`, expected one of `sequential`, `diverging`, `qualitative` at line 1 column 30"},
        {R"({"name":"A","name":"B","stops":[]})", "duplicate field `name` at line 1 column 18"},
        {R"({"stops":[]})", "missing field `name` at line 1 column 12"},
        {R"({"name":"A"})", "missing field `stops` at line 1 column 12"},
        {R"({"name":"A","stops":[1]})", "data did not match any variant of untagged enum StopFile at line 1 column 23"},
        {R"(["A","sequential"])", "invalid length 2, expected struct CustomRampFile with 3 elements at line 1 column 18"},
        {R"({"name":"  ","stops":["#000000","#000000"]})", "a colour ramp needs a name"},
        {R"({"name":"A","stops":[{"pos":1.5,"color":"#000000"},"#000000"]})", "A: stop position 1.5 is outside 0 to 1"},
        {R"({"name":"A","stops":[{"pos":0.7,"color":"#000000"},{"pos":0.2,"color":"#000000"}]})",
         "A: stop positions must go up from 0 to 1"},
    };
    for (const auto& c : cases) {
        const auto r = parse_custom_ramp(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            ASSERT_EQ(r->stops().size(), c.positions.size()) << c.text;
            for (std::size_t i = 0; i < c.positions.size(); ++i) {
                // Positions such as 0.8 come out of floating-point arithmetic, so a tiny rounding
                // difference is allowed.
                EXPECT_NEAR(r->stops()[i].position, c.positions[i], 1e-12) << c.text;
            }
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
    // The table compares positions alone, so the colour and kind of the array form are checked
    // here. Spaces around a colour are dropped and the # may be left out.
    const auto orange = parse_custom_ramp(R"(["A","diverging",[" #ff8800 ","ff8800"]])");
    EXPECT_EQ(orange->stops()[0].color, Color::rgb(0xFF, 0x88, 0x00));
    EXPECT_EQ(orange->kind(), RampKind::Diverging);
    // A record without kind reads as sequential.
    EXPECT_EQ(parse_custom_ramp(R"({"name":"A","stops":["#000000","#ffffff"]})")->kind(), RampKind::Sequential);
}

TEST(RampRecord, NoStopsIsEvenAndWrittenEmpty) {
    // The record reader accepts an empty stop list that parse_custom_ramp refuses, so the limit on
    // stops belongs to building the ramp and not to reading the JSON.
    const auto rec = parse_custom_ramp_record(R"({"name":"E","stops":[]})");
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->stops.empty());
}

}  // namespace
