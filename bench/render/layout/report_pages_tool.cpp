// The long report's own side, a whole process timed from outside by
// bench/render/layout/report_pages.sh:
//
//   bench_report_pages_tool OUT.pdf [PAGES]
//       A report content of grouped table rows (per group a heading, the
//       header row, 150 rows and a summary) with enough groups for PAGES
//       (default 5000) A4 pages, planned with report::paginate, then drawn at
//       96 dpi and written into OUT.pdf a page at a time by report::write_pdf.
//
// Output: one line of key=value words: the pages, rows and blocks, the
// milliseconds of the planning and of the drawing and writing, the PDF's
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
#include <variant>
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

// A report of groups of 150 table rows: per group a heading, the header row,
// the rows and a summary; the table is repeated over as many groups as fill
// `groups`.
orvella::render::report::ReportContent report_content(std::size_t groups) {
    namespace rp = orvella::render::report;
    rp::ReportContent content;
    content.title = "Survey points by class";
    content.blocks.push_back({rp::ReportBlock::Title{"Survey points by class"}});
    std::uint64_t id = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        char cls[16];
        std::snprintf(cls, sizeof cls, "cls_%03zu", g % 300);
        content.blocks.push_back({rp::ReportBlock::Heading{std::string("Class ") + cls, 0}});
        content.blocks.push_back(
            {rp::ReportBlock::HeaderRow{{"Id", "Name", "Class", "Value", "Notes"}}});
        double total = 0.0;
        for (int r = 0; r < 150; ++r, ++id) {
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
        content.blocks.push_back({rp::ReportBlock::Summary{{"150 points", sum}}});
    }
    return content;
}

int report(const std::string& out, std::size_t wanted) {
    namespace rp = orvella::render::report;
    if (wanted == 0 || wanted > rp::kMaxReportPages) {
        std::fprintf(stderr, "the page count must be 1 to %zu\n", rp::kMaxReportPages);
        return 2;
    }
    // Groups for the wanted pages: a small plan gives the pages a group
    // takes, then groups are added until the plan reaches the count.
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t probe = 40;
    const double per_group =
        static_cast<double>(rp::paginate(report_content(probe)).size()) / probe;
    std::size_t groups = std::max<std::size_t>(1, static_cast<std::size_t>(wanted / per_group));
    rp::ReportContent content = report_content(groups);
    std::vector<rp::ReportPage> pages = rp::paginate(content);
    while (pages.size() < wanted) {
        groups +=
            std::max<std::size_t>(1, static_cast<std::size_t>((wanted - pages.size()) / per_group));
        content = report_content(groups);
        pages = rp::paginate(content);
    }
    const double plan_ms = ms_since(t0);
    const long plan_peak = peak_kib();
    std::size_t rows = 0;
    for (const auto& b : content.blocks)
        rows += std::holds_alternative<rp::ReportBlock::Row>(b.value);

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
        "pages=%zu rows=%zu blocks=%zu plan_ms=%.1f write_ms=%.1f pdf_bytes=%llu "
        "plan_peak_kib=%ld peak_kib=%ld\n",
        pages.size(), rows, content.blocks.size(), plan_ms, write_ms,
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
