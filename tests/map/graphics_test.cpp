/*
 * Turns small attribute lists into one-feature datasets and checks what the graphics readers make
 * of them: a drawing symbol on one side, text settings on the other. Both tables follow the same
 * path: a row's attributes go through feature_with, the readers are called for feature 0, and each
 * result is compared with the row's expected values. The row's description is streamed into the
 * check, so a failure names the case. Separate tests cover alignment words, features or values
 * that are absent, and field names that differ in letter case alone.
 */
#include "map/graphics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing.hpp"

namespace {

using namespace orvella;
using data::Value;
using map::Color;
using map::TextAlign;
namespace graphics = map::graphics;

using orvella::tests::kInf;
using orvella::tests::kNaN;
using Attrs = std::vector<std::pair<std::string, Value>>;

// One graphics feature holding exactly the given attributes.
data::Dataset feature_with(const Attrs& attrs) {
    // Fields and values are filled in step, because a value belongs to the field at the same
    // index.
    std::vector<data::Field> fields;
    std::vector<Value> values;
    for (const auto& [name, v] : attrs) {
        // The field is declared Text even when its value is an integer, a real or a boolean. The
        // expectations below therefore hold only if the readers go by the type of the value, not
        // by the declared type of the field.
        fields.push_back(data::Field{name, data::FieldType::Text, std::nullopt});
        values.push_back(v);
    }
    data::Dataset ds("graphics", geom::GeometryType::Point, fields);
    ds.push_feature(geom::Geometry::point(0, 0), values);
    return ds;
}

Value text(const char* s) {
    return Value::text(s);
}

// Trimming covers the no-break space U+00A0 as well as ordinary blanks and tabs. An unknown word
// gives nullopt rather than Left, so the fallback to Left belongs to graphics::text_align, as the
// readers' table below shows for "middle".
TEST(TextAlignParse, WordsTrimmedAndCaseFree) {
    EXPECT_EQ(map::parse_text_align("left"), TextAlign::Left);
    EXPECT_EQ(map::parse_text_align(" CENTER "), TextAlign::Center);
    EXPECT_EQ(map::parse_text_align("Centre"), TextAlign::Center);
    EXPECT_EQ(map::parse_text_align("\u00A0right\t"), TextAlign::Right);
    EXPECT_EQ(map::parse_text_align("middle"), std::nullopt);
    EXPECT_EQ(map::parse_text_align(""), std::nullopt);
}

TEST(GraphicsSymbol, FromAttributesTable) {
    // These are the defaults for a graphic that names no colours. The fill is translucent, with
    // alpha 0x5A or 90 of 255, while the outline is opaque, so a mix-up of the two shows in the
    // alpha as well.
    const Color kFill = Color::rgba(0x4A, 0x90, 0xD9, 0x5A);
    const Color kOutline = Color::rgb(0x1F, 0x4E, 0x8C);
    const Color kNone = Color::rgba(0, 0, 0, 0);
    // Rows are initialised by position: attributes first, then the expected fill, stroke, stroke
    // width and size.
    struct Case {
        const char* what;
        Attrs attrs;
        Color fill, stroke;
        float width, size;
    };
    // Numbers may come as integers, reals, booleans or trimmed numeric text. Finite ones are
    // clamped, width to 0..50 and size to 0..200, so size 500 gives 200 and width -3 gives 0. NaN,
    // infinity (also as the text "inf"), null and words fall back to 1.5 and 10. Kinds line, curve
    // and freehand take the outline colour as fill as well, and kinds text and picture give a
    // fully transparent symbol of zero width and size. Kind values are compared exactly, so "Text"
    // is drawn as an ordinary shape, while field names ignore letter case.
    const Case cases[] = {
        {"no fields", {}, kFill, kOutline, 1.5f, 10.f},
        {"colours and numbers",
         {{"kind", text("polygon")},
          {"fill", text(" #FF000080 ")},
          {"outline", text("00ff00")},
          {"width", text(" 3.5 ")},
          {"size", Value::integer(500)}},
         Color::rgba(255, 0, 0, 128),
         Color::rgb(0, 255, 0),
         3.5f,
         200.f},
        {"names case-free",
         {{"FILL", text("#102030")}, {"Width", Value::real(2.0)}},
         Color::rgb(16, 32, 48),
         kOutline,
         2.f,
         10.f},
        {"line takes the outline as fill",
         {{"kind", text("line")}, {"fill", text("#FF0000")}, {"outline", text("#0000FF")}},
         Color::rgb(0, 0, 255),
         Color::rgb(0, 0, 255),
         1.5f,
         10.f},
        {"curve",
         {{"kind", text("curve")}, {"outline", text("#010203")}},
         Color::rgb(1, 2, 3),
         Color::rgb(1, 2, 3),
         1.5f,
         10.f},
        {"freehand", {{"kind", text("freehand")}}, kOutline, kOutline, 1.5f, 10.f},
        {"text draws nothing",
         {{"kind", text("text")}, {"fill", text("#FF0000")}, {"width", Value::integer(4)}},
         kNone,
         kNone,
         0.f,
         0.f},
        {"picture draws nothing",
         {{"kind", text("picture")}, {"size", Value::integer(20)}},
         kNone,
         kNone,
         0.f,
         0.f},
        {"kind letter case counts",
         {{"kind", text("Text")}, {"fill", text("#FF0000")}},
         Color::rgb(255, 0, 0),
         kOutline,
         1.5f,
         10.f},
        {"kind not text",
         {{"kind", Value::integer(1)}, {"outline", text("#FF0000")}},
         kFill,
         Color::rgb(255, 0, 0),
         1.5f,
         10.f},
        {"bad colours",
         {{"fill", text("#12")}, {"outline", Value::integer(0xFF0000)}},
         kFill,
         kOutline,
         1.5f,
         10.f},
        {"non-finite and bad numbers",
         {{"width", Value::real(kNaN)}, {"size", text("abc")}},
         kFill,
         kOutline,
         1.5f,
         10.f},
        {"infinite float and text",
         {{"width", Value::real(kInf)}, {"size", text("inf")}},
         kFill,
         kOutline,
         1.5f,
         10.f},
        {"clamped low",
         {{"width", Value::integer(-3)}, {"size", Value::real(-1.0)}},
         kFill,
         kOutline,
         0.f,
         0.f},
        {"clamped high",
         {{"width", Value::real(51.0)}, {"size", text("1e9")}},
         kFill,
         kOutline,
         50.f,
         200.f},
        {"booleans",
         {{"width", Value::boolean(true)}, {"size", Value::boolean(false)}},
         kFill,
         kOutline,
         1.f,
         0.f},
        {"null", {{"width", Value::null()}}, kFill, kOutline, 1.5f, 10.f},
    };
    for (const auto& c : cases) {
        const data::Dataset ds = feature_with(c.attrs);
        // Index 0 is the single feature that feature_with pushed.
        const map::Symbol s = graphics::symbol_from_attributes(ds, 0);
        EXPECT_EQ(s.fill, c.fill) << c.what;
        EXPECT_EQ(s.stroke, c.stroke) << c.what;
        // Exact float comparison works here because the expected widths and sizes, such as 1.5 and
        // 3.5, have exact binary forms.
        EXPECT_EQ(s.stroke_width, c.width) << c.what;
        EXPECT_EQ(s.size, c.size) << c.what;
        // The marker stays a circle in every row, even for the kinds that draw nothing.
        EXPECT_EQ(s.marker, map::MarkerShape::Circle) << c.what;
    }
}

TEST(GraphicsSymbol, MissingFeatureOrValuesReadAsNull) {
    data::Dataset ds = feature_with(
        {{"kind", text("line")}, {"outline", text("#FF0000")}, {"width", Value::integer(7)}});
    // Past the end: every attribute is Null.
    const map::Symbol past = graphics::symbol_from_attributes(ds, 5);
    // With the kind read as Null the feature no longer counts as a line, so the default
    // translucent fill comes back instead of the red outline stored in feature 0.
    EXPECT_EQ(past.fill, Color::rgba(0x4A, 0x90, 0xD9, 0x5A));
    // The width 7 belongs to feature 0 and must not leak into a lookup past the end.
    EXPECT_EQ(past.stroke_width, 1.5f);
    EXPECT_EQ(graphics::feature_kind(ds, 5), "");
    // A feature whose values stop before `width`.
    ds.features_mut().push_back(data::Feature{2, std::nullopt, {text("line"), text("#00FF00")}});
    // The row holds two values for three fields. Kind and outline are still read, so the line is
    // filled with its green outline, and the width beyond the end of the values takes its default
    // of 1.5.
    const map::Symbol short_row = graphics::symbol_from_attributes(ds, 1);
    EXPECT_EQ(short_row.fill, Color::rgb(0, 255, 0));
    EXPECT_EQ(short_row.stroke_width, 1.5f);
}

// Each reader is checked against the same dataset, so one row can exercise several rules at once.
// The flags accept numbers as well as booleans: 2, 0.5 and the text " 1 " are true, while 0.0, NaN
// and the word "yes" are false.
TEST(GraphicsText, ReadersTable) {
    struct Case {
        const char* what;
        Attrs attrs;
        std::string kind;
        // Empty unless the kind is exactly "text" and the text attribute is a non-empty text
        // value. The integer 5 is not converted to "5".
        std::optional<std::string> text;
        TextAlign align;
        bool italic, bold;
        // Defaults to 14 and is clamped to 2..400, so 1 gives 2 and 1000 gives 400. An infinite
        // size counts as unreadable and gives 14, not 400.
        float font_size;
        Color fill;
        // Defaults to 0 and is clamped to -5..50, so -10 gives -5 and the text "60" gives 50. A
        // boolean true counts as 1.
        float spacing;
    };
    // Text without a readable fill is dark grey and opaque, unlike the translucent blue that
    // symbol_from_attributes uses for shapes. The same `fill` attribute thus has two defaults,
    // depending on the reader.
    const Color kDark = Color::rgb(0x20, 0x20, 0x20);
    const Case cases[] = {
        {"defaults", {}, "", std::nullopt, TextAlign::Left, false, false, 14.f, kDark, 0.f},
        {"a text graphic",
         {{"kind", text("text")},
          {"text", text("Hello")},
          {"align", text(" Centre ")},
          {"italic", Value::boolean(true)},
          {"bold", Value::integer(2)},
          {"font_size", text(" 20 ")},
          {"fill", text("#ABCDEF")},
          {"letter_spacing", Value::real(2.5)}},
         "text",
         std::string("Hello"),
         TextAlign::Center,
         true,
         true,
         20.f,
         Color::rgb(0xAB, 0xCD, 0xEF),
         2.5f},
        {"kind letter case counts for the text",
         {{"kind", text("Text")}, {"text", text("Hi")}},
         "Text",
         std::nullopt,
         TextAlign::Left,
         false,
         false,
         14.f,
         kDark,
         0.f},
        {"empty text",
         {{"kind", text("text")}, {"text", text("")}},
         "text",
         std::nullopt,
         TextAlign::Left,
         false,
         false,
         14.f,
         kDark,
         0.f},
        {"text not a text",
         {{"kind", text("text")}, {"text", Value::integer(5)}},
         "text",
         std::nullopt,
         TextAlign::Left,
         false,
         false,
         14.f,
         kDark,
         0.f},
        {"numbers as flags, clamps low",
         {{"kind", text("line")},
          {"align", text("RIGHT")},
          {"italic", text(" 1 ")},
          {"bold", Value::real(0.0)},
          {"font_size", Value::integer(1)},
          {"letter_spacing", Value::integer(-10)}},
         "line",
         std::nullopt,
         TextAlign::Right,
         true,
         false,
         2.f,
         kDark,
         -5.f},
        {"clamps high, words and NaN as false",
         {{"align", text("middle")},
          {"italic", text("yes")},
          {"bold", Value::real(kNaN)},
          {"font_size", Value::real(1000.0)},
          {"letter_spacing", text("60")},
          {"fill", text("red")}},
         "",
         std::nullopt,
         TextAlign::Left,
         false,
         false,
         400.f,
         kDark,
         50.f},
        {"kinds of no text",
         {{"kind", Value::integer(3)},
          {"align", Value::integer(1)},
          {"italic", Value::real(0.5)},
          {"font_size", text("inf")},
          {"letter_spacing", Value::boolean(true)}},
         "",
         std::nullopt,
         TextAlign::Left,
         true,
         false,
         14.f,
         kDark,
         1.f},
        {"names case-free",
         {{"KIND", text("picture")},
          {"Bold", Value::boolean(true)},
          {"Font_Size", Value::integer(9)}},
         "picture",
         std::nullopt,
         TextAlign::Left,
         false,
         true,
         9.f,
         kDark,
         0.f},
    };
    for (const auto& c : cases) {
        const data::Dataset ds = feature_with(c.attrs);
        // The kind comes back as it was written, so "Text" keeps its capital. A kind that is
        // absent or not a text reads as an empty string.
        EXPECT_EQ(graphics::feature_kind(ds, 0), c.kind) << c.what;
        EXPECT_EQ(graphics::feature_text(ds, 0), c.text) << c.what;
        EXPECT_EQ(graphics::text_align(ds, 0), c.align) << c.what;
        EXPECT_EQ(graphics::italic(ds, 0), c.italic) << c.what;
        EXPECT_EQ(graphics::bold(ds, 0), c.bold) << c.what;
        EXPECT_EQ(graphics::font_size(ds, 0), c.font_size) << c.what;
        EXPECT_EQ(graphics::text_fill(ds, 0), c.fill) << c.what;
        EXPECT_EQ(graphics::letter_spacing(ds, 0), c.spacing) << c.what;
    }
}

TEST(GraphicsText, FirstFieldOfTheNameWins) {
    // Two fields differing only in letter case: the first is read.
    const data::Dataset ds =
        feature_with({{"Kind", text("text")}, {"kind", text("line")}, {"text", text("A")}});
    EXPECT_EQ(graphics::feature_kind(ds, 0), "text");
    // This follows from the choice of kind: had the second field been read, the kind would be
    // "line" and there would be no text at all.
    EXPECT_EQ(graphics::feature_text(ds, 0), "A");
}

}  // namespace
