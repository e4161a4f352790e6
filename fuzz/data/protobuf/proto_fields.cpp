// Arbitrary bytes walked as a protobuf message by both faces of the wire
// reader: fields stay inside the message, the cursor only moves forward, and
// where the pointer-pair reader reads a key and passes its field over, the
// walk reads the same field.
#include <cstddef>
#include <cstdint>
#include <span>

#include "check.hpp"
#include "data/protobuf/wire.hpp"

namespace pb = orvella::data::protobuf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    pb::ProtoCursor cursor(bytes);
    pb::Reader reader(bytes);
    bool reader_ok = true;
    for (;;) {
        const std::size_t before = cursor.position;
        auto f = pb::next_field(cursor);
        if (!f || !*f) break;
        fuzz::check(cursor.position > before && cursor.position <= size);
        const pb::ProtoField& field = **f;
        if (field.value.kind == pb::ProtoValue::Kind::Bytes) {
            fuzz::check(field.value.bytes.data() >= data &&
                        field.value.bytes.data() + field.value.bytes.size() <= data + size);
            auto list = pb::packed_varints(field.value.bytes);
            if (list) {
                fuzz::check(list->size() <= field.value.bytes.size());
                fuzz::check(pb::delta_decode(*list).size() == list->size());
            }
        }
        if (reader_ok) {
            std::uint32_t number = 0;
            std::uint8_t type = 0;
            reader_ok = reader.key(number, type) && reader.skip(type);
            if (reader_ok)
                fuzz::check(number == field.number && reader.at == data + cursor.position);
        }
    }
    return 0;
}
