/*
 * Reads protobuf messages one field at a time and unpacks packed lists of varints, optionally as
 * running sums of zigzag deltas. A caller repeats next_field on one cursor until it yields an
 * empty optional, then hands the bytes of a packed field to the list functions. The `_into` forms
 * refill a vector the caller keeps, so its capacity can serve block after block; the other forms
 * wrap them and return a new vector.
 */
#include "data/protobuf/wire.hpp"

#include <string>

namespace orvella::data::protobuf {

namespace {

DataError unreadable(std::string_view piece) {
    std::string text(kUnreadable);
    text += piece;
    return DataError::message(std::move(text));
}

}  // namespace

base::Outcome<std::optional<ProtoField>, DataError> next_field(ProtoCursor& cursor) {
    const std::size_t size = cursor.bytes.size();
    // The end of the message is a success holding no field, distinct from the errors below.
    if (cursor.position >= size) return std::optional<ProtoField>();
    const std::uint8_t* const begin = cursor.bytes.data();
    const std::uint8_t* const end = begin + size;
    const std::uint8_t* at = begin + cursor.position;
    std::uint64_t key = 0;
    if (!read_varint(at, end, key)) return unreadable("a field key");
    ProtoField field;
    // The low three bits of the key are the wire type and the rest is the number: key 26 is field
    // 3 with wire type 2.
    field.number = key >> 3;
    switch (key & 7) {
        case kVarint:
            if (!read_varint(at, end, field.value.varint)) return unreadable("a varint");
            field.value.kind = ProtoValue::Kind::Varint;
            break;
        case kFixed64:
            if (static_cast<std::size_t>(end - at) < 8) return unreadable("a 64-bit field");
            // The value is stepped over, not decoded, but the field is still returned with its
            // number, so the caller's loop goes on.
            at += 8;
            field.value.kind = ProtoValue::Kind::Skipped;
            break;
        case kLength: {
            std::uint64_t length = 0;
            if (!read_varint(at, end, length)) return unreadable("a length");
            // Compared with the bytes left, because adding a huge length to the pointer first
            // could overflow it.
            if (length > static_cast<std::uint64_t>(end - at))
                return unreadable("a length past the end");
            field.value.kind = ProtoValue::Kind::Bytes;
            // The span points into the cursor's buffer without copying, so the field is usable
            // only while that buffer lives.
            field.value.bytes = std::span<const std::uint8_t>(at, static_cast<std::size_t>(length));
            at += length;
            break;
        }
        case kFixed32:
            if (static_cast<std::size_t>(end - at) < 4) return unreadable("a 32-bit field");
            at += 4;
            field.value.kind = ProtoValue::Kind::Skipped;
            break;
        default:
            // The size of such a value is unknown, so the next key could not be found.
            return unreadable("a field of an unknown wire type");
    }
    // The cursor moves only after a whole field is read; on an error it still stands at the key of
    // the failing field.
    cursor.position = static_cast<std::size_t>(at - begin);
    return std::optional<ProtoField>(field);
}

std::optional<DataError> packed_varints_into(std::span<const std::uint8_t> payload,
                                             std::vector<std::uint64_t>& out) {
    out.clear();
    const std::uint8_t* at = payload.data();
    const std::uint8_t* const end = at + payload.size();
    std::uint64_t v = 0;
    while (at < end) {
        if (!read_varint(at, end, v)) break;  // a broken last value is dropped
        // Tested before the push, so exactly kMaxPackedValues values pass and one more fails.
        // `out` then still holds the values read so far.
        if (out.size() == kMaxPackedValues)
            return DataError::message("an OSM PBF block holds a list of more than " +
                                      std::to_string(kMaxPackedValues) + " values");
        out.push_back(v);
    }
    return std::nullopt;
}

base::Outcome<std::vector<std::uint64_t>, DataError> packed_varints(
    std::span<const std::uint8_t> payload) {
    std::vector<std::uint64_t> out;
    if (auto fault = packed_varints_into(payload, out)) return std::move(*fault);
    return out;
}

void delta_decode_into(std::span<const std::uint64_t> values, std::vector<std::int64_t>& out) {
    out.resize(values.size());
    std::uint64_t sum = 0;  // unsigned: the running sum wraps without overflow
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Raw values 20, 3, 4 are the deltas 10, -2, 2 and decode to 10, 8, 10. A negative delta
        // becomes a large unsigned number whose addition wraps to the right sum.
        sum += static_cast<std::uint64_t>(zigzag(values[i]));
        out[i] = static_cast<std::int64_t>(sum);
    }
}

std::vector<std::int64_t> delta_decode(std::span<const std::uint64_t> values) {
    std::vector<std::int64_t> out;
    delta_decode_into(values, out);
    return out;
}

}  // namespace orvella::data::protobuf
