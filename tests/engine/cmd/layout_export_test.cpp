// layout.export: which pages are drawn and with which labels, the pixel
// sizes, the refusals, and the files read back by pdfinfo, qpdf, xmllint,
// rsvg-convert and gdalinfo. A multi-page PDF leaves the layout exactly as
// it was, also when a page fails.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/project/doc_layout.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::engine {
namespace layout_export_cmd_t {

using nlohmann::json;
using tests::TempDir;
namespace fs = std::filesystem;

// A landscape Letter page: a frame on the sample's World map and a title
// showing the page label.
map::Layout lec_layout(const std::string& name = "Layout") {
    map::Layout l;
    l.name = name;
    // Sizes are in millimetres: 279.4 / 25.4 = 11 inches and 215.9 / 25.4 = 8.5 inches. The PDF
    // page size and the PNG pixel sizes expected below are worked out from these two numbers.
    l.width = 279.4;
    l.height = 215.9;
    map::ElementKind::MapFrame frame;
    frame.map = "World";
    frame.center = {0.0, 0.0};
    frame.scale = 150'000'000;
    // The element name matters: LecSession::series() finds the frame by "Map". The frame starts at
    // 25, below the title that ends at 5 + 15 = 20, and 10 + 259.4 leaves a margin of 10 at the
    // right.
    l.push_element("Map", 10, 25, 259.4, 180, frame);
    map::ElementKind::Text title;
    title.text = "{pageName} {page}/{pages}";
    title.size = 18;
    title.color = map::Color::rgba(0, 0, 0, 255);
    l.push_element("Title", 10, 5, 259.4, 15, title);
    return l;
}

// The sample project with the layout open.
struct LecSession {
    Session s;
    explicit LecSession(map::Layout layout = lec_layout())
        : s(sample::world_atlas(map::Worldview::Default)) {
        s.project.layouts.push_back(std::move(layout));
        // Index 0 is the layout just added only while the sample brings no layouts of its own.
        // layout() and the export_plan(t.s, 0, ...) calls rely on the same index.
        s.open_layout = 0;
    }
    map::Layout& layout() { return s.project.layouts[0]; }
    // Puts a map series on the layout, driven by the named layer and field. `page` counts from 0,
    // so page 3 is labelled 4. The element id is looked up by name because push_element hands it
    // out; without an element called "Map" the id stays 0.
    void series(const std::string& layer, const std::string& field, std::uint64_t page = 0) {
        std::uint32_t frame = 0;
        for (const auto& e : layout().elements) {
            if (e.name == "Map") frame = e.id;
        }
        layout().series = map::MapSeries{frame, layer, field, 0.1, page};
    }
};

// Reads one value from "Key:   value" lines as pdfinfo prints them. With key "Pages:" the line
// "Pages:     25" leaves "     25" after the key, and cutting the leading spaces gives "25". A
// missing key and a blank value both give an empty string.
std::string lec_field(const std::string& output, const std::string& key) {
    for (std::size_t at = output.find(key); at != std::string::npos;
         at = output.find(key, at + 1)) {
        // A hit counts only at the start of the output or right after a newline, so a key that
        // appears inside another line's value is passed over and the search goes on one character
        // later.
        if (at != 0 && output[at - 1] != '\n') continue;
        const std::size_t end = output.find('\n', at);
        // On a last line without a newline `end` is npos; the length is then huge and substr stops
        // at the end of the output.
        std::string value = output.substr(at + key.size(), end - at - key.size());
        const std::size_t first = value.find_first_not_of(' ');
        return first == std::string::npos ? "" : value.substr(first);
    }
    return "";
}

// A layer of `n` named points, for series of any length.
map::Layer lec_points(std::uint32_t id, const std::string& name, std::size_t n) {
    // The text field exists even when n is 0, so a series on an empty layer still finds its field
    // and differs from a broken series.
    data::Dataset d(name, geom::GeometryType::Point,
                    {data::Field::make("name", data::FieldType::Text)});
    for (std::size_t i = 0; i < n; ++i) {
        // Longitudes run from -170 to 169 and start again after 340 points, which keeps 700 points
        // within the world. The names carry the index, so page 499 of a series has to be called
        // "P499".
        d.add_feature(geom::Geometry::point(-170.0 + static_cast<double>(i % 340), 0.0),
                      {data::Value::text("P" + std::to_string(i))});
    }
    return map::Layer::from_dataset(id, std::move(d));
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

TEST(LayoutExportCommand, RefusalsComeInOrderAndWriteNothing) {
    // Each case breaks one or more rules at once, and the error that comes back shows which rule
    // is tested first. With both the layout missing and a .jpg path, the layout error must win.
    TempDir tmp;
    struct Case {
        json params;
        bool with_layout;
        std::string error;
    };
    Session bare(sample::world_atlas(map::Worldview::Default));
    // The expected text is taken from layout_param itself on a session without a layout, so the
    // test checks that the command passes this error on and does not repeat its wording.
    const std::string no_layout = bare.layout_param(json::object()).error();
    const std::vector<Case> cases = {
        {json::object(), true, "path is required"},
        {{{"path", 7}}, true, "path is required"},
        // The path comes before the layout, the layout before the kind.
        {json::object(), false, "path is required"},
        {{{"path", tmp.at("a.jpg")}}, false, no_layout},
        {{{"path", tmp.at("a.jpg")}}, true, "export to a .png, .pdf or .svg file"},
        {{{"path", tmp.at("a.pd")}}, true, "export to a .png, .pdf or .svg file"},
        {{{"path", "pdf"}}, true, "export to a .png, .pdf or .svg file"},
    };
    for (const Case& c : cases) {
        LecSession t;
        if (!c.with_layout) {
            // Both go together: an open_layout of 0 would point past the end of the emptied list.
            t.s.project.layouts.clear();
            t.s.open_layout.reset();
        }
        const auto r = t.s.run("layout.export", c.params);
        // ASSERT ends the test here on an unexpected success, so error() is not asked of a result
        // that holds a value.
        ASSERT_FALSE(r.has_value()) << c.params.dump();
        EXPECT_EQ(r.error(), c.error) << c.params.dump();
    }
    // Checked once after all the cases, so a file left by any of them in the directory would show.
    EXPECT_TRUE(tmp.names().empty());
}

// A directory standing at the target path makes the write fail whoever runs the test, as a regular
// file can neither be opened over it nor renamed onto it.
TEST(LayoutExportCommand, AFailedWriteKeepsTheEarlierFile) {
    TempDir tmp;
    LecSession t;
    fs::create_directories(tmp.dir / "taken.pdf");
    const std::string blocked = tmp.at("taken.pdf");
    const auto r = t.s.run("layout.export", json{{"path", blocked}});
    ASSERT_FALSE(r.has_value());
    // rfind with start 0 can match only at the very beginning, so this tests that the message
    // starts with the path and a colon, whatever reason the system gives after it.
    EXPECT_EQ(r.error().rfind(blocked + ": ", 0), 0u) << r.error();
    EXPECT_TRUE(fs::is_directory(blocked));
    // The directory must be the only entry, so the failed export may leave no half-written file
    // beside it either.
    EXPECT_EQ(tmp.names(), std::vector<std::string>{"taken.pdf"});
}

// ---------------------------------------------------------------------------
// Files read back by the peers
// ---------------------------------------------------------------------------

TEST(LayoutExportCommand, PdfOfOnePageReadByPdfinfoAndQpdf) {
    TempDir tmp;
    LecSession t;
    // Capital letters in the extension still make a PDF.
    const std::string path = tmp.at("a.PDF");
    // The session may already hold messages before the export, so the count is noted and must have
    // grown afterwards.
    const std::uint64_t noted = t.s.entries_since(0).size();
    const auto r = t.s.run("layout.export", json{{"path", path}, {"dpi", 60}});
    // The text after << is evaluated only when the assertion fails, which is why error() can be
    // named here although the result normally holds a value.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["path"], path);
    EXPECT_EQ((*r)["bytes"].get<std::uint64_t>(), fs::file_size(path));

    const auto info = tests::run_program("/usr/bin/pdfinfo", {path});
    ASSERT_TRUE(info.exited) << info.output;
    EXPECT_EQ(lec_field(info.output, "Pages:"), "1");
    // A point is 1/72 inch: 11 x 72 = 792 and 8.5 x 72 = 612. The dpi of 60 would make 660 x 510
    // pixels, so this also shows that the resolution does not change the paper size.
    EXPECT_EQ(lec_field(info.output, "Page size:"), "792 x 612 pts (letter)");
    EXPECT_EQ(lec_field(info.output, "Title:"), "Layout");
    const auto check = tests::run_program("/usr/bin/qpdf", {"--check", path});
    EXPECT_TRUE(check.exited) << check.output;

    const auto entries = t.s.entries_since(0);
    ASSERT_GT(entries.size(), noted);
    EXPECT_EQ(entries.back().text, "Exported " + path);
    EXPECT_EQ(entries.back().level, MessageLevel::Info);
}

TEST(LayoutExportCommand, PngSizesFollowTheResolution) {
    TempDir tmp;
    struct Case {
        json dpi;  // null: none given
        std::uint32_t width, height;
    };
    // 279.4 x 215.9 mm: 11 x 8.5 inches.
    const std::vector<Case> cases = {
        {nullptr, 1650, 1275},                      // 150 by default
        {300, 3300, 2550},     {1000, 6600, 5100},  // held at 600
        {10, 396, 306},                             // held at 36
        {"72", 792, 612},
    };
    for (const Case& c : cases) {
        LecSession t;
        // The cases share one file name, so a small picture follows a large one at the same path;
        // the byte count below would not match if the tail of the earlier file stayed.
        const std::string path = tmp.at("p.png");
        json params{{"path", path}, {"allPages", false}};
        // The key is left out for the default case; sending a JSON null would test something else.
        if (!c.dpi.is_null()) params["dpi"] = c.dpi;
        const auto r = t.s.run("layout.export", params);
        ASSERT_TRUE(r.has_value()) << r.error();
        const std::string png = TempDir::read(path);
        EXPECT_EQ((*r)["bytes"].get<std::size_t>(), png.size());
        const auto size = tests::png_size(png);
        ASSERT_TRUE(size) << c.dpi.dump();
        EXPECT_EQ((*size)[0], c.width) << c.dpi.dump();
        EXPECT_EQ((*size)[1], c.height) << c.dpi.dump();
        // One size is enough for the outside reader; the other cases rely on png_size.
        if (c.width == 3300) {
            const auto gdal = tests::run_program("/usr/bin/gdalinfo", {path});
            ASSERT_TRUE(gdal.exited) << gdal.output;
            EXPECT_NE(gdal.output.find("Size is 3300, 2550"), std::string::npos) << gdal.output;
        }
    }
}

TEST(LayoutExportCommand, SvgReadByXmllintAndRsvg) {
    TempDir tmp;
    LecSession t;
    const std::string path = tmp.at("a.svg");
    const auto r = t.s.run("layout.export", json{{"path", path}, {"dpi", 72}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["bytes"].get<std::uintmax_t>(), fs::file_size(path));
    // With --noout xmllint parses the file without printing the tree, so the output holds only its
    // complaints.
    const auto lint = tests::run_program("/usr/bin/xmllint", {"--noout", path});
    EXPECT_TRUE(lint.exited) << lint.output;
    const std::string png = tmp.at("svg.png");
    const auto drawn = tests::run_program("/usr/bin/rsvg-convert", {"-o", png, path});
    ASSERT_TRUE(drawn.exited) << drawn.output;
    // Only a readable PNG header is asked for, since the pixel size here is the renderer's choice
    // and not the command's.
    EXPECT_TRUE(tests::png_size(TempDir::read(png)).has_value());
}

// A frame whose map holds a layer that can't be read gives no page.
void lec_add_broken_frame(LecSession& t) {
    map::Map broken = map::Map::create("Broken");
    map::Layer layer =
        map::Layer::from_dataset(90, data::Dataset("roads", geom::GeometryType::Polygon, {}));
    // The dataset gives the layer its name, "roads", which the error message must repeat. The
    // source set afterwards points to a file that does not exist, so the layer cannot be read when
    // the page is drawn.
    layer.source = map::SourceLayer{};
    layer.source->path = "/nonexistent/roads.shp";
    broken.layers.push_back(std::move(layer));
    t.s.project.maps.push_back(std::move(broken));
    map::ElementKind::MapFrame frame;
    frame.map = "Broken";
    frame.scale = 50'000'000;
    // The element is called "Inset" so that series() still picks the "Map" frame, and the World
    // map on the same page stays drawable.
    t.layout().push_element("Inset", 200, 150, 60, 40, frame);
}

TEST(LayoutExportCommand, APageThatCannotBeDrawnNamesItsLayer) {
    TempDir tmp;
    // The unreadable layer is expected to cause warnings, so they are swallowed. The sink is not
    // tied to this test and has to be reset afterwards.
    base::log::set_warning_sink([](std::string_view) {});
    for (const std::string name : {"a.png", "a.pdf"}) {
        LecSession t;
        lec_add_broken_frame(t);
        const auto r = t.s.run("layout.export", json{{"path", tmp.at(name)}, {"dpi", 36}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "could not draw the page: layer 'roads' could not be drawn");
    }
    LecSession t;
    lec_add_broken_frame(t);
    const auto svg = t.s.run("layout.export", json{{"path", tmp.at("a.svg")}, {"dpi", 36}});
    base::log::set_warning_sink({});
    ASSERT_FALSE(svg.has_value());
    EXPECT_EQ(svg.error(), "could not draw the page: layer 'roads' could not be drawn");
    EXPECT_TRUE(tmp.names().empty());
}

// ---------------------------------------------------------------------------
// The pages and their labels
// ---------------------------------------------------------------------------

TEST(LayoutExportPlan, PagesAndLabels) {
    using layout::ExportPage;
    {
        // Without a series: one page, unnamed, 1 of 1.
        LecSession t;
        // The arguments after the session are the layout index, whether the file is a PDF, and
        // whether all pages are wanted. An ExportPage holds the page from 0, its name, its number
        // from 1 and the count.
        const auto plan = layout::export_plan(t.s, 0, true, true);
        EXPECT_EQ(plan.pages, (std::vector<ExportPage>{ExportPage{0, "", 1, 1}}));
        EXPECT_FALSE(plan.turn);
    }
    {
        // Every lake for a PDF of all pages; the current page for the rest.
        LecSession t;
        t.series("Lakes", "name", 3);
        const auto all = layout::export_plan(t.s, 0, true, true);
        ASSERT_EQ(all.pages.size(), 25u);
        EXPECT_TRUE(all.turn);
        EXPECT_EQ(all.pages[0], (ExportPage{0, "Lake Baikal", 1, 25}));
        for (std::size_t i = 0; i < all.pages.size(); ++i) {
            EXPECT_EQ(all.pages[i].page, i);
            EXPECT_EQ(all.pages[i].count, 25u);
            EXPECT_FALSE(all.pages[i].name.empty());
        }
        // The name is taken from the full plan, so the test need not know which lake comes fourth.
        // Page 3 has number 3 + 1 = 4.
        const ExportPage current{3, all.pages[3].name, 4, 25};
        // These are the three combinations other than PDF with all pages, and each must give the
        // current page alone without turning. The first element is written as std::pair so that
        // the type of the braced ones can be deduced.
        for (const auto& [pdf, every] : {std::pair{true, false}, {false, true}, {false, false}}) {
            const auto one = layout::export_plan(t.s, 0, pdf, every);
            EXPECT_EQ(one.pages, std::vector<ExportPage>{current});
            EXPECT_FALSE(one.turn);
        }
        // A current page past the last feature has no name.
        t.layout().series->page = 40;
        // The page is not pulled back into range: 40 keeps its number 41 although the count is 25.
        EXPECT_EQ(layout::current_page(t.s, 0), (ExportPage{40, "", 41, 25}));
    }
    {
        // A broken series: the series page + 1 of 1, unnamed, never turned.
        LecSession t;
        t.series("No such layer", "name", 4);
        const auto plan = layout::export_plan(t.s, 0, true, true);
        // The page stays 4 and its number becomes 5, but with no features to count the total falls
        // back to 1.
        EXPECT_EQ(plan.pages, (std::vector<ExportPage>{ExportPage{4, "", 5, 1}}));
        EXPECT_FALSE(plan.turn);
    }
    {
        // 700 features: the first 500 pages, each still counting 700.
        LecSession t;
        t.s.project.maps[0].layers.push_back(lec_points(500, "Many", 700));
        t.series("Many", "name");
        const auto plan = layout::export_plan(t.s, 0, true, true);
        ASSERT_EQ(plan.pages.size(), 500u);
        // series_pages keeps the full length while `pages` stops at 500; the difference is what
        // the command's message about the first 500 pages reports.
        EXPECT_EQ(plan.series_pages, 700u);
        EXPECT_EQ(plan.pages.back(), (ExportPage{499, "P499", 500, 700}));
    }
    {
        // No features: no pages at all.
        LecSession t;
        t.s.project.maps[0].layers.push_back(lec_points(500, "None", 0));
        t.series("None", "name");
        const auto plan = layout::export_plan(t.s, 0, true, true);
        // An empty layer is not a broken series: that one still gives a single page, this one
        // gives none.
        EXPECT_TRUE(plan.pages.empty());
    }
}

TEST(LayoutExportCommand, SeriesWithoutFeaturesGivesAPdfWithoutPages) {
    TempDir tmp;
    LecSession t;
    t.s.project.maps[0].layers.push_back(lec_points(500, "None", 0));
    t.series("None", "name");
    const std::string path = tmp.at("none.pdf");
    const auto r = t.s.run("layout.export", json{{"path", path}});
    // Nothing to draw counts as success, and the file must still be a PDF that qpdf can open and
    // count.
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto check = tests::run_program("/usr/bin/qpdf", {"--show-npages", path});
    EXPECT_EQ(check.output, "0\n");
}

// ---------------------------------------------------------------------------
// Multi-page PDFs
// ---------------------------------------------------------------------------

TEST(LayoutExportSeries, OnePagePerLakeAndTheLayoutAsBefore) {
    TempDir tmp;
    LecSession t;
    t.series("Lakes", "name", 2);
    // The layout is compared as its written text, which covers the series page as well. Starting
    // on page 2 makes it visible if the series were left on the first or the last page.
    const std::string before = doc::to_text(t.layout(), doc::Style::Indented);
    const std::size_t undo_steps = t.s.history.undo_stack.size();
    const std::string path = tmp.at("s.pdf");
    const auto r = t.s.run("layout.export", json{{"path", path}, {"dpi", 36}});
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto info = tests::run_program("/usr/bin/pdfinfo", {path});
    ASSERT_TRUE(info.exited) << info.output;
    EXPECT_EQ(lec_field(info.output, "Pages:"), "25");
    const auto check = tests::run_program("/usr/bin/qpdf", {"--check", path});
    EXPECT_TRUE(check.exited) << check.output;
    EXPECT_EQ(doc::to_text(t.layout(), doc::Style::Indented), before);
    EXPECT_EQ(t.s.open_layout, std::optional<std::size_t>{0});
    // Nothing of the turning is left to undo.
    EXPECT_EQ(t.s.history.undo_stack.size(), undo_steps);
}

// The broken inset stands on the layout itself, so it appears on whichever page is drawn. The
// series starts on page 5 while the plan begins with page 0, so a layout left where the drawing
// stopped would not match the text taken before.
TEST(LayoutExportSeries, AFailingPageStillPutsTheLayoutBack) {
    TempDir tmp;
    LecSession t;
    lec_add_broken_frame(t);
    t.series("Lakes", "name", 5);
    const std::string before = doc::to_text(t.layout(), doc::Style::Indented);
    base::log::set_warning_sink([](std::string_view) {});
    const auto r = t.s.run("layout.export", json{{"path", tmp.at("s.pdf")}, {"dpi", 36}});
    // The sink is reset before the first ASSERT, which would leave the test at once and keep
    // warnings muted for the tests that follow.
    base::log::set_warning_sink({});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(doc::to_text(t.layout(), doc::Style::Indented), before);
    EXPECT_TRUE(tmp.names().empty());
}

// Page pictures are compressed beside the drawing when there are spare
// cores; the document is the same byte for byte as one made on one core.
TEST(LayoutExportSeries, CompressedBesideTheDrawingAsOnOneCore) {
    TempDir tmp;
    LecSession t;
    t.series("Lakes", "name");
    const auto pdf_of = [&](const std::string& name) {
        const std::string path = tmp.at(name);
        const auto r = t.s.run("layout.export", json{{"path", path}, {"dpi", 36}});
        // EXPECT lets the lambda go on and return a string; this way a failed export on one core
        // still reaches the line that gives the other cores back.
        EXPECT_TRUE(r.has_value()) << r.error();
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string spread = pdf_of("spread.pdf");

    cpu_set_t all;
    // Pid 0 means the calling thread. The mask is kept in `all` so that it can be put back, and
    // threads started later inherit the mask in force at that time.
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // The first core the process may use is taken and not simply core 0, because a container
        // or a job scheduler can withhold core 0 and setting it would then fail.
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const std::string single = pdf_of("single.pdf");
    // The full mask is restored before anything is compared, so later tests in this process do not
    // stay on one core.
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);

    // Two missing files would both read as empty strings and compare equal, so an empty result is
    // ruled out first.
    EXPECT_FALSE(spread.empty());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files; the sizes
    // are shown instead.
    EXPECT_TRUE(spread == single) << spread.size() << " and " << single.size() << " bytes";
}

TEST(LayoutExportSeries, SevenHundredFeaturesGiveFiveHundredPages) {
    TempDir tmp;
    LecSession t;
    t.s.project.maps[0].layers.push_back(lec_points(500, "Many", 700));
    t.series("Many", "name");
    const std::string path = tmp.at("many.pdf");
    const auto r = t.s.run("layout.export", json{{"path", path}, {"dpi", 36}});
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto pages = tests::run_program("/usr/bin/qpdf", {"--show-npages", path});
    EXPECT_EQ(pages.output, "500\n");
    // The message is counted, not just looked for: it must come once per export and not once per
    // page.
    std::size_t said = 0;
    for (const auto& e : t.s.entries_since(0)) {
        if (e.text == "The map series has 700 pages; the PDF holds the first 500") ++said;
    }
    EXPECT_EQ(said, 1u);
    // Only the current page with "allPages" false.
    const auto one =
        t.s.run("layout.export", json{{"path", path}, {"dpi", 36}, {"allPages", false}});
    ASSERT_TRUE(one.has_value()) << one.error();
    // The export goes to the same path, so the count dropping from 500 to 1 also shows that the
    // earlier document was replaced.
    EXPECT_EQ(tests::run_program("/usr/bin/qpdf", {"--show-npages", path}).output, "1\n");
}

}  // namespace layout_export_cmd_t
}  // namespace orvella::engine
