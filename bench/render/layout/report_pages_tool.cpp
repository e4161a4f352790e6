// The long report's own side, a whole process timed from outside by
// bench/render/layout/report_pages.sh:
//
//   bench_report_pages_tool OUT.pdf [PAGES]
//       A report content of grouped table rows (per group a heading, the
//       header row, 150 rows and a summary) with the fewest rows that fill
//       PAGES (default 5000) A4 pages, planned with report::paginate, then
//       drawn at 96 dpi and written into OUT.pdf a page at a time by
//       report::write_pdf.
//
// Output: one line of key=value words: the pages, rows and blocks, the
// milliseconds of the search for the row count, of planning the content
// and of the drawing and writing, the PDF's
// bytes and the peak resident memory (VmHWM) after planning and at the end.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.hpp"
#include "process_memory.hpp"
#include "render/layout/pdf/pdf.hpp"
#include "render/layout/report/report.hpp"

namespace {

using orvella::bench::peak_kib;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A report of `rows` table rows in groups of 150 (the last one may be
// shorter): per group a heading, the header row, the rows and a summary.
orvella::render::report::ReportContent report_content(std::size_t rows) {
    namespace rp = orvella::render::report;
    constexpr std::size_t kGroupRows = 150;
    rp::ReportContent content;
    content.title = "Survey points by class";
    content.blocks.push_back({rp::ReportBlock::Title{"Survey points by class"}});
    std::uint64_t id = 0;
    for (std::size_t g = 0; id < rows; ++g) {
        char cls[16];
        std::snprintf(cls, sizeof cls, "cls_%03zu", g % 300);
        content.blocks.push_back({rp::ReportBlock::Heading{std::string("Class ") + cls, 0}});
        content.blocks.push_back(
            {rp::ReportBlock::HeaderRow{{"Id", "Name", "Class", "Value", "Notes"}}});
        double total = 0.0;
        std::size_t in_group = 0;
        for (; in_group < kGroupRows && id < rows; ++in_group, ++id) {
            const double value = static_cast<double>((id * 7919) % 100000) / 100.0;
            total += value;
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", value);
            content.blocks.push_back(
                {rp::ReportBlock::Row{{std::to_string(id), "point " + std::to_string(id), cls, text,
                                       id % 3 ? "field marker" : "gauge by the weir"}}});
        }
        char sum[64];
        std::snprintf(sum, sizeof sum, "Total value: %.2f", total);
        content.blocks.push_back(
            {rp::ReportBlock::Summary{{std::to_string(in_group) + " points", sum}}});
    }
    return content;
}

std::size_t planned_pages(std::size_t rows) {
    return orvella::render::report::paginate(report_content(rows)).size();
}

int report(const std::string& out, std::size_t wanted) {
    namespace rp = orvella::render::report;
    if (wanted == 0 || wanted > rp::kMaxReportPages) {
        std::fprintf(stderr, "the page count must be 1 to %zu\n", rp::kMaxReportPages);
        return 2;
    }
    // The fewest rows that fill the wanted pages: a small plan gives the
    // rows a page holds, then a binary search between bounds around that
    // estimate (a row more adds a page at most).
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t probe = 6000;
    const double per_page = static_cast<double>(probe) / static_cast<double>(planned_pages(probe));
    const auto estimate = static_cast<std::size_t>(per_page * static_cast<double>(wanted));
    std::size_t lo = estimate / 2, hi = estimate + 1000;
    while (hi <= 100'000'000 && planned_pages(hi) < wanted) hi *= 2;
    if (lo > 0 && planned_pages(lo) >= wanted) lo = 0;
    while (hi - lo > 1) {  // planned_pages(lo) < wanted <= planned_pages(hi)
        const std::size_t mid = lo + (hi - lo) / 2;
        (planned_pages(mid) >= wanted ? hi : lo) = mid;
    }
    const double search_ms = ms_since(t0);
    const std::size_t rows = hi;
    const auto t_plan = std::chrono::steady_clock::now();
    rp::ReportContent content = report_content(rows);
    std::vector<rp::ReportPage> pages = rp::paginate(content);
    const double plan_ms = ms_since(t_plan);
    if (pages.size() != wanted) {
        std::fprintf(stderr, "%zu rows plan %zu pages, not %zu\n", rows, pages.size(), wanted);
        return 1;
    }
    const long plan_peak = peak_kib();

    const auto t1 = std::chrono::steady_clock::now();
    auto file = orvella::base::AtomicWriter::open(out);
    if (!file) {
        std::fprintf(stderr, "%s\n", file.error().message.c_str());
        return 1;
    }
    std::uint64_t pdf_bytes = 0;
    const orvella::render::pdf::PdfSink sink = [&](std::span<const std::uint8_t> bytes) {
        pdf_bytes += bytes.size();
        return static_cast<bool>(file->append(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    };
    auto written = rp::write_pdf(content, pages, 96.0, {}, {}, sink);
    if (!written) {
        const bool drawn = written.error().kind != rp::ReportPdfFailure::Kind::PageNotDrawn;
        std::fprintf(stderr, "page %zu of the report could not be %s\n", written.error().page + 1,
                     drawn ? "written" : "drawn");
        return 1;
    }
    if (auto done = file->commit(); !done) {
        std::fprintf(stderr, "%s\n", done.error().message.c_str());
        return 1;
    }
    const double write_ms = ms_since(t1);
    std::printf(
        "pages=%zu rows=%zu blocks=%zu search_ms=%.1f plan_ms=%.1f write_ms=%.1f pdf_bytes=%llu "
        "plan_peak_kib=%ld peak_kib=%ld\n",
        pages.size(), rows, content.blocks.size(), search_ms, plan_ms, write_ms,
        static_cast<unsigned long long>(pdf_bytes), plan_peak, peak_kib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 1 || a.size() == 2)
        return report(a[0], a.size() == 2 ? std::strtoull(a[1].c_str(), nullptr, 10) : 5000);
    std::fprintf(stderr, "usage: bench_report_pages_tool OUT.pdf [PAGES]\n");
    return 2;
}
