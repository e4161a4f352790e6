// Whole LAS/LAZ files read from bytes: whatever the bytes, the read ends with
// a dataset or one of the reader's errors, never a crash, a hang or an
// allocation beyond what the bytes can hold; a dataset keeps to the point
// limit, with ids rising from 0 and a value for every field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <variant>

#include "data/las/las.hpp"

namespace od = orvella::data;
namespace las = orvella::data::las;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)las::parse_header(bytes);
    auto read = las::read_bytes(bytes, "f", std::nullopt);
    if (const auto* e = std::get_if<od::DataError>(&read)) {
        const auto kind = e->kind();
        check(kind == od::DataError::Kind::Message ||
              kind == od::DataError::Kind::UnsupportedFileType || kind == od::DataError::Kind::Io);
        return 0;
    }
    const auto& r = std::get<las::LasRead>(read);
    const auto& features = r.dataset.features();
    check(features.size() <= las::kMaxPoints);
    std::optional<std::uint64_t> last;
    for (const auto& f : features) {
        check(!last || f.id > *last);
        last = f.id;
        check(f.attrs.size() == r.dataset.fields.size());
        check(f.geometry.has_value());
    }
    for (const auto& w : r.warnings) check(w.rfind("f: ", 0) == 0);
    las::LidarSource src(std::get<las::LasRead>(std::move(read)));
    auto q = src.query({std::nullopt, 100});
    check(std::get<od::FeatureQueryResult>(q).features.size() <= 100);
    return 0;
}
