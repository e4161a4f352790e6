// Takes arbitrary bytes as one value of a PostgreSQL result: the first byte
// picks the type and the form (binary or text), the rest is the value. Runs
// every typed read over it, directly and through a result made in memory.
// Nothing may crash; a value that
// reads in binary form must read the same from its own text; a decoded bytea
// must write back to the hex text it came from; the result's reads must equal
// the direct ones.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "data/postgis/client.hpp"
#include "data/postgis/values.hpp"

namespace {

namespace v = orvella::data::postgres::values;
using orvella::data::postgres::QueryResult;

constexpr std::uint32_t kTypes[] = {
    v::kBool, v::kBytea,  v::kName,   v::kInt8,    v::kInt2,   v::kInt4,    v::kText, v::kOid,
    v::kJson, v::kFloat4, v::kFloat8, v::kUnknown, v::kBpchar, v::kVarchar, 1700,     3802};

bool same(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
    return std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::uint32_t type = kTypes[data[0] & 15];
    const bool binary = (data[0] & 16) != 0;
    const std::string_view bytes = all.substr(1);

    const auto i = v::integer(type, binary, bytes);
    const auto f = v::floating(type, binary, bytes);
    const auto b = v::boolean(type, binary, bytes);
    const auto t = v::text(type, binary, bytes);
    if (binary && (i || f || b)) {
        // The text of a binary number reads back as the same number.
        fuzz::check(t.has_value());
        if (i) fuzz::check(v::integer(type, false, *t) == i);
        if (f) fuzz::check(same(v::floating(type, false, *t), f));
        if (b) fuzz::check(v::boolean(type, false, *t) == b);
    }
    if (const auto hex = v::bytea_hex(bytes)) {
        std::string back = "\\x";
        constexpr char digits[] = "0123456789abcdef";
        for (const std::uint8_t byte : *hex) {
            back += digits[byte >> 4];
            back += digits[byte & 15];
        }
        std::string lower(bytes);
        for (char& c : lower)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        fuzz::check(back == lower);
    }

    const QueryResult r = QueryResult::make({type}, binary, {{std::string(bytes)}, {std::nullopt}});
    fuzz::check(r.rows() == 2 && r.columns() == 1);
    fuzz::check(r.i64(0, 0) == i);
    fuzz::check(same(r.f64(0, 0), f));
    fuzz::check(r.boolean(0, 0) == b);
    fuzz::check(r.text(0, 0) == t);
    const auto raw = r.bytes(0, 0);
    if (type == v::kBytea && binary) fuzz::check(raw && raw->size() == bytes.size());
    if (type != v::kBytea) fuzz::check(!raw);
    const auto& row = r.row(1);
    fuzz::check(!row.text(0) && !row.i32(0) && !row.f64(0) && !row.boolean(0));
    return 0;
}
