// Arbitrary bytes read as a whole DXF drawing, with and without a layer
// filter, and listed for their layer names: nothing crashes, every failure is
// one of the reader's own messages, and the layers keep to the read limits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "check.hpp"
#include "data/dxf/drawing.hpp"
#include "data/dxf/dxf.hpp"

namespace od = orvella::data;
namespace dxf = orvella::data::dxf;

namespace {

bool known_error(const od::DataError& e) {
    const std::string& t = e.text();
    if (e.kind() == od::DataError::Kind::UnsupportedFileType)
        return t == "f.dxf: a binary DXF (save it as an ASCII DXF to read it here)";
    return e.kind() == od::DataError::Kind::Message &&
           (t.starts_with("f.dxf: not a DXF drawing") || t == "f.dxf: nothing Orvella draws" ||
            (t.starts_with("f.dxf: nothing Orvella draws (") && t.ends_with(")")) ||
            t == "f.dxf: nothing drawn on layer '0'");
}

void check_read(std::span<const std::uint8_t> bytes, const dxf::DxfOptions& options) {
    auto layers = dxf::DxfReader::read("f.dxf", bytes, options);
    if (!layers) {
        fuzz::check(known_error(layers.error()));
        return;
    }
    fuzz::check(!layers->empty() && layers->size() <= 3);
    std::uint64_t features = 0;
    for (const auto& layer : *layers) {
        const od::Dataset& d = layer.read.dataset;
        fuzz::check(d.feature_count() > 0 && d.fields.size() == 10);
        features += d.feature_count();
        for (const od::Feature& f : d.features()) fuzz::check(f.geometry && f.attrs.size() == 10);
    }
    fuzz::check(features <= dxf::kMaxFeatures);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_read(bytes, {});
    dxf::DxfOptions filtered;
    filtered.layer = "0";
    filtered.paper_space = true;
    check_read(bytes, filtered);
    auto names = dxf::layer_names("f.dxf", bytes);
    if (!names) fuzz::check(known_error(names.error()));
    return 0;
}
