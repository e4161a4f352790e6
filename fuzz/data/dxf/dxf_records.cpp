// Arbitrary bytes read as a DXF group-code stream, record by record: every
// record's pairs read as a HATCH boundary and every value cleaned as a text.
// Nothing crashes, the stream's warning is its own sentence, the streaming
// reader and the whole-text read agree, and boundaries keep to their limits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "check.hpp"
#include "data/dxf/drawing.hpp"

namespace dxf = orvella::data::dxf;
namespace bt = orvella::base::text;

namespace {

void check_clean(std::string_view value) {
    const std::string out = dxf::clean_text(value);
    fuzz::check(bt::is_valid_utf8(out));
    fuzz::check(bt::trim(out).size() == out.size());
    fuzz::check(out.find("  ") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const dxf::DecodedText decoded(std::span<const std::uint8_t>(data, size));
    const std::string_view text = decoded.text();
    fuzz::check(bt::is_valid_utf8(text));

    dxf::RecordReader reader(text);
    dxf::DxfRecord record;
    std::size_t records = 0;
    std::size_t pairs = 0;
    while (reader.next(record)) {
        ++records;
        pairs += record.pairs.size();
        fuzz::check(record.kind != "EOF" && bt::trim(record.kind).size() == record.kind.size());
        check_clean(record.kind);
        for (const dxf::DxfPair& pair : record.pairs) {
            fuzz::check(pair.code != 0 && !pair.value.ends_with('\r') &&
                        pair.value.find('\n') == std::string_view::npos);
            (void)dxf::parse_number(pair.value);
            check_clean(pair.value);
        }
        if (const auto rings = dxf::hatch_rings(record.pairs)) {
            fuzz::check(!rings->empty() && rings->size() <= 1000000);
            for (const auto& ring : *rings) fuzz::check(ring.size() >= 3 && ring.size() <= 1000000);
        }
    }
    fuzz::check(!reader.next(record));
    if (const auto& w = reader.warning()) {
        fuzz::check(w->starts_with("line ") &&
                    w->ends_with("' isn't a DXF group code: the drawing is read up to it") &&
                    bt::is_valid_utf8(*w));
    }

    const dxf::RecordStream stream = dxf::read_records(text);
    fuzz::check(stream.records.size() == records && stream.warning == reader.warning());
    std::size_t stream_pairs = 0;
    for (const dxf::DxfRecord& r : stream.records) stream_pairs += r.pairs.size();
    fuzz::check(stream_pairs == pairs);
    return 0;
}
