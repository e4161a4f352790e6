#include "data/raster/geopdf.hpp"

// The PDF library's C interface: its C++ headers do not build under every
// compiler this code meets, and the C interface never throws.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <qpdf/qpdf-c.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "data/crs/crs.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/wkt.hpp"

namespace orvella::data {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// Rounds half away from zero and clamps into [lo, hi]; NaN gives lo.
std::uint32_t round_clamped(double v, std::uint32_t lo, std::uint32_t hi) {
    const double r = std::round(v);
    if (!(r >= lo)) return lo;
    if (r >= hi) return hi;
    return static_cast<std::uint32_t>(r);
}

// A handle of the library, released at the end of the scope: the library
// keeps every handle it gives out until the document is closed, and a page
// may name one object many times over.
class Handle {
  public:
    Handle(qpdf_data doc, qpdf_oh h) : doc_(doc), h_(h) {}
    ~Handle() {
        if (h_ != 0) qpdf_oh_release(doc_, h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator qpdf_oh() const { return h_; }

  private:
    qpdf_data doc_;
    qpdf_oh h_;
};

// Reading objects of a document through the library's handles.
class PdfReader {
  public:
    explicit PdfReader(qpdf_data doc) : doc_(doc) {}

    Handle key(qpdf_oh dict, const char* name) const {
        return {doc_, qpdf_oh_get_key(doc_, dict, name)};
    }
    Handle item(qpdf_oh array, int i) const {
        return {doc_, qpdf_oh_get_array_item(doc_, array, i)};
    }
    // The item count of an array; none for anything else.
    std::optional<int> count(qpdf_oh h) const {
        if (!qpdf_oh_is_array(doc_, h)) return std::nullopt;
        return std::max(qpdf_oh_get_array_n_items(doc_, h), 0);
    }
    bool is_dictionary(qpdf_oh h) const { return qpdf_oh_is_dictionary(doc_, h) != 0; }
    bool is_null(qpdf_oh h) const { return qpdf_oh_is_null(doc_, h) != 0; }
    bool is_name(qpdf_oh h, std::string_view name) const {
        return qpdf_oh_is_name(doc_, h) && qpdf_oh_get_name(doc_, h) == name;
    }
    std::optional<double> number(qpdf_oh h) const {
        if (!qpdf_oh_is_number(doc_, h)) return std::nullopt;
        const double v = qpdf_oh_get_numeric_value(doc_, h);
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    }
    std::optional<std::string> text(qpdf_oh h) const {
        const char* value = nullptr;
        std::size_t length = 0;
        if (!qpdf_oh_is_string(doc_, h) || !qpdf_oh_get_value_as_utf8(doc_, h, &value, &length) ||
            !value)
            return std::nullopt;
        return std::string(value, length);
    }
    // Whether `h` is an array of at most `max` numbers, each counted against
    // `budget`; the numbers go into `out` when it is given.
    bool numbers(qpdf_oh h, std::size_t max, std::size_t& budget, std::vector<double>* out) const {
        const auto n = count(h);
        if (!n) return false;
        const auto size = static_cast<std::size_t>(*n);
        if (size > max || size > budget) return false;
        budget -= size;
        if (out) out->reserve(size);
        for (int i = 0; i < *n; ++i) {
            const auto v = number(item(h, i));
            if (!v) return false;
            if (out) out->push_back(*v);
        }
        return true;
    }
    // An optional number array of a dictionary: a missing key gives none, a
    // present one that is no array of at most `max` numbers makes the
    // viewport unusable.
    bool optional_numbers(qpdf_oh dict, const char* name, std::size_t max, std::size_t& budget,
                          std::optional<std::vector<double>>* out) const {
        const Handle h = key(dict, name);
        if (is_null(h)) return true;
        if (!out) return numbers(h, max, budget, nullptr);
        std::vector<double> values;
        if (!numbers(h, max, budget, &values)) return false;
        *out = std::move(values);
        return true;
    }

  private:
    qpdf_data doc_;
};

// One document of the library, released at the end of the scope.
struct PdfDocument {
    qpdf_data doc = qpdf_init();
    PdfDocument() {
        // Failures are read from the return codes, never printed.
        qpdf_silence_errors(doc);
        qpdf_set_suppress_warnings(doc, QPDF_TRUE);
    }
    ~PdfDocument() {
        // An error left unretrieved would be reported on standard error.
        while (qpdf_has_error(doc)) qpdf_get_error(doc);
        qpdf_cleanup(&doc);
    }
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;
};

void ignore_poppler_message(const std::string&, void*) {}

// poppler reports damaged files on standard error unless told otherwise.
void silence_poppler() {
    static std::once_flag once;
    std::call_once(once,
                   [] { poppler::set_debug_error_function(&ignore_poppler_message, nullptr); });
}

struct ViewportFound {
    int page_index = 0;
    GeoPdfViewport viewport;
};

// The map viewport of the first page, in document order, whose viewport array
// holds a usable entry. None inside when the page list itself cannot be read.
std::optional<std::optional<ViewportFound>> find_geopdf_viewport(qpdf_data doc) {
    const PdfReader pdf(doc);
    const int pages = qpdf_get_num_pages(doc);
    if (pages < 0) return std::nullopt;
    std::size_t budget = kGeoPdfMaxCheckedNumbers;
    for (int i = 0; i < pages; ++i) {
        const Handle page(doc, qpdf_get_page_n(doc, static_cast<std::size_t>(i)));
        if (!pdf.is_dictionary(page)) continue;
        const Handle array = pdf.key(page, "/VP");
        const auto entries = geopdf::usable_viewports({doc, array}, budget);
        const auto chosen = geopdf::map_viewport(entries);
        if (!chosen) continue;
        // Only the chosen entry's points are copied.
        const Handle entry = pdf.item(array, static_cast<int>(*chosen));
        auto measure = geopdf::read_measure({doc, entry});
        if (measure) return std::optional<ViewportFound>(ViewportFound{i, std::move(*measure)});
    }
    return std::optional<ViewportFound>();
}

// The system of the viewport and its PROJ text.
struct MapSystem {
    Crs crs = Crs::lonlat();
    std::string proj_text;
};

base::Result<MapSystem> map_system(const GeoPdfViewport& vp) {
    MapSystem out;
    if (vp.has_epsg) {
        auto crs = Crs::from_code(vp.epsg);
        if (!crs)
            return base::fail("the GeoPDF's coordinate system (EPSG:" + std::to_string(vp.epsg) +
                              ") isn't one Orvella knows");
        out.crs = *crs;
    } else if (vp.wkt) {
        auto crs = Crs::parse(*vp.wkt);
        if (!crs) return base::fail("the GeoPDF's coordinate system: " + crs.error());
        out.crs = *crs;
    } else {
        return base::fail("the GeoPDF says no coordinate system");
    }
    switch (out.crs.kind()) {
        case CrsKind::LonLat:
            out.proj_text = "+proj=longlat +datum=WGS84 +no_defs";
            break;
        case CrsKind::WebMercator:
            out.proj_text =
                "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m "
                "+no_defs";
            break;
        case CrsKind::Epsg: {
            auto def = crs::epsg_definition(out.crs.epsg_code());
            if (!def)
                return base::fail("EPSG:" + std::to_string(out.crs.epsg_code()) +
                                  " has no definition");
            out.proj_text = std::string(*def);
            break;
        }
        case CrsKind::Custom: {
            auto entry = out.crs.custom();
            if (!entry) return base::fail("the GeoPDF's coordinate system has no definition");
            out.proj_text = entry->proj4;
            break;
        }
    }
    return out;
}

// Longitude/latitude in degrees to map X, Y.
class PointTransform {
  public:
    static base::Result<PointTransform> make(const MapSystem& system) {
        PointTransform out;
        if (system.crs.is_geographic()) return out;
        auto source = proj::Definition::parse(geopdf_datum_proj_text(system.proj_text));
        if (!source) return base::fail("the GeoPDF's datum: " + source.error());
        auto target = proj::Definition::parse(system.proj_text);
        if (!target) return base::fail("the GeoPDF's coordinate system: " + target.error());
        auto t = proj::Transformer::create(*source, *target, proj::AngleUnit::Radians);
        if (!t) return base::fail("the GeoPDF's coordinate system: " + t.error());
        out.transformer_ = std::make_shared<proj::Transformer>(std::move(*t));
        return out;
    }

    std::optional<geom::Coord> apply(double lon, double lat) const {
        if (!transformer_) return geom::Coord{lon, lat};
        double x = lon * kDegToRad;
        double y = lat * kDegToRad;
        if (!transformer_->transform(x, y) || !std::isfinite(x) || !std::isfinite(y))
            return std::nullopt;
        return geom::Coord{x, y};
    }

  private:
    std::shared_ptr<proj::Transformer> transformer_;
};

// Solves the 3 x 3 system m·s = r by Gaussian elimination with partial
// pivoting; none when a pivot is below 1e-12 in magnitude.
std::optional<std::array<double, 3>> solve3(std::array<std::array<double, 4>, 3> m) {
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::abs(m[row][col]) > std::abs(m[pivot][col])) pivot = row;
        if (!(std::abs(m[pivot][col]) >= 1e-12)) return std::nullopt;
        std::swap(m[col], m[pivot]);
        for (int row = col + 1; row < 3; ++row) {
            const double factor = m[row][col] / m[col][col];
            for (int k = col; k < 4; ++k) m[row][k] -= factor * m[col][k];
        }
    }
    std::array<double, 3> s{};
    for (int row = 2; row >= 0; --row) {
        double v = m[row][3];
        for (int k = row + 1; k < 3; ++k) v -= m[row][k] * s[k];
        s[row] = v / m[row][row];
    }
    return s;
}

struct ControlPoint {
    double x, y, X, Y;
};

// Least-squares X = A·x + B·y + C and Y = D·x + E·y + F.
std::optional<geopdf::Affine> fit_affine(const std::vector<ControlPoint>& pts) {
    double sxx = 0, sxy = 0, sx = 0, syy = 0, sy = 0, n = 0;
    double sXx = 0, sXy = 0, sX = 0, sYx = 0, sYy = 0, sY = 0;
    for (const ControlPoint& p : pts) {
        sxx += p.x * p.x;
        sxy += p.x * p.y;
        sx += p.x;
        syy += p.y * p.y;
        sy += p.y;
        n += 1;
        sXx += p.X * p.x;
        sXy += p.X * p.y;
        sX += p.X;
        sYx += p.Y * p.x;
        sYy += p.Y * p.y;
        sY += p.Y;
    }
    auto row_x = solve3({{{sxx, sxy, sx, sXx}, {sxy, syy, sy, sXy}, {sx, sy, n, sX}}});
    if (!row_x) return std::nullopt;
    auto row_y = solve3({{{sxx, sxy, sx, sYx}, {sxy, syy, sy, sYy}, {sx, sy, n, sY}}});
    if (!row_y) return std::nullopt;
    return geopdf::Affine{(*row_x)[0], (*row_x)[1], (*row_x)[2],
                          (*row_y)[0], (*row_y)[1], (*row_y)[2]};
}

// Which cells of one raster row lie inside a polygon by the even-odd rule: the
// polygon is given in cell coordinates (column, row of cell centres), so a
// row needs only the crossings of its own line.
class RowCoverage {
  public:
    explicit RowCoverage(std::vector<geom::Coord> polygon) : poly_(std::move(polygon)) {}

    // inside[k] for the columns 0 .. width-1 of row r.
    void fill(double r, std::vector<std::uint8_t>& inside) {
        crossings_.clear();
        const std::size_t n = poly_.size();
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const geom::Coord& a = poly_[i];
            const geom::Coord& b = poly_[j];
            if ((a.y > r) != (b.y > r))
                crossings_.push_back(a.x + (r - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(crossings_.begin(), crossings_.end());
        // A cell is inside when an odd number of crossings lie to its right.
        std::size_t left = 0;  // crossings at or left of the cell
        for (std::size_t k = 0; k < inside.size(); ++k) {
            const double c = static_cast<double>(k);
            while (left < crossings_.size() && !(crossings_[left] > c)) ++left;
            inside[k] = ((crossings_.size() - left) % 2) == 1;
        }
    }

  private:
    std::vector<geom::Coord> poly_;
    std::vector<double> crossings_;
};

std::string read_failure(const std::string& name, const std::string& kind) {
    return name + ": the PDF can't be read (" + kind + ")";
}

}  // namespace

std::string geopdf_datum_proj_text(std::string_view proj_text) {
    std::string words;
    for (const std::string& word : crs::datum_words(proj_text)) {
        words += word;
        words += ' ';
    }
    if (words.empty()) return "+proj=longlat +datum=WGS84 +no_defs";
    return "+proj=longlat " + words + "+no_defs";
}

namespace geopdf {

namespace {

// Checks one viewport dictionary into `m`: its box always, the rest only when
// `copy` is set. The numbers of its point arrays count against `budget`.
bool measure_of(const PdfObject& viewport, std::size_t& budget, bool copy, GeoPdfViewport& m) {
    const PdfReader pdf(viewport.doc);
    const qpdf_oh vp = viewport.handle;
    if (!pdf.is_dictionary(vp)) return false;
    const Handle measure = pdf.key(vp, "/Measure");
    if (!pdf.is_dictionary(measure)) return false;
    if (!pdf.is_name(pdf.key(measure, "/Subtype"), "/GEO")) return false;

    std::vector<double> bbox;
    std::size_t box_budget = 4;
    if (!pdf.numbers(pdf.key(vp, "/BBox"), 4, box_budget, &bbox) || bbox.size() != 4) return false;
    std::copy(bbox.begin(), bbox.end(), m.bbox.begin());

    const Handle gcs = pdf.key(measure, "/GCS");
    if (copy && pdf.is_dictionary(gcs)) {
        if (auto epsg = pdf.number(pdf.key(gcs, "/EPSG"))) {
            const double v = std::trunc(*epsg);
            if (v >= 0 && v <= 4294967295.0) {
                m.has_epsg = true;
                m.epsg = static_cast<std::uint32_t>(v);
            }
        }
        m.wkt = pdf.text(pdf.key(gcs, "/WKT"));
    }

    std::optional<std::vector<double>> gpts;
    if (!pdf.optional_numbers(measure, "/GPTS", kGeoPdfMaxPointNumbers, budget,
                              copy ? &gpts : nullptr))
        return false;
    if (gpts) m.gpts = std::move(*gpts);
    if (!pdf.optional_numbers(measure, "/LPTS", kGeoPdfMaxPointNumbers, budget,
                              copy ? &m.lpts : nullptr))
        return false;
    return pdf.optional_numbers(measure, "/Bounds", kGeoPdfMaxBoundsNumbers, budget,
                                copy ? &m.bounds : nullptr);
}

}  // namespace

std::optional<GeoPdfViewport> read_measure(const PdfObject& viewport) {
    // One viewport's arrays are bounded by their own caps.
    std::size_t budget = 2 * kGeoPdfMaxPointNumbers + kGeoPdfMaxBoundsNumbers;
    GeoPdfViewport out;
    if (!measure_of(viewport, budget, true, out)) return std::nullopt;
    return out;
}

std::vector<ViewportEntry> usable_viewports(const PdfObject& vp_array, std::size_t& budget) {
    const PdfReader pdf(vp_array.doc);
    std::vector<ViewportEntry> out;
    const auto n = pdf.count(vp_array.handle);
    if (!n) return out;
    for (int i = 0; i < *n; ++i) {
        const Handle entry = pdf.item(vp_array.handle, i);
        // Checking copies nothing but the box.
        GeoPdfViewport box_only;
        if (measure_of({vp_array.doc, entry}, budget, false, box_only))
            out.push_back({static_cast<std::size_t>(i), box_only.bbox});
    }
    return out;
}

std::optional<std::size_t> map_viewport(std::span<const ViewportEntry> entries) {
    auto area = [](const ViewportEntry& v) {
        return std::abs((v.bbox[2] - v.bbox[0]) * (v.bbox[3] - v.bbox[1]));
    };
    double largest = -1;
    for (const ViewportEntry& v : entries) largest = std::max(largest, area(v));
    for (const ViewportEntry& v : entries)
        if (area(v) >= 0.9 * largest) return v.index;
    return std::nullopt;
}

std::vector<geom::Coord> transform_points(std::span<const geom::Coord> points, const Affine& t) {
    std::vector<geom::Coord> out;
    out.reserve(points.size());
    for (const geom::Coord& p : points)
        out.push_back({t.a * p.x + t.b * p.y + t.c, t.d * p.x + t.e * p.y + t.f});
    return out;
}

}  // namespace geopdf

base::Result<RasterGrid> open_geopdf(std::span<const std::uint8_t> bytes, const std::string& name) {
    silence_poppler();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return base::fail(read_failure(name, "too large"));

    // 1-3. The objects: the map page and its map viewport, the largest one
    // or the first within 10 % of it.
    std::optional<ViewportFound> found;
    {
        PdfDocument pdf;
        const QPDF_ERROR_CODE read =
            qpdf_read_memory(pdf.doc, name.c_str(), reinterpret_cast<const char*>(bytes.data()),
                             bytes.size(), nullptr);
        if (read & QPDF_ERRORS) {
            const qpdf_error e = qpdf_get_error(pdf.doc);
            const bool locked = e && qpdf_get_error_code(pdf.doc, e) == qpdf_e_password;
            return base::fail(
                read_failure(name, locked ? "encrypted document" : "invalid document"));
        }
        auto pages = find_geopdf_viewport(pdf.doc);
        if (!pages) return base::fail(read_failure(name, "invalid document"));
        found = std::move(*pages);
    }
    if (!found)
        return base::fail(name + ": isn't a georeferenced PDF (it has no geospatial viewport)");

    const GeoPdfViewport& vp = found->viewport;

    // 4-5. The coordinate system.
    auto system = map_system(vp);
    if (!system) return base::fail(system.error());

    // 6-7. The frame polygon and the control points.
    std::vector<double> polygon_uv = {0, 0, 0, 1, 1, 1, 1, 0};
    if (vp.bounds && vp.bounds->size() >= 6 && vp.bounds->size() % 2 == 0) polygon_uv = *vp.bounds;
    const std::vector<double>& lpts = vp.lpts ? *vp.lpts : polygon_uv;
    if (vp.gpts.size() < 6 || vp.gpts.size() % 2 != 0 || vp.gpts.size() != lpts.size())
        return base::fail("the GeoPDF's control points are incomplete");

    // The page box comes from the renderer, which also draws the page.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    if (!doc) return base::fail(read_failure(name, "invalid document"));
    if (doc->is_locked()) return base::fail(read_failure(name, "encrypted document"));
    std::unique_ptr<poppler::page> page;
    if (found->page_index < doc->pages()) page.reset(doc->create_page(found->page_index));
    if (!page) return base::fail("the GeoPDF's map page is missing");
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const double page_min_x = std::min(box.left(), box.right());
    const double page_max_y = std::max(box.top(), box.bottom());
    const double page_w = std::abs(box.right() - box.left());
    const double page_h = std::abs(box.bottom() - box.top());

    const double x0 = vp.bbox[0], y0 = vp.bbox[1], x1 = vp.bbox[2], y1 = vp.bbox[3];
    auto page_position = [&](double u, double v) {
        return geom::Coord{(x1 - x0) * u + x0 - page_min_x, page_max_y - ((y1 - y0) * v + y0)};
    };

    // 8-9. Control points in page positions and map coordinates.
    auto transform = PointTransform::make(*system);
    if (!transform) return base::fail(transform.error());
    std::vector<ControlPoint> points;
    points.reserve(vp.gpts.size() / 2);
    for (std::size_t i = 0; i + 1 < vp.gpts.size(); i += 2) {
        auto map = transform->apply(vp.gpts[i + 1], vp.gpts[i]);
        if (!map) return base::fail("a GeoPDF control point is outside its coordinate system");
        const geom::Coord pos = page_position(lpts[i], lpts[i + 1]);
        points.push_back({pos.x, pos.y, map->x, map->y});
    }

    // 10. The fit.
    auto fit = fit_affine(points);
    if (!fit) return base::fail("the GeoPDF's control points are in a line");
    const geopdf::Affine t = *fit;

    // 11. The frame polygon and its box, clipped to the page.
    std::vector<geom::Coord> polygon;
    polygon.reserve(polygon_uv.size() / 2);
    for (std::size_t i = 0; i + 1 < polygon_uv.size(); i += 2)
        polygon.push_back(page_position(polygon_uv[i], polygon_uv[i + 1]));
    double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    for (const geom::Coord& p : polygon) {
        bx0 = std::min(bx0, p.x);
        by0 = std::min(by0, p.y);
        bx1 = std::max(bx1, p.x);
        by1 = std::max(by1, p.y);
    }
    bx0 = std::max(bx0, 0.0);
    by0 = std::max(by0, 0.0);
    bx1 = std::min(bx1, page_w);
    by1 = std::min(by1, page_h);

    // 13. Rendering the frame box.
    const double w = std::max(bx1 - bx0, 1.0);
    const double h = std::max(by1 - by0, 1.0);
    const double s =
        std::min({std::sqrt(kGeoPdfMaxRenderPixels / (w * h)), kGeoPdfMaxRenderSide / w,
                  kGeoPdfMaxRenderSide / h, kGeoPdfMaxScale});
    if (!(s > 0) || !std::isfinite(s) || !std::isfinite(bx0) || !std::isfinite(by0))
        return base::fail("the GeoPDF's map frame has no size");
    const std::uint32_t image_w = std::max<std::uint32_t>(round_clamped(w * s, 0, 65535), 1);
    const std::uint32_t image_h = std::max<std::uint32_t>(round_clamped(h * s, 0, 65535), 1);
    // The renderer crops at whole pixels: the image starts at the pixel holding
    // the box's corner, and the fraction is added back when sampling.
    const double origin_x = std::floor(bx0 * s);
    const double origin_y = std::floor(by0 * s);
    // A frame far out on a huge page would put the crop beyond the renderer's
    // integer pixel positions.
    if (origin_x + image_w > double(INT_MAX) || origin_y + image_h > double(INT_MAX))
        return base::fail("the GeoPDF's map page couldn't be rendered");
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xFFFFFFFFu);
    renderer.set_image_format(poppler::image::format_argb32);
    // A page that turns itself is turned back, so that the image keeps the
    // page's own axes.
    poppler::rotation_enum turn = poppler::rotate_0;
    switch (page->orientation()) {
        case poppler::page::landscape:
            turn = poppler::rotate_270;
            break;
        case poppler::page::upside_down:
            turn = poppler::rotate_180;
            break;
        case poppler::page::seascape:
            turn = poppler::rotate_90;
            break;
        default:
            break;
    }
    const poppler::image image = renderer.render_page(
        page.get(), 72.0 * s, 72.0 * s, static_cast<int>(origin_x), static_cast<int>(origin_y),
        static_cast<int>(image_w), static_cast<int>(image_h), turn);
    if (!image.is_valid() || image.width() < 1 || image.height() < 1 ||
        image.format() != poppler::image::format_argb32)
        return base::fail("the GeoPDF's map page couldn't be rendered");

    // 14. The fit must be invertible.
    const double det = t.a * t.e - t.b * t.d;
    if (!(std::abs(det) >= 1e-18)) return base::fail("the GeoPDF's georeferencing is degenerate");

    // 15. The extent and the raster size.
    const std::array<geom::Coord, 4> corners_page = {geom::Coord{bx0, by0}, geom::Coord{bx1, by0},
                                                     geom::Coord{bx1, by1}, geom::Coord{bx0, by1}};
    const auto corners = geopdf::transform_points(corners_page, t);
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (const geom::Coord& c : corners) {
        min_x = std::min(min_x, c.x);
        max_x = std::max(max_x, c.x);
        min_y = std::min(min_y, c.y);
        max_y = std::max(max_y, c.y);
    }
    const double extent_w = max_x - min_x;
    const double extent_h = max_y - min_y;
    const double cell = std::sqrt(extent_w * extent_h / (double(image_w) * double(image_h)));
    if (!(cell > 0) || !std::isfinite(cell))
        return base::fail("the GeoPDF's map frame has no size");
    const std::uint32_t width = round_clamped(extent_w / cell, 1, kGeoPdfMaxRasterSide);
    const std::uint32_t height = round_clamped(extent_h / cell, 1, kGeoPdfMaxRasterSide);
    const double cx = extent_w / width;
    const double cy = extent_h / height;

    // 16. Resampling. The frame polygon goes into cell coordinates (column and
    // row of cell centres), where inside-ness by the even-odd rule is the same
    // as on the page, and each row is covered from its own crossings.
    std::vector<geom::Coord> polygon_cells;
    polygon_cells.reserve(polygon.size());
    for (const geom::Coord& m : geopdf::transform_points(polygon, t))
        polygon_cells.push_back({(m.x - min_x) / cx - 0.5, (max_y - m.y) / cy - 0.5});
    RowCoverage coverage(std::move(polygon_cells));

    const std::size_t cells = std::size_t(width) * height;
    std::vector<std::vector<float>> bands(4, std::vector<float>(cells, 0.0f));
    const char* pixels = image.const_data();
    const std::size_t stride = static_cast<std::size_t>(image.bytes_per_row());
    const int last_col = image.width() - 1;
    const int last_row = image.height() - 1;
    auto pixel = [&](int col, int row) {
        std::uint32_t word;
        std::memcpy(&word, pixels + std::size_t(row) * stride + std::size_t(col) * 4, 4);
        return word;
    };
    auto channel = [](std::uint32_t word, int c) -> double {
        // 0xAARRGGBB; red, green, blue, alpha in band order.
        static constexpr int kShift[4] = {16, 8, 0, 24};
        return double((word >> kShift[c]) & 0xFFu);
    };
    std::vector<std::uint8_t> inside(width);
    for (std::uint32_t r = 0; r < height; ++r) {
        coverage.fill(double(r), inside);
        const double Y = max_y - (r + 0.5) * cy;
        for (std::uint32_t k = 0; k < width; ++k) {
            if (!inside[k]) continue;
            const double X = min_x + (k + 0.5) * cx;
            const double x = (t.e * (X - t.c) - t.b * (Y - t.f)) / det;
            const double y = (t.a * (Y - t.f) - t.d * (X - t.c)) / det;
            if (!(x >= bx0 && x <= bx1 && y >= by0 && y <= by1)) continue;
            const double fx = std::clamp(x * s - origin_x - 0.5, 0.0, double(last_col));
            const double fy = std::clamp(y * s - origin_y - 0.5, 0.0, double(last_row));
            const int ix = static_cast<int>(fx);
            const int iy = static_cast<int>(fy);
            const int nx = std::min(ix + 1, last_col);
            const int ny = std::min(iy + 1, last_row);
            const double tx = fx - ix;
            const double ty = fy - iy;
            const std::uint32_t p00 = pixel(ix, iy), p10 = pixel(nx, iy), p01 = pixel(ix, ny),
                                p11 = pixel(nx, ny);
            const std::size_t at = std::size_t(r) * width + k;
            for (int c = 0; c < 4; ++c) {
                const double top = channel(p00, c) * (1 - tx) + channel(p10, c) * tx;
                const double bottom = channel(p01, c) * (1 - tx) + channel(p11, c) * tx;
                bands[c][at] = static_cast<float>(std::round(top * (1 - ty) + bottom * ty));
            }
        }
    }

    // 17. The grid.
    GridParts parts;
    parts.name = name;
    parts.width = width;
    parts.height = height;
    parts.bands = std::move(bands);
    parts.georef = GeoTransform{min_x, max_y, cx, -cy};
    parts.crs = system->crs;
    parts.interpretation = BandInterpretation::rgb(true);
    parts.sample_type = "UInt8";
    return RasterGrid::make(std::move(parts));
}

}  // namespace orvella::data
