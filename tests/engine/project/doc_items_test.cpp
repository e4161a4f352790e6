// Saved styles (in the project and in style files) and the remembered keys
// of a saved S3 connection: reading with exact faults, writing, round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project/doc_catalogue.hpp"
#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_items_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;

// This is kept in the exact form the writer gives, with floats as `1.0` and `0.0` and no spaces,
// because the tests compare whole texts. It is 100 characters long, and the columns of the faults
// below count on that: changing one character moves them.
constexpr std::string_view kRenderer =
    R"({"Single":{"fill":[1,2,3,255],"stroke":[0,0,0,255],"stroke_width":1.0,"size":0.0,"marker":"Circle"}})";
// The keys stand in the writer's order, with the four limits as null. The text has to end in its
// closing brace, as some tests cut off the last character to append `name` or `classes`.
constexpr std::string_view kLabels =
    R"({"enabled":true,"field":"name","size":10.0,"color":[0,0,0,255],"halo":true,"bold":false,)"
    R"("min_scale":null,"max_scale":null,"closest":null,"farthest":null,"placement":"Auto"})";

// Builds a style item in the writer's key order. `tail` goes in just before the closing brace, so
// it must be empty or start with a comma. `name` is put in as it stands, so it must need no JSON
// escaping.
std::string style_text(std::string_view name, std::string_view tail) {
    return R"({"name":")" + std::string(name) + R"(","geometry":"Polygon","renderer":)" +
           std::string(kRenderer) + R"(,"labels":)" + std::string(kLabels) + std::string(tail) +
           "}";
}

// One label class of `classes` named `name`.
std::string label_class(std::string_view name) {
    // Good for reading only: `size` is the integer 9, which the writer would give as `9.0`, so
    // this text cannot serve as a golden one.
    return R"({"name":")" + std::string(name) +
           R"(","field":"f","size":9,"color":[0,0,0,255],"halo":false,"bold":false})";
}

// ---- style items ----

TEST(DocItemsStyle, GoldenAndDefaults) {
    // 12.5 has an exact binary form, so the float read back can be compared with `12.5f` without a
    // tolerance.
    const std::string golden = style_text("Parcels", R"(,"transparency":12.5)");
    expect_golden<StyleItem>(golden);
    const auto s = read_ok<StyleItem>(golden);
    EXPECT_EQ(s.name, "Parcels");
    EXPECT_EQ(s.geometry, geom::GeometryType::Polygon);
    EXPECT_TRUE(s.renderer.is_single());
    EXPECT_TRUE(s.labels.enabled);
    EXPECT_EQ(s.transparency, 12.5f);

    // Without transparency: 0, and written as a number all the same.
    const auto bare = read_ok<StyleItem>(style_text("P", ""));
    EXPECT_EQ(bare.transparency, 0.f);
    // The writer's text is the one that was read plus the transparency, which shows that nothing
    // else was changed or added on the way.
    EXPECT_EQ(to_text(bare), style_text("P", R"(,"transparency":0.0)"));
    EXPECT_EQ(read_ok<StyleItem>(style_text("P", R"(,"transparency":40)")).transparency, 40.f);

    // The array form: four values give transparency 0.
    const std::string four =
        R"(["P","Polygon",)" + std::string(kRenderer) + "," + std::string(kLabels) + "]";
    // The array holds name, geometry, renderer, labels and transparency in that order, so only the
    // last one may be left off. The same values in object form gave `bare`.
    EXPECT_EQ(read_ok<StyleItem>(four), bare);
    // A null transparency reads as NaN, like every float the writer may
    // have left as null, so a saved style always reopens.
    EXPECT_TRUE(
        std::isnan(read_ok<StyleItem>(style_text("P", R"(,"transparency":null)")).transparency));

    // A table's style is for "None".
    StyleItem table = bare;
    table.geometry = geom::GeometryType::None;
    expect_round_trip(table);
}

TEST(DocItemsStyle, Faults) {
    const std::string no_labels =
        R"({"name":"P","geometry":"Point","renderer":)" + std::string(kRenderer) + "}";
    // Both `geometry` and `labels` are missing here, yet only one can be reported. The expected
    // fault names `geometry`, the earlier of the two in the record's order.
    const std::string no_geometry_labels =
        R"({"name":"P","renderer":)" + std::string(kRenderer) + "}";
    // Three values stop short of `labels`, the fourth, which has no default. The count in the
    // message is the number of values found, while the 5 it expects includes the optional
    // transparency.
    const std::string three = R"(["P","Point",)" + std::string(kRenderer) + "]";
    // Missing keys are placed at the closing brace: 42 characters before the renderer, 100 for it
    // and 1 for the brace give column 143. Faults in a value or key are placed where they are met:
    // the bad variant ends at column 30, and the second `name` at column 18.
    expect_faults<StyleItem>({
        {no_labels, "missing field `labels` at line 1 column 143"},
        {no_geometry_labels, "missing field `geometry` at line 1 column 124"},
        {R"({"name":"P","geometry":"Table"})",
         "unknown variant `Table`, expected one of `Point`, `Polyline`, `Polygon`, `None` at line "
         "1 column 30"},
        {R"({"name":"P","geometry":null})", "expected value at line 1 column 24"},
        {three, "invalid length 3, expected struct StyleItem with 5 elements at line 1 column 114"},
        {R"({"name":"P","name":"Q"})", "duplicate field `name` at line 1 column 18"},
    });
}

TEST(DocItemsStyle, TheLabellingIsNormalisedInBothForms) {
    // An empty default name becomes "Default"; a class named like the default
    // class, or like an earlier class in other letter case, is dropped.
    std::string labels = std::string(kLabels);
    // Takes off the closing brace so that more keys can follow. The `]}` at the end of the next
    // statement closes both the class list and the object again.
    labels.pop_back();
    // Four classes go in and two stay. "default" clashes with the name "Default" that replaced the
    // empty one, and "ROADS" clashes with "Roads". The later class of a clashing pair is the one
    // dropped, so the order of the list matters.
    labels += R"(,"name":"","classes":[)" + label_class("Roads") + "," + label_class("default") +
              "," + label_class("ROADS") + "," + label_class("Rivers") + "]}";
    const std::string obj = R"({"name":"P","geometry":"Polyline","renderer":)" +
                            std::string(kRenderer) + R"(,"labels":)" + labels + "}";
    const std::string arr = R"(["P","Polyline",)" + std::string(kRenderer) + "," + labels + "]";
    // The object and the array must lead to the same labelling, so that the clean-up cannot be
    // skipped by choosing the other form.
    for (const std::string& text : {obj, arr}) {
        const auto s = read_ok<StyleItem>(text);
        EXPECT_EQ(s.labels.default_class.name, "Default") << text;
        // An assertion rather than an expectation, because the next lines index the list and would
        // run past its end if a class were missing.
        ASSERT_EQ(s.labels.classes.size(), 2u) << text;
        EXPECT_EQ(s.labels.classes[0].name, "Roads");
        EXPECT_EQ(s.labels.classes[1].name, "Rivers");
    }

    // Of 70 distinct further classes the first 64 stay.
    std::string many = std::string(kLabels);
    many.pop_back();
    many += R"(,"classes":[)";
    // The names c0 to c69 all differ, so none is dropped as a duplicate and only the limit on
    // their number can shorten the list.
    for (int i = 0; i < 70; ++i) many += (i ? "," : "") + label_class("c" + std::to_string(i));
    many += "]}";
    const auto s =
        read_ok<StyleItem>(R"(["P","Point",)" + std::string(kRenderer) + "," + many + ",0]");
    ASSERT_EQ(s.labels.classes.size(), 64u);
    EXPECT_EQ(s.labels.classes.back().name, "c63");
}

// ---- style files ----

TEST(DocItemsStyleFile, ReadsAListAndPrefixesFaults) {
    // White space around and inside the brackets is allowed, and an empty list is a valid file
    // with no styles, not a fault.
    const auto empty = read_style_file(" [ ] ");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());

    // Each item carries its transparency and there is no space between items, so the text is
    // already what the writer gives and can be compared whole.
    const std::string two = "[" + style_text("A", R"(,"transparency":0.0)") + "," +
                            style_text("B", R"(,"transparency":50.0)") + "]";
    const auto items = read_style_file(two);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[1].name, "B");
    EXPECT_EQ(write_style_file(*items), two);

    // A single item is not a style file; a fault in any item fails the file.
    const auto single = read_style_file(style_text("A", ""));
    // The wrong outer type is seen before a character is taken, hence column 0 in the message.
    ASSERT_FALSE(single);
    EXPECT_EQ(
        single.error(),
        "not an Orvella style file: invalid type: map, expected a sequence at line 1 column 0");
    // The column counts from the start of the file, not of the item: 1 for the bracket, 327 for
    // the first item, 1 for the comma and 12 for the second item give 341, its closing brace.
    const auto bad = read_style_file("[" + style_text("A", "") + R"(,{"name":"B"}])");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "not an Orvella style file: missing field `geometry` at line 1 column 341");
    const auto trailing = read_style_file("[] x");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error(),
              "not an Orvella style file: trailing characters at line 1 column 4");
}

// ---- remembered S3 keys ----

TEST(DocItemsSavedKeys, ReadsAndWrites) {
    // The slash in the key is there on purpose: JSON allows it to be written as `\/`, and the
    // expected text demands that it stays a plain slash.
    const Loaded with{"https://s3.example.com", "AKIAEXAMPLE", "wJalr/EXAMPLEKEY"};
    const std::string text =
        R"({"endpoint":"https://s3.example.com","accessKeyId":"AKIAEXAMPLE","secretAccessKey":"wJalr/EXAMPLEKEY"})";
    ASSERT_TRUE(write_saved_keys(with));
    EXPECT_EQ(*write_saved_keys(with), text);
    EXPECT_EQ(read_ok<Loaded>(text), with);
    // In another key order, and as an array.
    EXPECT_EQ(
        read_ok<Loaded>(R"({"secretAccessKey":"wJalr/EXAMPLEKEY","accessKeyId":"AKIAEXAMPLE",)"
                        R"("endpoint":"https://s3.example.com"})"),
        with);
    EXPECT_EQ(read_ok<Loaded>(R"(["https://s3.example.com","AKIAEXAMPLE","wJalr/EXAMPLEKEY"])"),
              with);

    // A missing endpoint is written as an explicit null. Leaving the key out would give a text
    // that the reader refuses, as the first of the faults below shows.
    const Loaded without{std::nullopt, "AK", "SK"};
    EXPECT_EQ(*write_saved_keys(without),
              R"({"endpoint":null,"accessKeyId":"AK","secretAccessKey":"SK"})");
    EXPECT_EQ(read_ok<Loaded>(R"({"endpoint":null,"accessKeyId":"AK","secretAccessKey":"SK"})"),
              without);
    EXPECT_EQ(read_ok<Loaded>(R"([null,"AK","SK"])"), without);
    expect_round_trip(with);
    expect_round_trip(without);
}

TEST(DocItemsSavedKeys, Faults) {
    // The reader is strict here: a key it doesn't know is a fault, where a job skips it, and
    // `endpoint` must be present even though its value may be null. A surplus array value is
    // placed at its first character, column 16, but an unknown key at its closing quote.
    expect_faults<Loaded>({
        {R"({"accessKeyId":"AK","secretAccessKey":"SK"})",
         "missing field `endpoint` at line 1 column 43"},
        {R"({"endpoint":null,"secretAccessKey":"SK"})",
         "missing field `accessKeyId` at line 1 column 40"},
        {R"({"endpoint":null,"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"T"})",
         "unknown field `sessionToken`, expected one of `endpoint`, `accessKeyId`, "
         "`secretAccessKey` at line 1 column 73"},
        {R"({"extra":1})",
         "unknown field `extra`, expected one of `endpoint`, `accessKeyId`, `secretAccessKey` at "
         "line 1 column 8"},
        {R"({"endpoint":null,"endpoint":null})", "duplicate field `endpoint` at line 1 column 27"},
        {R"({"endpoint":null,"accessKeyId":null})",
         "invalid type: null, expected a string at line 1 column 35"},
        {R"({"endpoint":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"(["e","AK"])",
         "invalid length 2, expected struct Loaded with 3 elements at line 1 column 10"},
        {R"(["e","AK","SK","T"])", "trailing characters at line 1 column 16"},
        {"true", "invalid type: boolean `true`, expected struct Loaded at line 1 column 4"},
    });
}

TEST(DocItemsSavedKeys, TheStoredTextHasASizeLimit) {
    const std::string body = R"({"endpoint":null,"accessKeyId":"AK","secretAccessKey":"SK"})";
    // Padded with white space to exactly the limit, it reads; a byte more and
    // it is not read at all.
    std::string text = body + std::string(saved_keys::kMaxStoredBytes - body.size(), ' ');
    // The limit counts the bytes of the stored text, not of the values in it, so trailing white
    // space uses it up too.
    EXPECT_TRUE(read_saved_keys(text));
    text += ' ';
    EXPECT_FALSE(read_saved_keys(text));

    // Everything but the secret takes 57 bytes. A secret of the limit less 57 letters then fills
    // the text exactly, since `k` needs no escaping and each letter is one byte.
    const std::string fixed = R"({"endpoint":null,"accessKeyId":"AK","secretAccessKey":""})";
    Loaded big{std::nullopt, "AK", std::string(saved_keys::kMaxStoredBytes - fixed.size(), 'k')};
    const auto fits = write_saved_keys(big);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->size(), saved_keys::kMaxStoredBytes);
    // One letter more and writing fails, so a text too long to be read back is never produced.
    big.secret_access_key += 'k';
    EXPECT_FALSE(write_saved_keys(big));
}

}  // namespace doc_items_test
}  // namespace orvella::base::record
