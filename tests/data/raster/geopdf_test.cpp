#include "data/raster/geopdf.hpp"

#include <gtest/gtest.h>
#include <qpdf/qpdf-c.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../gdal_fixtures.hpp"
#include "../../temp_dir.hpp"

namespace orvella::data {
namespace geopdf_test_h {

using Bytes = std::vector<std::uint8_t>;

// A one-page PDF of `width` x `height` page units whose content draws the
// left half red on white, and whose page dictionary gets `vp` (PDF object
// text) as its viewport array, unless empty. The first viewport's measure
// dictionary is made an indirect object, as PDF writers often do.
// A document of the PDF library, released at the end of the scope.
struct QpdfDoc {
    qpdf_data q = qpdf_init();
    QpdfDoc() { qpdf_silence_errors(q); }
    ~QpdfDoc() { qpdf_cleanup(&q); }
    QpdfDoc(const QpdfDoc&) = delete;
    QpdfDoc& operator=(const QpdfDoc&) = delete;
};

// The array of `repeat` references to the one viewport `vp`, made an indirect
// object of `q`.
qpdf_oh repeated_viewport(qpdf_data q, const std::string& vp, int repeat) {
    const qpdf_oh target = qpdf_make_indirect_object(q, qpdf_oh_parse(q, vp.c_str()));
    const qpdf_oh array = qpdf_oh_new_array(q);
    for (int i = 0; i < repeat; ++i) qpdf_oh_append_item(q, array, target);
    return array;
}

// With `repeat` above 0, `vp` is one viewport dictionary and the viewport
// array names it that many times.
Bytes crafted_pdf(const std::string& vp, double width = 200, double height = 100, int repeat = 0) {
    QpdfDoc doc;
    const qpdf_data q = doc.q;
    EXPECT_EQ(qpdf_empty_pdf(q), QPDF_SUCCESS);
    const std::string w = std::to_string(width), h = std::to_string(height);
    const qpdf_oh page = qpdf_oh_parse(
        q, ("<< /Type /Page /MediaBox [0 0 " + w + " " + h + "] /Resources << >> >>").c_str());
    const std::string content = "1 1 1 rg 0 0 " + w + " " + h + " re f 1 0 0 rg 0 0 " +
                                std::to_string(width / 2) + " " + h + " re f";
    const qpdf_oh stream = qpdf_oh_new_stream(q);
    qpdf_oh_replace_stream_data(q, stream, reinterpret_cast<const unsigned char*>(content.data()),
                                content.size(), qpdf_oh_new_null(q), qpdf_oh_new_null(q));
    qpdf_oh_replace_key(q, page, "/Contents", stream);
    if (repeat > 0) {
        qpdf_oh_replace_key(q, page, "/VP", repeated_viewport(q, vp, repeat));
    } else if (!vp.empty()) {
        const qpdf_oh array = qpdf_oh_parse(q, vp.c_str());
        if (qpdf_oh_is_array(q, array) && qpdf_oh_get_array_n_items(q, array) > 0) {
            const qpdf_oh first = qpdf_oh_get_array_item(q, array, 0);
            const qpdf_oh measure = qpdf_oh_get_key(q, first, "/Measure");
            if (qpdf_oh_is_dictionary(q, measure))
                qpdf_oh_replace_key(q, first, "/Measure", qpdf_make_indirect_object(q, measure));
        }
        qpdf_oh_replace_key(q, page, "/VP", array);
    }
    EXPECT_EQ(qpdf_add_page(q, q, qpdf_make_indirect_object(q, page), QPDF_FALSE), QPDF_SUCCESS);
    EXPECT_EQ(qpdf_init_write_memory(q), QPDF_SUCCESS);
    EXPECT_EQ(qpdf_write(q), QPDF_SUCCESS);
    const unsigned char* buffer = qpdf_get_buffer(q);
    return Bytes(buffer, buffer + qpdf_get_buffer_length(q));
}

// A viewport over the box with a measure of the given extra entries.
std::string viewport(const std::string& bbox, const std::string& measure) {
    return "<< /Type /Viewport /BBox [" + bbox + "] /Measure << /Type /Measure /Subtype /GEO " +
           measure + " >> >>";
}

// Longitude 10..12, latitude 40..41 over the whole unit square.
const std::string kGeoPoints = "/GPTS [40 10 41 10 41 12 40 12] /LPTS [0 0 0 1 1 1 1 0]";
const std::string kWgs84 = "/GCS << /Type /GEOGCS /EPSG 4326 >>";

base::Result<RasterGrid> open(const Bytes& bytes) {
    return open_geopdf(bytes, "map.pdf");
}

// The four band values of a cell.
std::array<float, 4> cell(const RasterGrid& g, std::uint32_t row, std::uint32_t col) {
    std::array<float, 4> out{};
    for (int b = 0; b < 4; ++b) out[b] = g.bands[b].samples[std::size_t(row) * g.width + col];
    return out;
}

TEST(GeoPdf, CraftedPageGivesItsFitAndColours) {
    const auto grid =
        open(crafted_pdf("[" + viewport("0 0 200 100", kGeoPoints + " " + kWgs84) + "]"));
    ASSERT_TRUE(grid) << grid.error();
    // 200 x 100 page units at 4 pixels each, and as many cells.
    EXPECT_EQ(grid->width, 800u);
    EXPECT_EQ(grid->height, 400u);
    EXPECT_EQ(grid->name, "map.pdf");
    EXPECT_EQ(grid->sample_type, "UInt8");
    EXPECT_EQ(grid->interpretation, BandInterpretation::rgb(true));
    EXPECT_EQ(grid->crs, Crs::lonlat());
    EXPECT_FALSE(grid->nodata);
    EXPECT_NEAR(grid->georef.x0, 10, 1e-9);
    EXPECT_NEAR(grid->georef.y0, 41, 1e-9);
    EXPECT_NEAR(grid->georef.dx, 0.0025, 1e-12);
    EXPECT_NEAR(grid->georef.dy, -0.0025, 1e-12);
    EXPECT_EQ(cell(*grid, 200, 100), (std::array<float, 4>{255, 0, 0, 255}));
    EXPECT_EQ(cell(*grid, 200, 700), (std::array<float, 4>{255, 255, 255, 255}));
    // The colour edge lies at longitude 11, between columns 399 and 400.
    EXPECT_EQ(cell(*grid, 10, 398)[1], 0);
    EXPECT_EQ(cell(*grid, 10, 401)[1], 255);
}

TEST(GeoPdf, CellsOutsideTheFramePolygonAreTransparent) {
    // The frame is the triangle of the left, top and top-right corners.
    const auto grid = open(crafted_pdf(
        "[" + viewport("0 0 200 100", kGeoPoints + " /Bounds [0 0 0 1 1 1] " + kWgs84) + "]"));
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_EQ(cell(*grid, 350, 700), (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(cell(*grid, 50, 100), (std::array<float, 4>{255, 0, 0, 255}));
    EXPECT_EQ(cell(*grid, 20, 500), (std::array<float, 4>{255, 255, 255, 255}));
    // Just below the diagonal edge is outside, just above it inside.
    EXPECT_EQ(cell(*grid, 115, 590)[3], 0);
    EXPECT_EQ(cell(*grid, 95, 590)[3], 255);
    // Without LPTS the frame polygon gives the places of the control points.
    const auto no_lpts = open(crafted_pdf(
        "[" + viewport("0 0 200 100", "/GPTS [40 10 41 10 41 12] /Bounds [0 0 0 1 1 1] " + kWgs84) +
        "]"));
    ASSERT_TRUE(no_lpts) << no_lpts.error();
    EXPECT_NEAR(no_lpts->georef.x0, 10, 1e-9);
    EXPECT_NEAR(no_lpts->georef.y0, 41, 1e-9);
}

TEST(GeoPdf, FirstViewportWithinTenPercentOfTheLargestWins) {
    // Areas 95 and 100: the first is used although it is smaller; its points
    // put the map at longitude 20.
    const std::string first =
        viewport("0 0 95 1", "/GPTS [40 20 41 20 41 22 40 22] /LPTS [0 0 0 1 1 1 1 0] " + kWgs84);
    const std::string second = viewport("0 0 100 1", kGeoPoints + " " + kWgs84);
    const auto grid = open(crafted_pdf("[" + first + " " + second + "]"));
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_NEAR(grid->georef.x0, 20, 1e-6);
    // With areas 80 and 100 the larger one wins.
    const std::string small =
        viewport("0 0 80 1", "/GPTS [40 20 41 20 41 22 40 22] /LPTS [0 0 0 1 1 1 1 0] " + kWgs84);
    const auto larger = open(crafted_pdf("[" + small + " " + second + "]"));
    ASSERT_TRUE(larger) << larger.error();
    EXPECT_NEAR(larger->georef.x0, 10, 1e-6);
}

TEST(GeoPdf, RefusalsSayWhy) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::string message;
    };
    const std::string not_geo =
        "map.pdf: isn't a georeferenced PDF (it has no geospatial viewport)";
    const std::vector<Case> cases = {
        {"not a PDF", Bytes{'n', 'o', 'p', 'e'},
         "map.pdf: the PDF can't be read (invalid document)"},
        {"no viewport array", crafted_pdf(""), not_geo},
        {"measure not GEO",
         crafted_pdf("[<< /BBox [0 0 200 100] /Measure << /Subtype /RL " + kGeoPoints + " " +
                     kWgs84 + " >> >>]"),
         not_geo},
        {"bbox of three numbers",
         crafted_pdf("[" + viewport("0 0 200", kGeoPoints + " " + kWgs84) + "]"), not_geo},
        {"points not numbers",
         crafted_pdf("[" + viewport("0 0 200 100", "/GPTS [40 10 (x) 10 41 12] " + kWgs84) + "]"),
         not_geo},
        {"no coordinate system", crafted_pdf("[" + viewport("0 0 200 100", kGeoPoints) + "]"),
         "the GeoPDF says no coordinate system"},
        {"unknown code",
         crafted_pdf(
             "[" + viewport("0 0 200 100", kGeoPoints + " /GCS << /EPSG 1 /WKT (GEOGCS) >>") + "]"),
         "the GeoPDF's coordinate system (EPSG:1) isn't one Orvella knows"},
        {"code too large counts as absent",
         crafted_pdf("[" + viewport("0 0 200 100", kGeoPoints + " /GCS << /EPSG 4294967296 >>") +
                     "]"),
         "the GeoPDF says no coordinate system"},
        {"too few control points",
         crafted_pdf(
             "[" + viewport("0 0 200 100", "/GPTS [40 10 41 10] /LPTS [0 0 0 1] " + kWgs84) + "]"),
         "the GeoPDF's control points are incomplete"},
        {"counts differ",
         crafted_pdf("[" +
                     viewport("0 0 200 100",
                              "/GPTS [40 10 41 10 41 12] /LPTS [0 0 0 1 1 1 1 0] " + kWgs84) +
                     "]"),
         "the GeoPDF's control points are incomplete"},
        {"control points in a line",
         crafted_pdf("[" +
                     viewport("0 0 200 100",
                              "/GPTS [40 10 41 11 42 12] /LPTS [0 0 0.5 0.5 1 1] " + kWgs84) +
                     "]"),
         "the GeoPDF's control points are in a line"},
        {"point outside its system",
         crafted_pdf("[" +
                     viewport("0 0 200 100",
                              "/GPTS [40 10 41 10 41 12 40 12 95 0] "
                              "/LPTS [0 0 0 1 1 1 1 0 0.5 0.5] /GCS << /EPSG 3857 >>") +
                     "]"),
         "a GeoPDF control point is outside its coordinate system"},
        {"frame beyond the renderer's pixel positions",
         crafted_pdf("[" + viewport("999999000 0 1000000000 100", kGeoPoints + " " + kWgs84) + "]",
                     1e9, 100),
         "the GeoPDF's map page couldn't be rendered"},
    };
    for (const Case& c : cases) {
        const auto got = open(c.bytes);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.message) << c.name;
    }
}

TEST(GeoPdf, EpsgWinsOverWktAndLargeFramesRenderAtFourPixels) {
    // 600 x 400 page units render at scale 4: 2400 x 1600 pixels, and the
    // raster of a frame of the image's shape has as many cells.
    const auto grid =
        open(crafted_pdf("[" +
                             viewport("0 0 600 400",
                                      "/GPTS [40 10 42 10 42 13 40 13] /LPTS [0 0 0 1 1 1 1 0] "
                                      "/GCS << /EPSG 4326 /WKT (PROJCS[\"nonsense\"]) >>") +
                             "]",
                         600, 400));
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_EQ(grid->width, 2400u);
    EXPECT_EQ(grid->height, 1600u);
    EXPECT_EQ(grid->crs, Crs::lonlat());
}

TEST(GeoPdfSteps, UsableViewportsKeepTheEntriesThatRead) {
    QpdfDoc doc;
    ASSERT_EQ(qpdf_empty_pdf(doc.q), QPDF_SUCCESS);
    auto object = [&](const std::string& text) {
        return geopdf::PdfObject{doc.q, qpdf_oh_parse(doc.q, text.c_str())};
    };
    const std::string measured =
        viewport("1 2 3 4.5", kGeoPoints + " /GCS << /EPSG 32633.9 /WKT (W) >>");
    const auto array = object("[<< /BBox [0 0 1 1] >> " + measured + " " +
                              viewport("0 0 2.2 2.5", kGeoPoints) + " 7]");
    std::size_t budget = 1000;
    const auto entries = geopdf::usable_viewports(array, budget);
    EXPECT_EQ(entries,
              (std::vector<geopdf::ViewportEntry>{{1, {1, 2, 3, 4.5}}, {2, {0, 0, 2.2, 2.5}}}));
    EXPECT_EQ(budget, 1000u - 32u);
    // An area of 5 is within 10 % of the largest, 5.5: the first such entry wins.
    EXPECT_EQ(geopdf::map_viewport(entries), 1u);
    EXPECT_EQ(geopdf::map_viewport(std::span(entries).subspan(1)), 2u);
    const std::vector<geopdf::ViewportEntry> apart = {{0, {0, 0, 1, 1}}, {3, {0, 0, 2, 2}}};
    EXPECT_EQ(geopdf::map_viewport(apart), 3u);
    EXPECT_EQ(geopdf::map_viewport({}), std::nullopt);
    EXPECT_TRUE(geopdf::usable_viewports(object(measured), budget).empty());

    const auto got = geopdf::read_measure(object(measured));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bbox, (std::array<double, 4>{1, 2, 3, 4.5}));
    EXPECT_TRUE(got->has_epsg);
    EXPECT_EQ(got->epsg, 32633u);
    EXPECT_EQ(got->wkt, "W");
    EXPECT_EQ(got->gpts, (std::vector<double>{40, 10, 41, 10, 41, 12, 40, 12}));
    EXPECT_EQ(got->lpts, (std::vector<double>{0, 0, 0, 1, 1, 1, 1, 0}));
    EXPECT_FALSE(got->bounds);
    // Without GPTS the list is empty, and a negative code is no code.
    const auto bare = geopdf::read_measure(object(viewport("0 0 1 1", "/GCS << /EPSG -1 >>")));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->gpts.empty());
    EXPECT_FALSE(bare->has_epsg);
}

// One viewport named many times over is checked only while the budget of
// numbers lasts, and its points are kept once.
TEST(GeoPdfSteps, RepeatedViewportsDrawOnOneBudget) {
    QpdfDoc doc;
    ASSERT_EQ(qpdf_empty_pdf(doc.q), QPDF_SUCCESS);
    const qpdf_oh array =
        repeated_viewport(doc.q, viewport("0 0 200 100", kGeoPoints + " " + kWgs84), 10);
    // 16 point numbers each: three entries fit in 50.
    std::size_t budget = 50;
    const auto entries = geopdf::usable_viewports({doc.q, array}, budget);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].index, 2u);
    EXPECT_EQ(budget, 2u);
}

TEST(GeoPdf, ManyReferencesToOneLargeViewportOpen) {
    // 100,000 numbers in each of GPTS and LPTS, named by 1,000 entries.
    std::string gpts, lpts;
    for (int i = 0; i < 12'500; ++i) {
        gpts += "40 10 41 10 41 12 40 12 ";
        lpts += "0 0 0 1 1 1 1 0 ";
    }
    const auto grid = open(
        crafted_pdf(viewport("0 0 200 100", "/GPTS [" + gpts + "] /LPTS [" + lpts + "] " + kWgs84),
                    200, 100, 1000));
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_NEAR(grid->georef.x0, 10, 1e-9);
    EXPECT_NEAR(grid->georef.y0, 41, 1e-9);
    EXPECT_EQ(grid->width, 800u);
}

TEST(GeoPdf, FramePolygonsPastTheirCapMakeTheViewportUnusable) {
    // A frame polygon of 2,048 points is kept; one more point is too many.
    auto frame = [](int points) {
        std::string out = "0 0 0 1 1 1 1 0 ";
        for (int i = 4; i < points; ++i) out += "0.5 0.5 ";
        return out;
    };
    const std::string at_cap = frame(int(kGeoPdfMaxBoundsNumbers / 2));
    const std::string over = frame(int(kGeoPdfMaxBoundsNumbers / 2) + 1);
    const auto kept = open(crafted_pdf(
        "[" + viewport("0 0 200 100", kGeoPoints + " /Bounds [" + at_cap + "] " + kWgs84) + "]"));
    ASSERT_TRUE(kept) << kept.error();
    const auto refused = open(crafted_pdf(
        "[" + viewport("0 0 200 100", kGeoPoints + " /Bounds [" + over + "] " + kWgs84) + "]"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "map.pdf: isn't a georeferenced PDF (it has no geospatial viewport)");
}

TEST(GeoPdfSteps, TransformPointsAndDatumText) {
    const std::vector<geom::Coord> pts = {{1, 2}, {-3, 5}};
    EXPECT_EQ(geopdf::transform_points(pts, {1, 0, 10, 0, 1, 20}),
              (std::vector<geom::Coord>{{11, 22}, {7, 25}}));
    EXPECT_EQ(geopdf::transform_points(pts, {0, 1, 0, 1, 0, 0}),
              (std::vector<geom::Coord>{{2, 1}, {5, -3}}));
    EXPECT_TRUE(geopdf::transform_points({}, {}).empty());

    EXPECT_EQ(geopdf_datum_proj_text("+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"),
              "+proj=longlat +datum=WGS84 +no_defs");
    EXPECT_EQ(geopdf_datum_proj_text("+proj=tmerc  +ellps=bessel\t+towgs84=1,2,3 ++a=1 rf=2 +b"),
              "+proj=longlat +ellps=bessel +towgs84=1,2,3 ++a=1 rf=2 +b +no_defs");
    EXPECT_EQ(geopdf_datum_proj_text("+proj=merc +lon_0=0"), "+proj=longlat +datum=WGS84 +no_defs");
}

// GeoPDFs written by GDAL open where their source raster lies, whichever the
// coordinate system, and agree with GDAL's own reading of the PDF.
TEST(GeoPdf, GdalWrittenFilesKeepTheirPlace) {
    if (!tests::gdal_program("gdal_translate") || !tests::gdal_program("gdalinfo"))
        GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    const std::uint32_t w = 40, h = 30;
    std::vector<std::uint8_t> samples(std::size_t(w) * h * 3, 0);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c) {
            const bool left = c < w / 2;
            samples[r * w + c] = left ? 200 : 0;              // red
            samples[w * h + r * w + c] = 50;                  // green
            samples[2 * w * h + r * w + c] = left ? 0 : 220;  // blue
        }
    const std::string bin = tests::write_envi(dir.dir, "src", w, h, 3, samples, 1);
    struct Case {
        std::string srs;
        std::vector<std::string> ullr;
        double cell;
        Crs crs;
    };
    const std::vector<Case> cases = {
        {"EPSG:4326", {"10", "50", "14", "47"}, 0.1, Crs::lonlat()},
        {"EPSG:32633", {"500000", "5300000", "504000", "5297000"}, 100, Crs::epsg(32633)},
    };
    for (const Case& c : cases) {
        const std::string tif = dir.at("src.tif"), pdf = dir.at("map.pdf");
        std::vector<std::string> args = {"-a_srs", c.srs, "-a_ullr"};
        args.insert(args.end(), c.ullr.begin(), c.ullr.end());
        args.insert(args.end(), {bin, tif});
        ASSERT_EQ(tests::gdal_translate(args), "") << c.srs;
        ASSERT_EQ(tests::gdal_translate({"-of", "PDF", "-co", "GEO_ENCODING=ISO32000", tif, pdf}),
                  "")
            << c.srs;
        const std::string text = tests::TempDir::read(pdf);
        const auto grid = open_geopdf(Bytes(text.begin(), text.end()), pdf);
        ASSERT_TRUE(grid) << c.srs << ": " << grid.error();
        EXPECT_EQ(grid->crs, c.crs) << c.srs;
        const double west = std::stod(c.ullr[0]), north = std::stod(c.ullr[1]);
        const double east = std::stod(c.ullr[2]), south = std::stod(c.ullr[3]);
        // Within a source cell or two of the source's corners.
        EXPECT_NEAR(grid->georef.x0, west, 2 * c.cell) << c.srs;
        EXPECT_NEAR(grid->georef.y0, north, 2 * c.cell) << c.srs;
        EXPECT_NEAR(grid->georef.x0 + grid->georef.dx * grid->width, east, 2 * c.cell) << c.srs;
        EXPECT_NEAR(grid->georef.y0 + grid->georef.dy * grid->height, south, 2 * c.cell) << c.srs;
        // GDAL's own reading of the PDF places it the same way.
        const auto info = tests::gdalinfo_json(pdf);
        if (info && info->contains("geoTransform")) {
            const auto& gt = (*info)["geoTransform"];
            EXPECT_NEAR(grid->georef.x0, gt[0].get<double>(), 2 * c.cell) << c.srs;
            EXPECT_NEAR(grid->georef.y0, gt[3].get<double>(), 2 * c.cell) << c.srs;
        }
        // The source's colours, opaque, well inside each half.
        const auto left = cell(*grid, grid->height / 2, grid->width / 4);
        const auto right = cell(*grid, grid->height / 2, 3 * grid->width / 4);
        EXPECT_NEAR(left[0], 200, 2) << c.srs;
        EXPECT_NEAR(left[1], 50, 2) << c.srs;
        EXPECT_NEAR(left[2], 0, 2) << c.srs;
        EXPECT_EQ(left[3], 255) << c.srs;
        EXPECT_NEAR(right[2], 220, 2) << c.srs;
        EXPECT_NEAR(right[0], 0, 2) << c.srs;
    }
}

}  // namespace geopdf_test_h
}  // namespace orvella::data
