// The parsed drawing of a DXF text: sections, the layer table, blocks and the
// drawn entities with their common fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/dxf/drawing.hpp"
#include "data/dxf/dxf_fixtures.hpp"

namespace dxf_parse_test {

namespace dxf = orvella::data::dxf;
using Lines = orvella::tests::dxf_text::Pairs;
using orvella::tests::dxf_text::section;
using orvella::tests::dxf_text::operator+;
// These tests feed small DXF texts, written as lists of group code and value pairs, to the parser
// and check the drawing that comes back. Most go through parse(), which ends the text with EOF,
// reads it once record by record and once from a ready list of records, compares the two drawings
// by their digests, and hands back the streamed one for the checks. A test usually sets good and
// odd records side by side, so that what is kept, counted as skipped, counted as unreadable or
// silently passed over shows in one drawing.
const auto dxf_text = orvella::tests::dxf_text::text_of;

std::string drawing_text(const Lines& lines) {
    return dxf_text(lines + Lines{{0, "EOF"}});
}

// Everything a parsed drawing holds, as one comparable text.
std::string digest(const dxf::DxfDrawing& d) {
    std::ostringstream out;
    // Shared by the drawing's own entities and those inside blocks, so both are compared on the
    // same fields.
    const auto entity = [&](const dxf::DxfEntity& e) {
        out << e.kind << '|' << e.layer << '|' << e.layer_key << '|' << e.linetype.value_or("-")
            << '|' << e.text.value_or("-") << '|' << e.height.value_or(-1) << '|'
            << e.rotation.value_or(-1) << '|' << e.color << '|' << e.paper_space << "|v"
            << e.shape.value.index();
        // Line shapes alone have their points written out. Other shapes are compared by their
        // index, so a test that cares about the coordinates of rings, for one, has to check them
        // itself.
        if (const auto* line = std::get_if<dxf::ShapeLine>(&e.shape.value)) {
            out << ':' << line->points.size();
            for (const auto& p : line->points) out << ',' << p.x << ' ' << p.y << ' ' << p.z;
        }
        out << '\n';
    };
    for (const auto& e : d.entities) entity(e);
    // Sorting by key makes the text independent of the order in which d.blocks is walked. The
    // pointers refer into d, which outlives this map.
    std::map<std::string, const dxf::DxfBlock*> blocks;
    for (const auto& [key, block] : d.blocks) blocks[key] = &block;
    for (const auto& [key, block] : blocks) {
        out << "block " << key << ' ' << block->name << ' ' << block->base.x << ' ' << block->base.y
            << ' ' << block->base.z << '\n';
        for (const auto& e : block->entities) entity(e);
    }
    // Copied into a sorted map for the same reason as the blocks.
    std::map<std::string, dxf::DxfLayer> layers(d.layers.begin(), d.layers.end());
    for (const auto& [key, layer] : layers)
        out << "layer " << key << ' ' << layer.name << ' ' << layer.color << ' ' << layer.linetype
            << '\n';
    // Written in the drawing's own order, so here the two ways of reading must agree on order as
    // well as on counts.
    for (const auto& [kind, count] : d.skipped_kinds)
        out << "skipped " << kind << ' ' << count << '\n';
    // A field of the drawing that both ways of reading must agree on has to be added to this text,
    // or a difference in it goes unnoticed.
    out << "unreadable " << d.unreadable << " section " << d.has_section;
    return out.str();
}

// The drawing of a text, read streamed; the same text read as a list of
// records must give the same drawing. The text is gone when the drawing is
// used: a parsed drawing owns its texts.
dxf::DxfDrawing parse(const Lines& lines) {
    const std::string text = drawing_text(lines);
    // The reader works on the local text, so it must be done before this function returns; the
    // drawing that is returned may hold no view into it.
    dxf::RecordReader reader(text);
    dxf::DxfDrawing streamed = dxf::parse_drawing(reader);
    const dxf::RecordStream stream = dxf::read_records(text);
    // EXPECT and not ASSERT, because ASSERT leaves with a plain return, which doesn't compile in a
    // function that returns a drawing.
    EXPECT_EQ(digest(streamed), digest(dxf::parse_drawing(stream.records)));
    return streamed;
}

dxf::DxfDrawing parse_entities(const Lines& body) {
    return parse(section("ENTITIES", body));
}

// Gives the kinds in drawing order, so one comparison checks the number, kind and order of the
// entities.
std::vector<std::string_view> kinds_of(const std::vector<dxf::DxfEntity>& entities) {
    std::vector<std::string_view> kinds;
    for (const auto& e : entities) kinds.push_back(e.kind);
    return kinds;
}

// Points of a line shape. Any other shape fails the test here and gives 0, so the caller goes on
// to its next check without reading through a null pointer.
std::size_t line_size(const dxf::DxfEntity& e) {
    const auto* line = std::get_if<dxf::ShapeLine>(&e.shape.value);
    EXPECT_NE(line, nullptr) << e.kind;
    return line ? line->points.size() : 0;
}

// A complete entity with no layer, colour or linetype. It shows the defaults, takes extra pairs at
// its end, and serves as the record that must still be read after something else has ended.
const Lines kPoint{{0, "POINT"}, {10, "1"}, {20, "2"}};

TEST(DxfParse, LayersAreKeyedByTheirLowerCasedName) {
    // "Walls" and " WALLS " fold to one key. The nameless LAYER record, with just a colour, has no
    // key to be stored under.
    const auto d =
        parse(section("TABLES", {{0, "TABLE"}, {2, "LAYER"},   {0, "LAYER"},
                                 {2, "Walls"}, {62, "3"},      {6, "DASHED"},
                                 {0, "LAYER"}, {2, " WALLS "}, {62, "-5"},
                                 {0, "LAYER"}, {2, "Roof"},    {6, " CENTER "},
                                 {0, "LAYER"}, {2, "Odd"},     {62, "x"},
                                 {0, "LAYER"}, {2, "Huge"},    {62, "-9223372036854775808"},
                                 {0, "LAYER"}, {62, "1"},      {0, "ENDTAB"}}) +
              section("ENTITIES", {{0, "LAYER"}, {2, "Late"}}));
    using L = dxf::DxfLayer;
    // Five named records in the table make four layers, since the two spellings of walls share an
    // entry. "Late" isn't among them.
    ASSERT_EQ(d.layers.size(), 4u);
    // The later record replaces the earlier one whole: colour 3 and DASHED are gone, and the
    // linetype is empty because the second record gives none. The colour loses its sign, -5
    // becoming 5.
    EXPECT_EQ(d.layers.at("walls"), (L{"WALLS", 5, ""}));
    // Without a 62 pair the colour is 7; the linetype is trimmed.
    EXPECT_EQ(d.layers.at("roof"), (L{"Roof", 7, "CENTER"}));
    // A colour that isn't a number counts as none and gives 7 too.
    EXPECT_EQ(d.layers.at("odd"), (L{"Odd", 7, ""}));
    // The smallest 64-bit integer has no positive counterpart, so taking its sign off gives the
    // largest one instead of overflowing.
    EXPECT_EQ(d.layers.at("huge"), (L{"Huge", std::numeric_limits<std::int64_t>::max(), ""}));
    // A LAYER record where entities are read is no layer.
    EXPECT_EQ(d.skipped_kinds.at("LAYER"), 1u);
}

// A block is stored when its ENDBLK comes. A BLOCK that starts before that drops the open one, so
// "First" is lost and the first ENDBLK closes "Second"; the second ENDBLK finds nothing open and
// does nothing. "Unended" meets the end of its section while still open and is lost as well.
TEST(DxfParse, BlocksLiveFromBlockToEndblk) {
    const auto d = parse(section("BLOCKS", {
                                               {0, "BLOCK"},
                                               {2, "First"},
                                               {10, "9"},
                                               {20, "9"},
                                               {0, "POINT"},
                                               {10, "0"},
                                               {20, "0"},
                                               {0, "BLOCK"},
                                               {2, "Second"},
                                               {10, "1"},
                                               {20, "2"},
                                               {30, "3"},
                                               {0, "POINT"},
                                               {10, "0"},
                                               {20, "0"},
                                               {0, "LINE"},
                                               {10, "0"},
                                               {20, "0"},
                                               {11, "1"},
                                               {21, "1"},
                                               {0, "ENDBLK"},
                                               {0, "ENDBLK"},
                                               // Outside any block: parsed and counted, not kept.
                                               {0, "CIRCLE"},
                                               {10, "0"},
                                               {20, "0"},
                                               {0, "POINT"},
                                               {10, "0"},
                                               {20, "0"},
                                               {0, "VIEWPORT"},
                                               {0, "BLOCK"},
                                               {2, "Door"},
                                               {10, "5"},
                                               {0, "POINT"},
                                               {10, "0"},
                                               {20, "0"},
                                               {0, "ENDBLK"},
                                               {0, "BLOCK"},
                                               {2, "DOOR"},
                                               {0, "ENDBLK"},
                                               {0, "BLOCK"},
                                               {2, "Unended"},
                                               {0, "POINT"},
                                               {10, "0"},
                                               {20, "0"},
                                           }));
    // "second" and "door" remain: "First" and "Unended" were never closed by an ENDBLK of their
    // own, and "Door" and "DOOR" share a key.
    ASSERT_EQ(d.blocks.size(), 2u);
    const dxf::DxfBlock& second = d.blocks.at("second");
    EXPECT_EQ(second.name, "Second");
    EXPECT_EQ(second.base.x, 1);
    EXPECT_EQ(second.base.y, 2);
    EXPECT_EQ(second.base.z, 3);
    // The POINT of the dropped "First" must not leak into the block opened after it.
    EXPECT_EQ(kinds_of(second.entities), (std::vector<std::string_view>{"POINT", "LINE"}));
    const dxf::DxfBlock& door = d.blocks.at("door");
    // The later block of the same key wins whole, as with layers: its spelling, its empty list of
    // entities and its default base point, although the first "Door" had x 5 and a POINT.
    EXPECT_EQ(door.name, "DOOR");
    EXPECT_TRUE(door.entities.empty());
    EXPECT_EQ(door.base.x, 0);  // no base point
    // Neither the entities of blocks nor the loose POINT between them belong to the drawing's own
    // list.
    EXPECT_TRUE(d.entities.empty());
    // The loose CIRCLE, which has no radius. The count grows even where a readable entity would
    // not have been kept.
    EXPECT_EQ(d.unreadable, 1u);
    EXPECT_EQ(d.skipped_kinds.at("VIEWPORT"), 1u);
}

// A POLYLINE record holds no points itself; it takes the VERTEX records right behind it. The
// record that ends the run has already been seen by then, so it must still be handled in its turn
// unless it is the SEQEND. The POINT records placed behind the runs show that none is swallowed.
TEST(DxfParse, PolylinesTakeTheVertexRecordsAfterThem) {
    const Lines vertex1{{0, "VERTEX"}, {10, "0"}, {20, "0"}};
    const Lines vertex2{{0, "VERTEX"}, {10, "1"}, {20, "0"}};
    const Lines vertex3{{0, "VERTEX"}, {10, "1"}, {20, "1"}};
    const Lines polyline{{0, "POLYLINE"}, {8, "P"}};
    const auto d =
        parse_entities(polyline + vertex1 + vertex2 + vertex3 + Lines{{0, "SEQEND"}} + kPoint +
                       // No vertices: an empty line, and the next record is read.
                       polyline + kPoint +
                       // No SEQEND: the record after the vertices is read.
                       polyline + vertex1 + vertex2 + kPoint +
                       // Vertices and ends that no polyline takes are passed over.
                       vertex1 + Lines{{0, "SEQEND"}} +
                       // The last vertices of the section.
                       polyline + vertex3);
    // Four polylines and three points. The stray VERTEX and SEQEND after the third point give no
    // entity.
    EXPECT_EQ(kinds_of(d.entities),
              (std::vector<std::string_view>{"POLYLINE", "POINT", "POLYLINE", "POINT", "POLYLINE",
                                             "POINT", "POLYLINE"}));
    // The sizes equal the numbers of vertices, since none of these polylines is marked as closed:
    // 3, then 0, 2 and 1.
    EXPECT_EQ(line_size(d.entities[0]), 3u);
    EXPECT_EQ(line_size(d.entities[2]), 0u);
    EXPECT_EQ(line_size(d.entities[4]), 2u);
    EXPECT_EQ(line_size(d.entities[6]), 1u);
    // Stray vertices and ends are neither skipped kinds nor unreadable entities, so they raise no
    // count.
    EXPECT_TRUE(d.skipped_kinds.empty());
    EXPECT_EQ(d.unreadable, 0u);
}

TEST(DxfParse, VertexRecordsKeepWhatTheirShapeReads) {
    // Vertices padded with other pairs and later repeats of the codes read:
    // only the first of each counts.
    const Lines noise{{8, "P"},  {100, "AcDbVertex"}, {10, "9"}, {20, "9"},
                      {71, "9"}, {42, "x"},           {70, "0"}};
    // Three vertices with positions, then a face naming them by number: 1, -2, 3. The 70 pair
    // stands before or after the coordinates, so the order within a record must not matter. On the
    // face record the first 10 and 20 are those of the noise, and they must not turn it into a
    // position.
    const auto d =
        parse_entities(Lines{{0, "POLYLINE"}, {70, "64"}} +
                       Lines{{0, "VERTEX"}, {10, "0"}, {20, "0"}, {30, "1"}, {70, "192"}} + noise +
                       Lines{{0, "VERTEX"}, {70, "192"}, {10, "1"}, {20, "0"}} + noise +
                       Lines{{0, "VERTEX"}, {5, "AB"}, {10, "1"}, {20, "1"}, {70, "192"}} + noise +
                       Lines{{0, "VERTEX"}, {70, "128"}, {71, "1"}, {72, "-2"}, {73, "3"}} + noise +
                       Lines{{0, "SEQEND"}});
    ASSERT_EQ(d.entities.size(), 1u);
    const auto* rings = std::get_if<dxf::ShapeRings>(&d.entities[0].shape.value);
    ASSERT_NE(rings, nullptr);
    // One face record gives one ring; the three positions by themselves give none.
    ASSERT_EQ(rings->rings.size(), 1u);
    const std::vector<dxf::Coord3>& ring = rings->rings[0];
    // Three corners and the first again to close the ring. The checks below tie corner 1 to the
    // vertex with z 1, corner -2 to the one at (1, 0), its sign dropped, and corner 3 to the one
    // at (1, 1).
    ASSERT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring[0].z, 1);
    EXPECT_EQ(ring[1].x, 1);
    EXPECT_EQ(ring[2].y, 1);
}

TEST(DxfParse, PolylinesInBlocksAndSectionsAfterVertices) {
    // Here the vertices run up to an ENDBLK and to an ENDSEC with no SEQEND between. Both must
    // still take effect: a lost ENDBLK would leave the block unstored, and a lost ENDSEC would
    // disturb the section that follows.
    const auto d =
        parse(section("BLOCKS", {{0, "BLOCK"},
                                 {2, "B"},
                                 {0, "POLYLINE"},
                                 {70, "1"},
                                 {0, "VERTEX"},
                                 {10, "0"},
                                 {20, "0"},
                                 {0, "VERTEX"},
                                 {10, "1"},
                                 {20, "0"},
                                 {0, "ENDBLK"}}) +
              section("ENTITIES", {{0, "POLYLINE"}, {0, "VERTEX"}, {10, "5"}, {20, "5"}}) +
              section("ENTITIES", kPoint));
    ASSERT_EQ(d.blocks.at("b").entities.size(), 1u);
    // Two vertices, and the first repeated because the 70 pair is 1.
    EXPECT_EQ(line_size(d.blocks.at("b").entities[0]), 3u);  // closed
    // Two ENTITIES sections add to the same list, in the order of the text.
    EXPECT_EQ(kinds_of(d.entities), (std::vector<std::string_view>{"POLYLINE", "POINT"}));
}

// An ATTDEF is kept when the bit of value 2 is set in its 70 pair, whatever other bits are set: 3
// is 2 + 1 and 6 is 4 + 2, while 0, 1 and 8 lack it. A value that isn't a number, or no 70 pair,
// counts as not set.
TEST(DxfParse, AttributeDefinitionsNeedTheConstantFlag) {
    struct Case {
        std::optional<std::string_view> flags;
        bool kept;
    };
    const Case cases[] = {{"2", true},  {"3", true},  {" 6 ", true}, {"0", false},
                          {"1", false}, {"8", false}, {"x", false},  {std::nullopt, false}};
    for (const Case& c : cases) {
        Lines body{{0, "ATTDEF"}, {10, "1"}, {20, "2"}, {1, "Value"}};
        // Without flags the pair is left out altogether, which is a different input from an empty
        // or zero value.
        if (c.flags) body.push_back({70, std::string(*c.flags)});
        const auto d = parse_entities(body);
        EXPECT_EQ(d.entities.size(), c.kept ? 1u : 0u) << c.flags.value_or("none");
        // An ATTDEF without the flag disappears without being counted, unlike a kind that isn't
        // drawn or an entity that can't be read.
        EXPECT_TRUE(d.skipped_kinds.empty());
        EXPECT_EQ(d.unreadable, 0u);
    }
}

TEST(DxfParse, KindsNotDrawnAreCountedByNameAsWritten) {
    // Kinds are matched with their case: "line" and "Point" are unknown kinds even with good
    // coordinates behind them, while "LINE " matches once trimmed.
    const auto d = parse_entities({{0, "VIEWPORT"},
                                   {0, "IMAGE"},
                                   {0, "line"},
                                   {10, "0"},
                                   {20, "0"},
                                   {11, "1"},
                                   {21, "1"},
                                   {0, "IMAGE"},
                                   {0, "Point"},
                                   {0, "LINE "},
                                   {10, "0"},
                                   {20, "0"},
                                   {11, "1"},
                                   {21, "1"}});
    // Copied into a list so that the order is checked too. It goes by bytes, capitals before small
    // letters, which puts "line" last.
    std::vector<std::pair<std::string, std::uint64_t>> skipped(d.skipped_kinds.begin(),
                                                               d.skipped_kinds.end());
    EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::uint64_t>>{
                           {"IMAGE", 2}, {"Point", 1}, {"VIEWPORT", 1}, {"line", 1}}));
    // The kind of a record is its trimmed value.
    EXPECT_EQ(kinds_of(d.entities), (std::vector<std::string_view>{"LINE"}));
}

TEST(DxfParse, EntitiesGetTheirCommonFields) {
    struct Case {
        Lines pairs;
        std::string layer;
        std::string layer_key;
        std::optional<std::string> linetype;
        std::int64_t color;
        bool paper_space;
    };
    // The first row shows the defaults: layer "0", no linetype, colour 256, model space. A blank
    // layer name is kept as empty and doesn't fall back to "0". Of repeated pairs the first
    // counts, even when it can't be read: "1.0" is no integer, so the colour is 256 and the 5
    // after it isn't tried. For paper space just the value 1 counts, blanks around it aside.
    const Case cases[] = {
        {{}, "0", "0", std::nullopt, 256, false},
        {{{8, "   "}}, "", "", std::nullopt, 256, false},
        {{{8, " Walls "}, {8, "Other"}, {6, " DASHED "}}, "Walls", "walls", "DASHED", 256, false},
        {{{8, "ÉTAGE"}}, "ÉTAGE", "Étage", std::nullopt, 256, false},  // only ASCII letters are
                                                                       // folded
        {{{62, "-3"}}, "0", "0", std::nullopt, -3, false},
        {{{62, "abc"}}, "0", "0", std::nullopt, 256, false},
        {{{62, "1.0"}, {62, "5"}}, "0", "0", std::nullopt, 256, false},
        {{{67, "1"}}, "0", "0", std::nullopt, 256, true},
        {{{67, " 1 "}}, "0", "0", std::nullopt, 256, true},
        {{{67, "2"}}, "0", "0", std::nullopt, 256, false},
        {{{67, "x"}}, "0", "0", std::nullopt, 256, false},
    };
    for (const Case& c : cases) {
        // Names the failing row by its index in the table.
        SCOPED_TRACE(&c - cases);
        // The pairs of a row hold no code 0, so they extend the POINT record instead of starting
        // another.
        const auto d = parse_entities(kPoint + c.pairs);
        ASSERT_EQ(d.entities.size(), 1u);
        const dxf::DxfEntity& e = d.entities[0];
        EXPECT_EQ(e.layer, c.layer);
        EXPECT_EQ(e.layer_key, c.layer_key);
        EXPECT_EQ(e.linetype, c.linetype);
        // An entity's colour keeps its sign, as in -3, whereas the layer table takes it off.
        EXPECT_EQ(e.color, c.color);
        EXPECT_EQ(e.paper_space, c.paper_space);
        EXPECT_FALSE(e.height);
        EXPECT_FALSE(e.text);
    }
}

TEST(DxfParse, TextKindsCarryTextHeightAndRotation) {
    struct Case {
        Lines pairs;
        std::optional<std::string> text;
        std::optional<double> height;
        std::optional<double> rotation;
    };
    // Runs of blanks become one and the ends are trimmed. A TEXT of blanks has an empty text, but
    // a TEXT with no 1 pair has none. MTEXT differs: with no text pairs it still has an empty one,
    // and its 3 pieces are joined in order ahead of the 1 piece wherever that stands, so "Hello ",
    // "big " and "world" give "Hello big world", the font code removed. A height or rotation that
    // isn't a finite number counts as absent.
    const Case cases[] = {
        {{{0, "TEXT"}, {1, "  Room   101 "}, {1, "later"}, {40, "2.5"}, {50, "30"}},
         "Room 101",
         2.5,
         30},
        {{{0, "TEXT"}, {1, "   "}}, "", std::nullopt, std::nullopt},
        {{{0, "TEXT"}, {40, "x"}, {50, "inf"}}, std::nullopt, std::nullopt, std::nullopt},
        {{{0, "ATTRIB"}, {1, "45%%d"}, {50, "-10"}}, "45°", std::nullopt, -10},
        {{{0, "ATTDEF"}, {70, "2"}, {1, "Constant"}}, "Constant", std::nullopt, std::nullopt},
        {{{0, "MTEXT"}, {3, "{\\fArial;Hello }"}, {1, "world"}, {3, "big "}},
         "Hello big world",
         std::nullopt,
         std::nullopt},
        {{{0, "MTEXT"}, {40, "1"}}, "", 1, std::nullopt},
        // Other kinds carry none of them.
        {{{0, "POINT"}, {1, "note"}, {40, "2"}, {50, "3"}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        // Each row gets the same position at its end, so a row lists just the pairs it is about.
        const auto d = parse_entities(c.pairs + Lines{{10, "1"}, {20, "2"}});
        ASSERT_EQ(d.entities.size(), 1u);
        const dxf::DxfEntity& e = d.entities[0];
        // Comparing the optionals themselves keeps an empty text apart from no text.
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.height, c.height);
        EXPECT_EQ(e.rotation, c.rotation);
    }
}

// Each piece of this drawing but one holds records that would mean something in another place.
// They must leave no trace there: no entity, layer or block, and no count either.
TEST(DxfParse, OnlyTablesBlocksAndEntitiesAreRead) {
    const auto d = parse(
        Lines{{0, "POINT"}, {10, "0"}, {20, "0"}} +
        section("HEADER", {{9, "$ACADVER"}, {1, "AC1015"}, {0, "POINT"}, {10, "0"}, {20, "0"}}) +
        section("OBJECTS", {{0, "DICTIONARY"}, {0, "LAYER"}, {2, "NotATable"}}) +
        section("TABLES", {{0, "POINT"}, {10, "0"}, {20, "0"}, {0, "BLOCK"}, {2, "NotABlock"}}) +
        // A section without a name reads nothing.
        Lines{{0, "SECTION"}, {0, "POINT"}, {10, "0"}, {20, "0"}, {0, "ENDSEC"}} +
        section("entities", kPoint) + section("ENTITIES", kPoint) +
        // After ENDSEC, until the next SECTION, nothing is read.
        kPoint);
    // From the section named "ENTITIES". The one named "entities" isn't read, since section names
    // are matched with their case.
    EXPECT_EQ(d.entities.size(), 1u);
    EXPECT_TRUE(d.layers.empty());
    EXPECT_TRUE(d.blocks.empty());
    // DICTIONARY is a kind that isn't drawn, but such kinds are counted where entities are read,
    // not in OBJECTS.
    EXPECT_TRUE(d.skipped_kinds.empty());
    EXPECT_TRUE(d.has_section);
}

TEST(DxfParse, DrawingsWithoutSectionsSaySo) {
    // A record of kind "section" in small letters opens nothing, so the POINT after it lies
    // outside any section, like the one before it.
    const auto d = parse(kPoint + Lines{{0, "section"}, {2, "ENTITIES"}} + kPoint);
    EXPECT_FALSE(d.has_section);
    EXPECT_TRUE(d.entities.empty());
    // Any SECTION record is enough, even an empty one whose contents would not be read.
    EXPECT_TRUE(parse(section("HEADER", {})).has_section);
}

TEST(DxfParse, EntityKindsAreTheStaticNames) {
    const auto d =
        parse_entities(kPoint + Lines{{0, "LINE"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}} +
                       Lines{{0, "INSERT"}, {2, "B"}});
    ASSERT_EQ(d.entities.size(), 3u);
    // Positions of POINT, LINE and INSERT in kEntityKinds; reordering that table means changing
    // these. The INSERT has no 10 or 20 pair and is kept all the same.
    const std::size_t expected[] = {0, 1, 18};
    // Compares addresses, not letters. A kind that pointed into the parsed text would spell the
    // same name but dangle once the text is gone.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(d.entities[i].kind.data(), dxf::kEntityKinds[expected[i]].data());
}

TEST(DxfParse, EntitiesWithoutReadableGeometryAreCounted) {
    const auto d = parse(
        section("BLOCKS",
                {{0, "BLOCK"}, {2, "B"}, {0, "CIRCLE"}, {10, "0"}, {20, "0"}, {0, "ENDBLK"}}) +
        section("ENTITIES", {{0, "CIRCLE"},
                             {10, "0"},
                             {20, "0"},
                             {40, "x"},
                             {0, "INSERT"},
                             {10, "0"},
                             {20, "0"},
                             {0, "POLYLINE"},
                             {70, "16"},
                             {0, "VERTEX"},
                             {10, "0"},
                             {20, "0"},
                             {0, "SEQEND"},
                             {0, "LINE"},
                             {10, "0"},
                             {20, "0"}}));
    // One in the block, a CIRCLE without a radius, and four outside: a CIRCLE whose radius isn't a
    // number, an INSERT that names no block, a POLYLINE with 70 set to 16 and a single vertex, and
    // a LINE without its end point.
    EXPECT_EQ(d.unreadable, 5u);
    EXPECT_TRUE(d.entities.empty());
    // The block is stored although its one entity was left out, so an INSERT of it still finds it.
    EXPECT_TRUE(d.blocks.at("b").entities.empty());
}

TEST(DxfParse, EndlessPolylinesAreReadToTheirEndWithinTheVertexLimit) {
    // More vertices than a polyline's shape reads: all are consumed, the
    // record after them is read as usual.
    constexpr std::size_t kVertices = 1000000 + 5;
    std::string text = dxf_text({{0, "SECTION"}, {2, "ENTITIES"}, {0, "POLYLINE"}});
    // Appended as raw text, which spares building millions of pairs first.
    for (std::size_t i = 0; i < kVertices; ++i) text += "0\nVERTEX\n10\n1\n20\n2\n";
    text +=
        dxf_text({{0, "SEQEND"}, {0, "POINT"}, {10, "1"}, {20, "2"}, {0, "ENDSEC"}, {0, "EOF"}});
    // Read once and directly. parse() would read the text a second time and write the million
    // points into two digests.
    dxf::RecordReader reader(text);
    const auto d = dxf::parse_drawing(reader);
    ASSERT_EQ(kinds_of(d.entities), (std::vector<std::string_view>{"POLYLINE", "POINT"}));
    // The first 1000000 vertices are kept and the last 5 dropped.
    EXPECT_EQ(line_size(d.entities[0]), 1000000u);
    // The 5 vertices past the limit still belong to the polyline, so they don't turn up as skipped
    // records.
    EXPECT_TRUE(d.skipped_kinds.empty());
}

}  // namespace dxf_parse_test
