// Hostile control points for the fits. The first byte picks the kind (its
// value modulo six); then each point is a flag byte and four coordinates:
// bit 0 switches the point on; with bit 1 the coordinates are four raw
// doubles (NaN, infinities and huge values included), else four 16-bit
// integers (column, row in pixels, x and y in hundredths), so that most
// fits get past the degenerate cases. At most 40 points are read. The
// report with leave-one-out on is checked: nothing crashes, a message is
// short, printable UTF-8, there is one residual and one leave-one-out record
// per point, every valid figure is finite, and the RMS is given exactly when
// every switched-on point could be left out.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "analysis/georef/transform.hpp"
#include "base/text.hpp"

namespace georef = orvella::analysis::georef;

namespace {

constexpr std::size_t kMostPoints = 40;
constexpr std::size_t kLongestMessage = 200;

void check_message(const std::string& text) {
    if (text.empty() || text.size() > kLongestMessage || !orvella::base::text::is_valid_utf8(text))
        __builtin_trap();
}

std::vector<georef::ControlPoint> points_of(std::span<const std::uint8_t> bytes) {
    std::vector<georef::ControlPoint> out;
    std::size_t at = 0;
    while (at < bytes.size() && out.size() < kMostPoints) {
        const std::uint8_t flags = bytes[at++];
        georef::ControlPoint p;
        p.on = flags & 1;
        double v[4] = {};
        if (flags & 2) {
            if (bytes.size() - at < sizeof v) break;
            std::memcpy(v, bytes.data() + at, sizeof v);
            at += sizeof v;
        } else {
            std::int16_t w[4] = {};
            if (bytes.size() - at < sizeof w) break;
            std::memcpy(w, bytes.data() + at, sizeof w);
            at += sizeof w;
            v[0] = w[0];
            v[1] = w[1];
            v[2] = w[2] * 0.01;
            v[3] = w[3] * 0.01;
        }
        p.column = v[0];
        p.row = v[1];
        p.x = v[2];
        p.y = v[3];
        out.push_back(p);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const georef::TransformKind kind{static_cast<georef::TransformKind::Kind>(bytes[0] % 6)};
    const std::vector<georef::ControlPoint> points = points_of({bytes + 1, size - 1});
    const auto report = georef::leave_one_out(kind, points, true);
    if (!report) {
        check_message(report.error());
        if (georef::fit_transform(kind, points)) __builtin_trap();
        return 0;
    }
    if (report->residuals.size() != points.size()) __builtin_trap();
    if (report->minimum != kind.min_points() || report->points_on < report->minimum)
        __builtin_trap();
    for (const georef::PointResidual& r : report->residuals) {
        if (r.valid && !(std::isfinite(r.column_error) && std::isfinite(r.row_error) &&
                         std::isfinite(r.x_error) && std::isfinite(r.y_error)))
            __builtin_trap();
    }
    for (const double v : {report->rms.pixels, report->rms.map, report->standard_error.pixels,
                           report->standard_error.map}) {
        if (!(v >= 0.0)) __builtin_trap();
    }
    if (report->leave_one_out_message) check_message(*report->leave_one_out_message);
    if (report->leave_one_out_rms.has_value() == report->leave_one_out_message.has_value())
        __builtin_trap();
    if (report->leave_one_out_rms && !report->leave_one_out) __builtin_trap();
    if (report->leave_one_out) {
        const auto& records = *report->leave_one_out;
        if (records.size() != points.size()) __builtin_trap();
        bool every_on_point = true;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (!points[i].on && records[i].valid) __builtin_trap();
            if (records[i].valid &&
                !(std::isfinite(records[i].pixel_error) && std::isfinite(records[i].map_error)))
                __builtin_trap();
            if (points[i].on && !records[i].valid) every_on_point = false;
        }
        if (every_on_point != report->leave_one_out_rms.has_value()) __builtin_trap();
    }
    // Both directions of the fit map the image's corner or say they cannot.
    for (const georef::Transform* t : {&report->transform.forward, &report->transform.inverse}) {
        const auto mapped = t->apply(0.0, 0.0);
        if (mapped && !(std::isfinite(mapped->first) && std::isfinite(mapped->second)))
            __builtin_trap();
    }
    return 0;
}
