// Opening GeoJSON files in place, walked from disk through a tiny buffer:
// whatever the bytes, nothing crashes; the outcome does not depend on the
// buffer's size; a failure is a plain "GeoJSON: " message or the not-a-
// collection signal, never an input/output error; a file that opens gives
// the features, boxes, fields and answers the whole-text walk gives; and
// reading every feature as a JSON value gives the same as the quick way.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "base/text.hpp"
#include "data/geojson/geojson.hpp"
#include "memfile.hpp"

namespace od = orvella::data;
using od::geojson::GeoJsonSource;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// NaN counts as equal to NaN here. With plain == a box holding NaN bounds would differ from an
// identical one, and the comparison of two walks would abort on input they agree about.
bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

bool same_box(const GeoJsonSource::FeatureBox& a, const GeoJsonSource::FeatureBox& b) {
    return same_float(a.min_x, b.min_x) && same_float(a.min_y, b.min_y) &&
           same_float(a.max_x, b.max_x) && same_float(a.max_y, b.max_y);
}

// Reads up to `max` features with no extent. An error aborts, so this is only for sources that
// opened: once a file has opened, reading it back must succeed.
od::FeatureQueryResult answer(const GeoJsonSource& s, std::uint64_t max) {
    auto r = s.read_chunk({std::nullopt, max});
    check(std::holds_alternative<od::FeatureQueryResult>(r));
    return std::get<od::FeatureQueryResult>(std::move(r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = fuzz::MemFile::make(data, size);
    // Without a backing file there is no path to open, so the input is passed over and not counted
    // as a failure.
    if (!file) return 0;
    const std::string path = file->path();
    // Gives 16 to 44 bytes, varying with the input's length: 100 bytes give 100 % 29 = 13, so a
    // buffer of 29. Tokens and features then straddle refills at many different places.
    const std::size_t tiny = 16 + size % 29;
    // These two opens differ only in buffer size, so a difference between them comes from how the
    // walk handles refills.
    auto disk = GeoJsonSource::open(path, "fuzz", 0, tiny);
    auto disk_big = GeoJsonSource::open(path, "fuzz", 0, 4096);
    auto whole = GeoJsonSource::open(path, "fuzz");
    auto checked =
        GeoJsonSource::open(path, "fuzz", GeoJsonSource::kWholeReadLimit,
                            od::geojson::kWalkBufferSize, GeoJsonSource::Reading::Checked);
    // The quick and checked readings must fail alike, down to the message text, or both succeed.
    // The later std::get on `checked` relies on this.
    if (const auto* e = std::get_if<od::DataError>(&whole)) {
        const auto* c = std::get_if<od::DataError>(&checked);
        check(c && c->kind() == e->kind() && c->text() == e->text());
    } else {
        check(std::holds_alternative<GeoJsonSource>(checked));
    }
    const bool utf8 = orvella::base::text::is_valid_utf8(text);

    // A disk failure must be the same for both buffer sizes. The whole-text open is held to it
    // only for UnsupportedFileType on valid UTF-8; a Message failure is not compared with it.
    if (const auto* e = std::get_if<od::DataError>(&disk)) {
        check(e->kind() == od::DataError::Kind::Message ||
              e->kind() == od::DataError::Kind::UnsupportedFileType);
        if (e->kind() == od::DataError::Kind::Message) check(e->text().rfind("GeoJSON: ", 0) == 0);
        const auto* big = std::get_if<od::DataError>(&disk_big);
        check(big && big->kind() == e->kind() && big->text() == e->text());
        if (e->kind() == od::DataError::Kind::UnsupportedFileType && utf8) {
            const auto* w = std::get_if<od::DataError>(&whole);
            check(w && w->kind() == od::DataError::Kind::UnsupportedFileType);
        }
        return 0;
    }
    // Read from disk, the document was valid JSON throughout, so UTF-8.
    check(utf8);
    const auto& d = std::get<GeoJsonSource>(disk);
    check(std::holds_alternative<GeoJsonSource>(disk_big) &&
          std::holds_alternative<GeoJsonSource>(whole));
    const auto& b = std::get<GeoJsonSource>(disk_big);
    const auto& w = std::get<GeoJsonSource>(whole);
    check(d.info().feature_count == w.info().feature_count && d.info().fields == w.info().fields &&
          d.info().warnings == w.info().warnings && d.info().extent == w.info().extent &&
          d.info().geometry_type == w.info().geometry_type);
    // Equal counts are settled first because the loop below uses one index for the ranges of all
    // four sources.
    check(d.ranges().size() == w.ranges().size() && b.ranges().size() == w.ranges().size());
    const auto& c = std::get<GeoJsonSource>(checked);
    check(c.info().feature_count == w.info().feature_count && c.info().fields == w.info().fields &&
          c.info().warnings == w.info().warnings && c.info().extent == w.info().extent &&
          c.info().geometry_type == w.info().geometry_type &&
          c.ranges().size() == w.ranges().size());
    for (std::size_t i = 0; i < d.ranges().size(); ++i) {
        const auto dr = d.ranges()[i];
        check(c.ranges()[i].offset == w.ranges()[i].offset &&
              c.ranges()[i].length == w.ranges()[i].length && same_box(c.boxes()[i], w.boxes()[i]));
        const auto wr = w.ranges()[i];
        check(dr.offset == b.ranges()[i].offset && dr.length == b.ranges()[i].length);
        // Both ranges end on the same byte, but the disk one may start earlier, on separators
        // before the feature. If the feature starts at 120 after a comma, a newline and a space,
        // the disk range may start at 117 and be 3 bytes longer. The order check must come before
        // the substr, whose length is the difference of the two offsets.
        check(dr.offset + dr.length == wr.offset + wr.length && dr.offset <= wr.offset);
        check(text.substr(dr.offset, wr.offset - dr.offset).find_first_not_of(" \t\r\n,") ==
              std::string_view::npos);
        check(same_box(d.boxes()[i], w.boxes()[i]) && same_box(b.boxes()[i], w.boxes()[i]));
    }
    // The second pass cuts the read short: 5 ranges give a limit of 2, while 2 or fewer give 0.
    // The sources must then agree on the totals and the `complete` flag of a partial answer too.
    for (std::uint64_t max :
         {std::uint64_t{1000}, std::uint64_t{d.ranges().size() > 2 ? 2u : 0u}}) {
        const auto da = answer(d, max);
        const auto wa = answer(w, max);
        const auto ca = answer(c, max);
        check(ca.features == wa.features && ca.estimated_total == wa.estimated_total &&
              ca.unreadable == wa.unreadable && ca.complete == wa.complete);
        check(da.features == wa.features && da.estimated_total == wa.estimated_total &&
              da.unreadable == wa.unreadable && da.complete == wa.complete);
    }
    return 0;
}
