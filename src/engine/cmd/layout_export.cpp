// Layout pages as PNG, SVG or PDF files. A PDF of a layout with a map
// series holds one page per series page: the layout is turned to each page
// in turn, drawn, and put back as it was once the pages are done, however
// they end.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cores.hpp"
#include "base/text.hpp"
#include "engine/cmd/export.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "render/layout/page.hpp"
#include "render/layout/pdf/pdf.hpp"
#include "render/layout/svg/svg.hpp"

namespace orvella::engine::layout {

namespace {

namespace rl = render::layout;

constexpr std::string_view kWrongKind = "export to a .png, .pdf or .svg file";
constexpr std::string_view kTooLarge = "the page is too large to draw";
constexpr std::string_view kSvgNotDrawn =
    "could not draw the page; check its map sources and export size";
constexpr std::string_view kPngEncoder = "the PNG encoder could not write the image";
constexpr double kDefaultDpi = 150.0;
constexpr double kDpiMin = 36.0;
constexpr double kDpiMax = 600.0;

enum class ExportKind : std::uint8_t { Png, Pdf, Svg };

std::optional<ExportKind> export_kind(std::string_view path) {
    if (path.size() < 4) return std::nullopt;
    const std::string tail = base::text::ascii_lowercase(path.substr(path.size() - 4));
    if (tail == ".png") return ExportKind::Png;
    if (tail == ".pdf") return ExportKind::Pdf;
    if (tail == ".svg") return ExportKind::Svg;
    return std::nullopt;
}

// Why a page could not be drawn, in the export's words; `too_large` for a
// page that is too large (or a picture that can't be made).
std::string failure_text(const rl::PageFailure& failure, std::string_view too_large) {
    const std::string layer = "layer '" + base::text::quoted_prefix(failure.layer) + "'";
    switch (failure.kind) {
        case rl::PageFailure::Kind::LayerUnreadable:
            return "could not draw the page: " + layer + " can't be read: " + failure.error;
        case rl::PageFailure::Kind::LayerPending:
            return "could not draw the page: " + layer + " could not be drawn";
        case rl::PageFailure::Kind::TooLarge:
            break;
    }
    return std::string(too_large);
}

rl::PageInfo page_info(const ExportPage& page) {
    return rl::PageInfo{page.name, page.number, page.count};
}

// Puts the layout kept before the first page was turned back at its index
// when it goes, whether the pages succeeded, failed or threw.
class KeptLayout {
  public:
    KeptLayout(Session& s, std::size_t index)
        : s_(s), index_(index), kept_(s.project.layouts.at(index)) {}
    ~KeptLayout() {
        if (index_ < s_.project.layouts.size()) s_.project.layouts[index_] = std::move(kept_);
    }
    KeptLayout(const KeptLayout&) = delete;
    KeptLayout& operator=(const KeptLayout&) = delete;

  private:
    Session& s_;
    std::size_t index_;
    map::Layout kept_;
};

// One page of the layout as it stands, at the export's pixel size.
base::Result<render::Pixmap> draw_export_page(Session& s, std::size_t layout, double dpi,
                                              const ExportPage& page) {
    const map::Layout& l = s.project.layouts[layout];
    const rl::PagePixels px = rl::page_pixel_scale(l.width, l.height, dpi);
    if (px.width == 0 || px.height == 0) return base::fail(std::string(kTooLarge));
    auto drawn = rl::draw_page(l, std::span<map::Map>(s.project.maps), page_info(page),
                               px.px_per_mm, rl::PageClip{px.width, px.height, 0, 0}, std::nullopt);
    if (!drawn) return base::fail(failure_text(drawn.error(), kTooLarge));
    return std::move(*drawn);
}

std::string budget_text(std::uint64_t page_from_one) {
    return "the PDF passed 1024 MB at page " + std::to_string(page_from_one) +
           "; export at a lower dpi, or fewer pages";
}

// The PDF's pages in page order, each picture compressed on a thread of its
// own while the next pages are drawn (compressing a page takes longer than
// drawing it), at most `lanes` at once; with no lanes on the calling thread.
// The compressed pictures are counted against the document's budget as
// they are added.
class PdfPages {
  public:
    PdfPages(render::pdf::PdfWriter& writer, std::size_t lanes) : writer_(writer), lanes_(lanes) {}
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;
    // Pictures still being compressed are waited for (their futures' ends).
    ~PdfPages() = default;

    base::Result<void> add(render::Pixmap picture, double width_mm, double height_mm) {
        if (lanes_ == 0) return put(render::pdf::page_image(picture, width_mm, height_mm));
        if (pending_.size() >= lanes_) {
            if (auto put_oldest = take_oldest(); !put_oldest) return put_oldest;
        }
        pending_.push_back(
            std::async(std::launch::async, [picture = std::move(picture), width_mm, height_mm] {
                return render::pdf::page_image(picture, width_mm, height_mm);
            }));
        return {};
    }

    base::Result<void> finish() {
        while (!pending_.empty()) {
            if (auto put_oldest = take_oldest(); !put_oldest) return put_oldest;
        }
        return {};
    }

  private:
    base::Result<void> take_oldest() {
        // An exception thrown while compressing comes out of get() here.
        render::pdf::PdfPageImage image = pending_.front().get();
        pending_.pop_front();
        return put(std::move(image));
    }

    base::Result<void> put(render::pdf::PdfPageImage image) {
        ++added_;
        pictures_ += image.data.size();
        if (pictures_ > kExportPdfBudget) return base::fail(budget_text(added_));
        writer_.add_page(image);
        return {};
    }

    render::pdf::PdfWriter& writer_;
    std::size_t lanes_ = 0;
    std::deque<std::future<render::pdf::PdfPageImage>> pending_;
    std::uint64_t added_ = 0;
    std::uint64_t pictures_ = 0;  // compressed page picture bytes so far
};

// How many page pictures are compressed beside the drawing: one per spare
// core, as many as fit in 256 MiB of pictures; none with one core or for
// pages whose picture alone passes half of that.
std::size_t compress_lanes(const map::Layout& layout, double dpi, std::size_t pages) {
    constexpr std::uint64_t kPictureMemory = std::uint64_t{256} << 20;
    const unsigned cores = base::usable_cores();
    if (cores < 2 || pages < 2) return 0;
    const rl::PagePixels px = rl::page_pixel_scale(layout.width, layout.height, dpi);
    const std::uint64_t bytes = std::uint64_t{px.width} * px.height * 4;
    if (bytes == 0 || 2 * bytes > kPictureMemory) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(cores - 1, kPictureMemory / bytes));
}

}  // namespace

ExportPage current_page(const Session& s, std::size_t layout) {
    ExportPage out;
    if (layout >= s.project.layouts.size() || !s.project.layouts[layout].series) return out;
    const std::uint64_t page = s.project.layouts[layout].series->page;
    out.page = page;
    // Past the highest count a page number saturates rather than wrapping.
    out.number = page == UINT64_MAX ? page : page + 1;
    const auto found = series_layer(s, layout);
    if (!found) return out;
    out.count = found->pages;
    if (page < found->pages) out.name = page_name(*found->layer, found->name_field, page);
    return out;
}

ExportPlan export_plan(const Session& s, std::size_t layout, bool pdf, bool all_pages) {
    ExportPlan plan;
    const auto found = pdf && all_pages ? series_layer(s, layout) : std::nullopt;
    if (!found) {
        plan.pages.push_back(current_page(s, layout));
        return plan;
    }
    plan.series_pages = found->pages;
    const std::uint64_t n = std::min(found->pages, kExportPageLimit);
    if (n == 1) {
        // One page is drawn as the layout stands, with its current label.
        plan.pages.push_back(current_page(s, layout));
        return plan;
    }
    plan.pages.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t p = 0; p < n; ++p) {
        plan.pages.push_back(
            ExportPage{p, page_name(*found->layer, found->name_field, p), p + 1, found->pages});
    }
    plan.turn = plan.pages.size() > 1;
    return plan;
}

base::Result<std::vector<std::uint8_t>> export_pages(Session& s, std::size_t layout, bool pdf,
                                                     double dpi, bool all_pages) {
    if (layout >= s.project.layouts.size()) return base::fail("open a layout first");
    const ExportPlan plan = export_plan(s, layout, pdf, all_pages);
    if (plan.turn && plan.series_pages > kExportPageLimit) {
        s.message("The map series has " + std::to_string(plan.series_pages) +
                      " pages; the PDF holds the first " + std::to_string(kExportPageLimit),
                  MessageLevel::Info);
    }

    std::vector<std::uint8_t> pdf_bytes;
    std::optional<render::pdf::PdfWriter> writer;
    std::optional<PdfPages> pages;
    if (pdf) {
        const map::Layout& l = s.project.layouts[layout];
        writer.emplace(plan.pages.size(), l.name,
                       [&pdf_bytes](std::span<const std::uint8_t> bytes) {
                           pdf_bytes.insert(pdf_bytes.end(), bytes.begin(), bytes.end());
                           return true;
                       });
        pages.emplace(*writer, compress_lanes(l, dpi, plan.pages.size()));
    }
    std::optional<std::vector<std::uint8_t>> png;

    {
        std::optional<KeptLayout> kept;
        if (plan.turn) kept.emplace(s, layout);
        for (const ExportPage& page : plan.pages) {
            if (plan.turn) {
                const nlohmann::json turn{{"layout", layout}, {"page", page.page}};
                if (auto turned = run_series_page(s, turn); !turned)
                    return base::fail(std::move(turned.error()));
            }
            auto picture = draw_export_page(s, layout, dpi, page);
            if (!picture) return base::fail(std::move(picture.error()));
            if (pdf) {
                const map::Layout& l = s.project.layouts[layout];
                if (auto added = pages->add(std::move(*picture), l.width, l.height); !added)
                    return base::fail(std::move(added.error()));
            } else {
                std::vector<std::uint8_t> encoded = picture->encode_png();
                if (encoded.empty()) return base::fail(std::string(kPngEncoder));
                png = std::move(encoded);
            }
        }
        if (pdf) {
            if (auto done = pages->finish(); !done) return base::fail(std::move(done.error()));
        }
    }

    if (pdf) {
        if (!writer->finish()) return base::fail("nothing to draw");
        return pdf_bytes;
    }
    if (!png) return base::fail("nothing to draw");
    return std::move(*png);
}

CommandResult run_export(Session& s, const nlohmann::json& params) {
    const auto path_text = params::get_str(params, "path");
    if (!path_text) return base::fail("path is required");
    const std::string path(*path_text);
    const auto layout = s.layout_param(params);
    if (!layout) return base::fail(std::move(layout.error()));
    const auto kind = export_kind(path);
    if (!kind) return base::fail(std::string(kWrongKind));
    const double dpi =
        std::clamp(params::get_f64(params, "dpi").value_or(kDefaultDpi), kDpiMin, kDpiMax);

    if (*kind == ExportKind::Svg) {
        const ExportPage page = current_page(s, *layout);
        auto svg = render::write_svg(s.project.layouts[*layout],
                                     std::span<map::Map>(s.project.maps), dpi, page_info(page));
        if (!svg) return base::fail(failure_text(svg.error(), kSvgNotDrawn));
        return cmd::write_exported(s, path, *svg);
    }

    const bool all_pages = params::get_bool(params, "allPages").value_or(true);
    auto bytes = export_pages(s, *layout, *kind == ExportKind::Pdf, dpi, all_pages);
    if (!bytes) return base::fail(std::move(bytes.error()));
    return cmd::write_exported(
        s, path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace orvella::engine::layout
