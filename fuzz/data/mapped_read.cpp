// Reading GeoJSON and delimited text files through page-releasing buffers:
// whatever the bytes, the file readers give what the text readers give for the same bytes
// once they are known to be UTF-8, and refuse them as not UTF-8 otherwise. The
// pages are given back a page at a time, so that inputs of a few kilobytes
// already read on over text given back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "base/text.hpp"
#include "data/csv/csv.hpp"
#include "data/geojson/geojson.hpp"
#include "memfile.hpp"

namespace od = orvella::data;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

template <class Mapped, class Whole>
void same(const Mapped& mapped, const Whole& whole, bool utf8) {
    if (!utf8) {
        const auto* e = std::get_if<od::DataError>(&mapped);
        check(e && e->kind() == od::DataError::Kind::Io);
        return;
    }
    if (!whole) {
        const auto* e = std::get_if<od::DataError>(&mapped);
        check(e && e->kind() == od::DataError::Kind::Message && e->text() == whole.error());
        return;
    }
    const auto* r = std::get_if<od::TableRead>(&mapped);
    check(r && r->dataset.fields == whole->dataset.fields &&
          r->dataset.features() == whole->dataset.features() && r->warnings == whole->warnings &&
          r->skipped == whole->skipped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = fuzz::MemFile::make(data, size);
    if (!file) return 0;
    const std::string path = file->path();
    const bool utf8 = orvella::base::text::is_valid_utf8(text);
    const std::size_t step = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    same(od::geojson::read_file(path, "fuzz", step), od::geojson::read(text, "fuzz"), utf8);
    // NaN cells compare unequal to themselves, so the table is compared only
    // when it holds none.
    const bool nan = text.find_first_of("nN") != std::string_view::npos;
    if (!nan)
        same(od::csv::read_file(path, "fuzz", {}, step), od::csv::read_table(text, "fuzz", {}),
             utf8);
    return 0;
}
