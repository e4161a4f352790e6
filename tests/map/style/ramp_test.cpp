/*
 * Pins down how colour ramps are built, sampled, looked up and saved. Stops go in through
 * Ramp::create, from_file or from_values, which hand back a ramp or an error text; a ramp is then
 * sampled directly or wrapped in a RampName, which can also stand for a built-in preset. Sampling
 * takes a position from 0 to 1, while class_color starts from a class index and a class count. The
 * tests share helpers but no state, and loops that cast an index to Preset rely on the numbering
 * that the table test checks. Error texts are compared in full, so rewording one breaks a test.
 */
#include "map/style/ramp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "style_helpers.hpp"

namespace orvella::map {
namespace {

using orvella::tests::hex;

// Leaves each position unset, so the ramp under test has to spread the stops itself: four colours
// land at 0, 1/3, 2/3 and 1.
std::vector<InputStop> even(std::initializer_list<std::string_view> colors) {
    std::vector<InputStop> out;
    for (auto c : colors) out.push_back(InputStop{std::nullopt, hex(c)});
    return out;
}

// Wraps a known enum value, unlike the static RampName::preset, which searches by text and may
// find nothing.
RampName preset(Preset p) {
    return RampName(p);
}

// One row per preset, in enum order. A new preset needs a row at the index equal to its enum
// value, or the size check or the index check fails.
TEST(RampPresetTest, TableShape) {
    struct Row {
        Preset p;
        std::string_view name, title;
        std::size_t count;
        PresetTreatment treatment;
        std::string_view first, last;
    };
    // Name and title differ just for Diverging, Harbour, Turbo, Topo and Deep. The two TwoHalves
    // presets have 34 colours, an even count, because they have two colours at the middle, one
    // ending the lower half and one starting the upper.
    const std::vector<Row> rows = {
        {Preset::Ember, "Ember", "Ember", 5, PresetTreatment::Blended, "FFF3D6", "8E1B3A"},
        {Preset::Lagoon, "Lagoon", "Lagoon", 5, PresetTreatment::Blended, "EEF8F6", "173F6E"},
        {Preset::Forest, "Forest", "Forest", 5, PresetTreatment::Blended, "F4F9E8", "105533"},
        {Preset::Dusk, "Dusk", "Dusk", 5, PresetTreatment::Blended, "F6EFF7", "451D6B"},
        {Preset::Thermal, "Thermal", "Thermal", 5, PresetTreatment::Blended, "2C3E8C", "D83A2A"},
        {Preset::Diverging, "Diverging", "Red\u2013Blue", 5, PresetTreatment::Blended, "B22B35",
         "2A5C9C"},
        {Preset::Greys, "Greys", "Greys", 5, PresetTreatment::Blended, "F4F4F4", "222222"},
        {Preset::Harbour, "Harbour", "Harbour (qualitative)", 10, PresetTreatment::NearestStop,
         "3B7DD8", "D95D5D"},
        {Preset::Terrain, "Terrain", "Terrain", 6, PresetTreatment::Blended, "2E7D4F", "F7F5F2"},
        {Preset::Aurora, "Aurora", "Aurora", 6, PresetTreatment::Blended, "2B165E", "F7E63B"},
        {Preset::Viridis, "Viridis", "Viridis", 33, PresetTreatment::Blended, "440154", "FDE725"},
        {Preset::Plasma, "Plasma", "Plasma", 33, PresetTreatment::Blended, "0D0887", "F0F921"},
        {Preset::Inferno, "Inferno", "Inferno", 33, PresetTreatment::Blended, "000004", "FCFFA4"},
        {Preset::Magma, "Magma", "Magma", 33, PresetTreatment::Blended, "000004", "FCFDBF"},
        {Preset::Cividis, "Cividis", "Cividis", 33, PresetTreatment::Blended, "00224E", "FEE838"},
        {Preset::Batlow, "Batlow", "Batlow", 33, PresetTreatment::Blended, "011959", "FACCFA"},
        {Preset::Turbo, "Turbo", "Turbo (rainbow)", 33, PresetTreatment::Blended, "30123B",
         "7A0403"},
        {Preset::Haline, "Haline", "Haline", 33, PresetTreatment::Blended, "2A186C", "FDEF9A"},
        {Preset::Vik, "Vik", "Vik", 33, PresetTreatment::Blended, "001261", "590008"},
        {Preset::Roma, "Roma", "Roma", 33, PresetTreatment::Blended, "7E1700", "033198"},
        {Preset::Balance, "Balance", "Balance", 33, PresetTreatment::Blended, "181C43", "3C0912"},
        {Preset::Oleron, "Oleron", "Oleron", 34, PresetTreatment::TwoHalves, "1A2659", "FDFDE6"},
        {Preset::Topo, "Topo", "Topo (land and sea)", 34, PresetTreatment::TwoHalves, "281A2C",
         "F9FDE4"},
        {Preset::Deep, "Deep", "Deep (bathymetry)", 33, PresetTreatment::Blended, "FDFECC",
         "281A2C"},
    };
    // Has to be fatal: the loop below is bounded by rows, so a missing row would otherwise leave a
    // preset unchecked.
    ASSERT_EQ(rows.size(), kPresetCount);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // Proves that the enum runs from 0 without gaps, which is what lets the later loops cast
        // every index below kPresetCount to a Preset.
        EXPECT_EQ(static_cast<std::size_t>(r.p), i);
        EXPECT_EQ(preset_name(r.p), r.name);
        EXPECT_EQ(preset_title(r.p), r.title);
        EXPECT_EQ(preset_treatment(r.p), r.treatment);
        const auto colors = preset_colors(r.p);
        // Fatal as well, since front() and back() on an empty list would be undefined.
        ASSERT_EQ(colors.size(), r.count) << r.name;
        EXPECT_EQ(colors.front(), hex(r.first)) << r.name;
        EXPECT_EQ(colors.back(), hex(r.last)) << r.name;
        // Preset colours are fully opaque; partial alpha is tested on user ramps only.
        for (const Color c : colors) EXPECT_EQ(c.a, 255) << r.name;
        EXPECT_EQ(preset(r.p).name(), r.name);
    }
}

// With n colours, stop k sits at k / (n - 1). For 5 or 33 colours that fraction is exact in
// binary; for 6 colours k / 5 is not, so the tiny blending error has to vanish when channels are
// rounded to whole numbers.
TEST(RampPresetTest, BlendedPresetsHitTheirStopsExactly) {
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        const auto p = static_cast<Preset>(i);
        // The other two treatments place their colours differently: NearestStop does not blend,
        // and TwoHalves jumps at 0.5, so k / (n - 1) is not where each stop sits.
        if (preset_treatment(p) != PresetTreatment::Blended) continue;
        const auto colors = preset_colors(p);
        const double n1 = static_cast<double>(colors.size() - 1);
        for (std::size_t k = 0; k < colors.size(); ++k) {
            EXPECT_EQ(preset(p).color_at(static_cast<double>(k) / n1), colors[k])
                << preset_name(p) << " stop " << k;
        }
    }
}

TEST(RampPresetTest, SamplingCases) {
    EXPECT_EQ(preset(Preset::Greys).color_at(0), hex("F4F4F4"));
    EXPECT_EQ(preset(Preset::Greys).color_at(1), hex("222222"));
    // With five colours the stops are 0.25 apart, so 0.125 is the midpoint of the first two.
    EXPECT_EQ(preset(Preset::Greys).color_at(0.125), hex("DCDCDC"));
    // Ten colours give an index of t * 9. Position 0.5 yields 4.5, a tie between two stops, and
    // 0.94 yields 8.46, which belongs to stop 8; the result is a colour from the list, not a mix.
    EXPECT_EQ(preset(Preset::Harbour).color_at(0.5), hex("6F5BC9"));
    EXPECT_EQ(preset(Preset::Harbour).color_at(0.94), hex("8D9B3A"));
    // Oleron's lower half ends in E6F2FF; the upper half starts at t = 0.5.
    const Color near_end = preset(Preset::Oleron).color_at(0.4999);
    // Position 0.4999 is just short of the seam, so a trace of the colour before the last one is
    // still mixed in. Each channel may therefore be off by one after rounding, hence the tolerance
    // instead of equality.
    const Color last_lower = hex("E6F2FF");
    EXPECT_LE(std::abs(int(near_end.r) - int(last_lower.r)), 1);
    EXPECT_LE(std::abs(int(near_end.g) - int(last_lower.g)), 1);
    EXPECT_LE(std::abs(int(near_end.b) - int(last_lower.b)), 1);
    // The seam belongs to the upper half: exactly 0.5 gives the first upper colour, with no blend
    // across the jump.
    EXPECT_EQ(preset(Preset::Oleron).color_at(0.5), hex("1A4C00"));
    EXPECT_EQ(preset(Preset::Topo).color_at(0.5), hex("0D2514"));
    EXPECT_EQ(preset(Preset::Topo).color_at(0.0), hex("281A2C"));
    EXPECT_EQ(preset(Preset::Topo).color_at(1.0), hex("F9FDE4"));
    // Thermal halfway between its second and third colours: 2E9FC0 and A8DA6A
    // at t = 0.375 -> (107, 188.5, 149) -> rounded halves up.
    EXPECT_EQ(preset(Preset::Thermal).color_at(0.375), Color::rgb(107, 189, 149));
}

// Finite positions clamp to the nearer end, but NaN and both infinities count as 0. So +inf gives
// the first colour although 1.5 gives the last; clamping before testing for finiteness would break
// the +inf case.
TEST(RampPresetTest, OutOfRangePositions) {
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        const RampName r = preset(static_cast<Preset>(i));
        EXPECT_EQ(r.color_at(1.5), r.color_at(1.0)) << r.name();
        EXPECT_EQ(r.color_at(-3), r.color_at(0.0)) << r.name();
        EXPECT_EQ(r.color_at(std::nan("")), r.color_at(0.0)) << r.name();
        EXPECT_EQ(r.color_at(inf), r.color_at(0.0)) << r.name();
        EXPECT_EQ(r.color_at(-inf), r.color_at(0.0)) << r.name();
    }
}

// Blended presets put class i of n at i / (n - 1), so class 2 of 5 samples 0.5. Nearest-stop
// presets ignore the class count and hand out colours in turn: class 12 of Harbour's ten wraps to
// index 2.
TEST(RampPresetTest, ClassColors) {
    EXPECT_EQ(preset(Preset::Harbour).class_color(12, 3), hex("4CAF7A"));
    EXPECT_EQ(preset(Preset::Harbour).class_color(0, 1), hex("3B7DD8"));
    // One class, or none, would make i / (n - 1) divide by zero or go wrong, so such counts use
    // the fixed position 0.6 whatever the index.
    EXPECT_EQ(preset(Preset::Viridis).class_color(0, 1), preset(Preset::Viridis).color_at(0.6));
    EXPECT_EQ(preset(Preset::Viridis).class_color(3, 0), preset(Preset::Viridis).color_at(0.6));
    EXPECT_EQ(preset(Preset::Greys).class_color(0, 5), hex("F4F4F4"));
    EXPECT_EQ(preset(Preset::Greys).class_color(2, 5), hex("8E8E8E"));
    EXPECT_EQ(preset(Preset::Greys).class_color(4, 5), hex("222222"));
    // Beyond the last class the position clamps to 1.
    EXPECT_EQ(preset(Preset::Greys).class_color(9, 5), hex("222222"));
}

// The whole text must match a name or a title once outer spaces are trimmed and letter case is
// ignored. A cut-off title such as "Turbo (rainbow" finds nothing.
TEST(RampPresetTest, LookupByNameOrTitle) {
    struct Case {
        std::string text;
        std::optional<Preset> want;
    };
    const std::vector<Case> cases = {
        {"turbo", Preset::Turbo},
        {"TURBO", Preset::Turbo},
        {"tUrBo", Preset::Turbo},
        {"Turbo (rainbow)", Preset::Turbo},
        {"turbo (RAINBOW)", Preset::Turbo},
        {"  Deep (bathymetry) ", Preset::Deep},
        {"red\u2013blue", Preset::Diverging},
        {"Red-Blue", std::nullopt},  // a hyphen is not the en dash
        {"diverging", Preset::Diverging},
        {"Custom", std::nullopt},
        {"", std::nullopt},
        {"Turbo (rainbow", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = RampName::preset(c.text);
        if (!c.want) {
            EXPECT_FALSE(got.has_value()) << c.text;
            continue;
        }
        // Fatal, because the next lines dereference the optional.
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(got->preset_id(), c.want) << c.text;
        EXPECT_FALSE(got->is_custom());
    }
}

// Each row gives the exact error, or an empty string where the ramp must be accepted. The rows
// also fix the order of checks: the blank name with a stop at 1.5 reports the name, not the stop
// count or the position. Messages carry the trimmed name, as " R " shows.
TEST(RampTest, CreateMessagesTable) {
    struct Case {
        std::string name;
        RampKind kind;
        std::vector<InputStop> stops;
        std::string error;  // empty: accepted
    };
    const Color a = hex("000000"), b = hex("FFFFFF");
    // These two lists straddle the upper limit: 257 stops are refused and 256 accepted. The lower
    // limit depends on the kind, with one stop enough for a qualitative ramp and two needed
    // otherwise.
    std::vector<InputStop> too_many(257, InputStop{std::nullopt, a});
    std::vector<InputStop> most(256, InputStop{std::nullopt, a});
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Order is judged across gaps too: 0.5, unset, 0.25 is refused. Equal positions are allowed,
    // as in the last row, where the unset first stop becomes 0 and meets the second at 0.0.
    const std::vector<Case> cases = {
        {"   ", RampKind::Sequential, {}, "a colour ramp needs a name"},
        {"\t\n", RampKind::Sequential, {{1.5, a}}, "a colour ramp needs a name"},
        {" R ",
         RampKind::Sequential,
         {{std::nullopt, a}},
         "R: a colour ramp has 2 to 256 stops, not 1"},
        {"R", RampKind::Qualitative, {}, "R: a colour ramp has 1 to 256 stops, not 0"},
        {"R", RampKind::Qualitative, {{std::nullopt, a}}, ""},
        {"R", RampKind::Diverging, too_many, "R: a colour ramp has 2 to 256 stops, not 257"},
        {"R", RampKind::Diverging, most, ""},
        {"R", RampKind::Sequential, {{0, a}, {1.5, b}}, "R: stop position 1.5 is outside 0 to 1"},
        {"R",
         RampKind::Sequential,
         {{-0.25, a}, {1, b}},
         "R: stop position -0.25 is outside 0 to 1"},
        {"R", RampKind::Sequential, {{nan, a}, {1, b}}, "R: stop position NaN is outside 0 to 1"},
        {"R", RampKind::Sequential, {{0, a}, {inf, b}}, "R: stop position inf is outside 0 to 1"},
        {"R", RampKind::Sequential, {{0, a}, {-inf, b}}, "R: stop position -inf is outside 0 to 1"},
        {"R", RampKind::Sequential, {{0.000001, a}, {1, b}}, ""},
        {"R",
         RampKind::Sequential,
         {{0, a}, {0.6, b}, {0.4, a}, {1, b}},
         "R: stop positions must go up from 0 to 1"},
        {"R",
         RampKind::Sequential,
         {{0.5, a}, {std::nullopt, b}, {0.25, a}},
         "R: stop positions must go up from 0 to 1"},
        {"R", RampKind::Sequential, {{std::nullopt, a}, {0.0, b}}, ""},
    };
    for (const Case& c : cases) {
        const auto got = Ramp::create(c.name, c.kind, c.stops);
        if (c.error.empty()) {
            // GoogleTest evaluates the streamed part only on failure, so error() is not called on
            // a ramp that was accepted.
            EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error();
        } else {
            ASSERT_FALSE(got.has_value()) << c.error;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

// Trimming comes before cutting to 200 characters. Were it the other way round, the padded wide
// name would keep two spaces and 198 letters, which is 396 bytes after trimming instead of 400.
TEST(RampTest, NameTrimmedAndCutToCharacters) {
    const std::string long_name(250, 'x');
    EXPECT_EQ(Ramp::create(long_name, RampKind::Sequential, even({"000000", "FFFFFF"}))->name(),
              std::string(200, 'x'));
    // Characters, not bytes: 250 two-byte letters keep 200 letters (400 bytes).
    std::string wide;
    // The two bytes are the UTF-8 form of one letter, so a cut by bytes could keep just 100
    // letters or split one in half.
    for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";
    const auto r =
        Ramp::create("  " + wide + "  ", RampKind::Sequential, even({"000000", "FFFFFF"}));
    EXPECT_EQ(r->name().size(), 400u);
    EXPECT_EQ(Ramp::create("  My ramp ", RampKind::Sequential, even({"000000", "FFFFFF"}))->name(),
              "My ramp");
}

// An unset first stop becomes 0 and an unset last stop 1. A run of unset stops is spread evenly
// between its set neighbours: two gaps between 0.2 and 0.8 get steps of 0.6 / 3, giving 0.4 and
// 0.6.
TEST(RampTest, MissingPositionsAreFilled) {
    const Color c = hex("808080");
    const auto r = Ramp::create("R", RampKind::Sequential,
                                {{std::nullopt, c},
                                 {0.2, c},
                                 {std::nullopt, c},
                                 {std::nullopt, c},
                                 {0.8, c},
                                 {std::nullopt, c}});
    ASSERT_TRUE(r.has_value());
    const std::vector<double> want = {0, 0.2, 0.4, 0.6, 0.8, 1};
    ASSERT_EQ(r->stops().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(r->stops()[i].position, want[i], 1e-15) << i;

    const auto plain =
        Ramp::create("R", RampKind::Sequential, even({"000000", "111111", "222222", "333333"}));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(plain->stops()[i].position, static_cast<double>(i) / 3.0);
    // A lone stop is both first and last; it takes 0, and the spacing i / (n - 1) must not be
    // applied to it.
    const auto single = Ramp::create("Q", RampKind::Qualitative, even({"123456"}));
    EXPECT_EQ(single->stops()[0].position, 0.0);
}

// Two stops may share a position to make a jump. Exactly on it the earlier colour wins; anything
// above starts from the later one.
TEST(RampTest, HardStepAtSharedPosition) {
    const auto r = Ramp::create(
        "Step", RampKind::Sequential,
        {{0, hex("000000")}, {0.5, hex("FF0000")}, {0.5, hex("0000FF")}, {1, hex("FFFFFF")}});
    ASSERT_TRUE(r.has_value());
    const RampName name(*r);
    EXPECT_EQ(name.color_at(0.5), hex("FF0000"));
    // Only about 2e-9 of the way from blue to white, so red and green still round to 0.
    const Color above = name.color_at(0.5 + 1e-9);
    EXPECT_EQ(above.b, 255);
    EXPECT_EQ(above.r, 0);
    // Halfway from 0 to 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(name.color_at(0.25), Color::rgb(128, 0, 0));
    EXPECT_EQ(name.color_at(1.0), hex("FFFFFF"));
    EXPECT_EQ(name.color_at(7.0), hex("FFFFFF"));
    EXPECT_EQ(name.color_at(std::nan("")), hex("000000"));
}

// Outside the outer stops the end colour is held flat, not extrapolated. Position 0.5 is the
// midpoint: (16 + 64) / 2 = 40, and likewise 56 and 72.
TEST(RampTest, SamplingBeforeFirstAndAfterLastStop) {
    const auto r =
        Ramp::create("Inner", RampKind::Sequential, {{0.25, hex("102030")}, {0.75, hex("405060")}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->color_at(0.0), hex("102030"));
    EXPECT_EQ(r->color_at(0.25), hex("102030"));
    EXPECT_EQ(r->color_at(0.5), Color::rgb(40, 56, 72));
    EXPECT_EQ(r->color_at(0.9), hex("405060"));
}

TEST(RampTest, UserRampsBlendAlpha) {
    const auto r = Ramp::create("Fade", RampKind::Sequential,
                                {{std::nullopt, hex("FF0000FF")}, {std::nullopt, hex("FF000080")}});
    ASSERT_TRUE(r.has_value());
    // 255 + (128 - 255) * 0.25 = 223.25
    EXPECT_EQ(RampName(*r).color_at(0.25), Color::rgba(255, 0, 0, 223));
}

TEST(RampTest, QualitativeSamplesNearestStop) {
    const auto r = Ramp::create("Q", RampKind::Qualitative, even({"FF0000", "00FF00", "0000FF"}));
    const RampName q(*r);
    EXPECT_EQ(q.color_at(0.24), hex("FF0000"));
    EXPECT_EQ(q.color_at(0.25), hex("00FF00"));  // round(0.5) = 1
    EXPECT_EQ(q.color_at(0.74), hex("00FF00"));
    EXPECT_EQ(q.color_at(0.75), hex("0000FF"));
    EXPECT_EQ(q.class_color(4, 7), hex("00FF00"));  // stops in turn, 4 mod 3
    const auto one = Ramp::create("One", RampKind::Qualitative, even({"ABCDEF"}));
    // With one stop the index is 0 at any position, and any class number mod 1 is 0 too.
    EXPECT_EQ(RampName(*one).color_at(0.9), hex("ABCDEF"));
    EXPECT_EQ(RampName(*one).class_color(5, 9), hex("ABCDEF"));
}

TEST(RampTest, CustomClassColors) {
    const auto r =
        Ramp::create("Three", RampKind::Sequential, even({"000000", "FF0000", "FFFFFF"}));
    const RampName name(*r);
    // As many classes as stops: the stop colours themselves.
    EXPECT_EQ(name.class_color(0, 3), hex("000000"));
    EXPECT_EQ(name.class_color(1, 3), hex("FF0000"));
    EXPECT_EQ(name.class_color(2, 3), hex("FFFFFF"));
    // Five classes sample at 0, 0.25, 0.5, 0.75, 1.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(name.class_color(i, 5), name.color_at(static_cast<double>(i) / 4.0)) << i;
    }
    // Class 1 of 5 samples 0.25, halfway between black and FF0000, so red is 127.5 rounded up.
    EXPECT_EQ(name.class_color(1, 5), Color::rgb(128, 0, 0));
    EXPECT_EQ(name.class_color(0, 1), name.color_at(0.6));
}

// Colour text may come with or without '#', in either letter case, and with an optional alpha
// pair. Unset positions are filled as in create, so the last stop here ends at 1.
TEST(RampTest, FromFile) {
    CustomRampFile file{"File",
                        RampKind::Diverging,
                        {{std::nullopt, "#FF0000"}, {0.3, "00ff00"}, {std::nullopt, "#0000FF80"}}};
    const auto r = Ramp::from_file(file);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->kind(), RampKind::Diverging);
    ASSERT_EQ(r->stops().size(), 3u);
    EXPECT_EQ(r->stops()[1], (RampStop{0.3, hex("00FF00")}));
    EXPECT_EQ(r->stops()[2], (RampStop{1.0, Color::rgba(0, 0, 255, 128)}));

    // The three-digit short form is refused, and this message quotes the text without naming the
    // ramp.
    file.stops[1].color = "#000";
    EXPECT_EQ(Ramp::from_file(file).error(), "'#000' is not a colour (#RRGGBB or #RRGGBBAA)");

    CustomRampFile big{"Big", RampKind::Sequential,
                       std::vector<StopFile>(300, StopFile{std::nullopt, "#000000"})};
    // The message says 257 although the file holds 300 stops, because reading gives up one past
    // the limit. That bounds the work on a huge file while still making the count check fail.
    EXPECT_EQ(Ramp::from_file(big).error(), "Big: a colour ramp has 2 to 256 stops, not 257");
    // A bad colour beyond the 257th stop is never looked at.
    big.stops.back().color = "nonsense";
    EXPECT_EQ(Ramp::from_file(big).error(), "Big: a colour ramp has 2 to 256 stops, not 257");
}

// Positions are left out of the saved form when the stops are evenly spaced, since loading fills
// in the same values. Uneven ramps must store them, or 0.7 would come back as 0.5.
TEST(RampTest, SavedFormRoundTrips) {
    const auto evenly =
        Ramp::create("E", RampKind::Sequential, even({"FF0000", "00FF0080", "0000FF"}));
    const CustomRampFile f = evenly->to_file();
    ASSERT_EQ(f.stops.size(), 3u);
    for (const StopFile& s : f.stops) EXPECT_FALSE(s.pos.has_value());
    // Alpha is written when it is not full; dropping it would make the reloaded ramp unequal.
    EXPECT_EQ(f.stops[1].color, "#00FF0080");
    EXPECT_EQ(Ramp::from_file(f).value(), *evenly);

    const auto uneven =
        Ramp::create("U", RampKind::Qualitative,
                     {{0.0, hex("FF0000")}, {0.7, hex("00FF00")}, {1.0, hex("0000FF")}});
    const CustomRampFile g = uneven->to_file();
    ASSERT_TRUE(g.stops[1].pos.has_value());
    EXPECT_EQ(*g.stops[1].pos, 0.7);
    EXPECT_EQ(Ramp::from_file(g).value(), *uneven);

    const auto one = Ramp::create("One", RampKind::Qualitative, even({"FF0000"}));
    // One stop counts as evenly spaced, though i / (n - 1) is undefined for it.
    EXPECT_FALSE(one->to_file().stops[0].pos.has_value());

    // Evenly spaced means strictly within 1e-9 of i / (n - 1).
    const auto near =
        Ramp::create("N", RampKind::Sequential, {{5e-10, hex("FF0000")}, {1.0, hex("0000FF")}});
    // 5e-10 is under the tolerance, so the position is omitted and would load back as 0. The next
    // case sits exactly on 1e-9 and is kept, so the comparison must be strict.
    EXPECT_FALSE(near->to_file().stops[0].pos.has_value());
    const auto off =
        Ramp::create("O", RampKind::Sequential, {{1e-9, hex("FF0000")}, {1.0, hex("0000FF")}});
    ASSERT_TRUE(off->to_file().stops[0].pos.has_value());
    EXPECT_EQ(*off->to_file().stops[0].pos, 1e-9);
}

// Values are on any scale and are mapped by (value - min) / (max - min), so 50 between 0 and 100
// becomes 0.5. The NaN entry must go before sorting, as NaN has no place in an ordering.
TEST(RampTest, FromValues) {
    using P = std::vector<std::pair<double, Color>>;
    const Color r = hex("FF0000"), g = hex("00FF00"), b = hex("0000FF");
    const double nan = std::nan("");
    // Sorted, scaled, repeats and non-finite values dropped.
    const auto a = Ramp::from_values("V", RampKind::Sequential,
                                     P{{100, b}, {nan, g}, {0, r}, {50, g}, {50, g}});
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->stops(), (std::vector<RampStop>{{0, r}, {0.5, g}, {1, b}}));
    // Equal values with different colours keep their order: a hard step.
    const auto step =
        Ramp::from_values("S", RampKind::Sequential, P{{0, r}, {5, g}, {5, b}, {10, b}});
    EXPECT_EQ(step->stops(), (std::vector<RampStop>{{0, r}, {0.5, g}, {0.5, b}, {1, b}}));
    // All values equal: evenly spread.
    const auto flat = Ramp::from_values("F", RampKind::Sequential, P{{3, r}, {3, g}, {3, b}});
    EXPECT_EQ(flat->stops(), (std::vector<RampStop>{{0, r}, {0.5, g}, {1, b}}));
    // A single stop of a blended kind becomes two.
    const auto single = Ramp::from_values("One", RampKind::Sequential, P{{7, g}});
    EXPECT_EQ(single->stops(), (std::vector<RampStop>{{0, g}, {1, g}}));
    const auto qual = Ramp::from_values("One", RampKind::Qualitative, P{{7, g}});
    EXPECT_EQ(qual->stops(), (std::vector<RampStop>{{0, g}}));
    // Nothing left.
    EXPECT_EQ(Ramp::from_values(" Empty ", RampKind::Sequential, P{{nan, r}}).error(),
              "Empty: the file has no colours");
    // Values at the ends of the double range still scale to 0..1.
    const auto huge =
        Ramp::from_values("H", RampKind::Sequential, P{{-1e308, r}, {0, g}, {1e308, b}});
    // Here max - min would be 2e308, above the largest double, so a plain subtraction gives
    // infinity and spoils the positions.
    ASSERT_TRUE(huge.has_value()) << huge.error();
    EXPECT_EQ(huge->stops(), (std::vector<RampStop>{{0, r}, {0.5, g}, {1, b}}));
}

// Above 256 stops, from_values resamples at i / 255 instead of refusing as create does. Red equals
// the value up to 255, so stop 128, at value 128 / 255 * 299 = 150.09, must read 150.
TEST(RampTest, FromValuesResamplesTo256) {
    std::vector<std::pair<double, Color>> pairs;
    for (int i = 0; i < 300; ++i)
        pairs.emplace_back(i, Color::rgb(static_cast<std::uint8_t>(i % 256), 0, 0));
    const auto r = Ramp::from_values("Many", RampKind::Sequential, pairs);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->stops().size(), 256u);
    for (std::size_t i = 0; i < 256; ++i)
        EXPECT_DOUBLE_EQ(r->stops()[i].position, static_cast<double>(i) / 255.0);
    EXPECT_EQ(r->stops().front().color, Color::rgb(0, 0, 0));
    EXPECT_EQ(r->stops().back().color, Color::rgb(43, 0, 0));  // 299 % 256
    // Position 0.5 sits exactly on value 149.5: halfway between 149 and 150.
    EXPECT_EQ(r->stops()[128].color.r,
              static_cast<std::uint8_t>(std::round(128.0 / 255.0 * 299.0)));
}

// There are 307 pairs: 256 whole values, one more for the second colour at 100, and 50 extras. The
// extras lie between 200.5 and 200.549, so they neither change the 0 to 255 range nor fall on a
// sampled position.
TEST(RampTest, ResamplingTakesTheLaterColourOnSharedPositions) {
    // Values 0..255 put a stop exactly on each resampling position i/255; value
    // 100 holds two colours (a hard step), and 50 extra values between 200
    // and 201 push the count over 256.
    std::vector<std::pair<double, Color>> pairs;
    const Color grey = hex("808080"), red = hex("FF0000"), blue = hex("0000FF");
    for (int i = 0; i <= 255; ++i) {
        if (i == 100) {
            // Red goes in before blue, and this order must survive the sort, since it decides
            // which colour counts as the later one.
            pairs.emplace_back(i, red);
            pairs.emplace_back(i, blue);
        } else {
            pairs.emplace_back(i, grey);
        }
    }
    for (int k = 0; k < 50; ++k)
        pairs.emplace_back(200.5 + k * 0.001, Color::rgb(0, 0, static_cast<std::uint8_t>(k)));
    const auto r = Ramp::from_values("Jump", RampKind::Sequential, pairs);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->stops().size(), 256u);
    EXPECT_EQ(r->stops()[99].color, grey);
    EXPECT_EQ(r->stops()[100].color, blue);  // sampling the ramp itself would give red here
    EXPECT_EQ(r->stops()[101].color, grey);
    EXPECT_EQ(
        RampName(*Ramp::create("Probe", RampKind::Sequential,
                               {{0, grey}, {100.0 / 255, red}, {100.0 / 255, blue}, {1, grey}}))
            .color_at(100.0 / 255),
        red);
}

// Copies compare equal although each holds its own ramp, so equality goes by content and not by
// identity.
TEST(RampNameTest, CopiesAndCompares) {
    const auto r = Ramp::create("Mine", RampKind::Sequential, even({"000000", "FFFFFF"}));
    RampName a(*r);
    RampName b = a;
    EXPECT_EQ(a, b);
    EXPECT_TRUE(b.is_custom());
    EXPECT_EQ(b.name(), "Mine");
    EXPECT_FALSE(b.preset_id().has_value());
    EXPECT_NE(b.custom(), a.custom());  // the ramp was copied
    // A default-constructed name is the Ember preset, so there is no empty state to handle.
    EXPECT_EQ(RampName().preset_id(), Preset::Ember);
    EXPECT_NE(RampName(Preset::Greys), RampName(Preset::Ember));
}

}  // namespace
}  // namespace orvella::map
