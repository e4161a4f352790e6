// Hostile TDS replies: never crash, never allocate by an unchecked length,
// and decode the same tokens whatever packet sizes carry the stream. The
// first byte picks the piece sizes; the rest is the token stream (and, read
// whole, a prelogin answer).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "check.hpp"
#include "data/sqlserver/tds/wire.hpp"

namespace tds = orvella::data::sqlserver::tds;

namespace {

struct Drained {
    std::vector<std::size_t> kinds;
    std::vector<orvella::data::sqlserver::SqlServerRow> rows;
    std::optional<tds::Error::Kind> error;
};

// Drains every whole token; false once the decoder has failed.
bool drain(tds::TokenDecoder& d, Drained& out) {
    for (;;) {
        auto t = d.next();
        if (!t) {
            if (t.error().kind == tds::Error::Kind::Conversion) {
                out.kinds.push_back(100);
                continue;
            }
            out.error = t.error().kind;
            // A failed decoder repeats its error.
            auto again = d.next();
            fuzz::check(!again && again.error().kind == t.error().kind);
            return false;
        }
        if (!*t) return true;
        out.kinds.push_back((*t)->index());
        if (const auto* r = std::get_if<tds::RowToken>(&**t)) {
            fuzz::check(r->cells.size() == d.columns().size());
            out.rows.push_back(r->cells);
        }
    }
}

// Cells equal by value, floats by their bits (a NaN equals the same NaN).
bool same_cell(const orvella::data::sqlserver::Cell& a, const orvella::data::sqlserver::Cell& b) {
    if (const auto* f = std::get_if<float>(&a)) {
        const auto* g = std::get_if<float>(&b);
        return g && std::memcmp(f, g, sizeof *f) == 0;
    }
    if (const auto* f = std::get_if<double>(&a)) {
        const auto* g = std::get_if<double>(&b);
        return g && std::memcmp(f, g, sizeof *f) == 0;
    }
    return a == b;
}

bool same_rows(const std::vector<orvella::data::sqlserver::SqlServerRow>& a,
               const std::vector<orvella::data::sqlserver::SqlServerRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t j = 0; j < a[i].size(); ++j)
            if (!same_cell(a[i][j], b[i][j])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t seed = data[0];
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    const auto prelogin = tds::decode_prelogin(stream);
    if (prelogin) fuzz::check(static_cast<std::uint8_t>(prelogin->encryption) <= 3);

    tds::TokenDecoder whole;
    whole.feed(stream);
    Drained a;
    drain(whole, a);

    tds::TokenDecoder pieces;
    Drained b;
    std::uint32_t state = seed * 2654435761u + 1;
    std::size_t at = 0;
    while (at < stream.size()) {
        state = state * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + (state >> 16) % 64);
        pieces.feed(stream.subspan(at, n));
        at += n;
        if (!drain(pieces, b)) break;
    }
    fuzz::check(a.kinds == b.kinds);
    fuzz::check(same_rows(a.rows, b.rows));
    fuzz::check(a.error == b.error);
    if (!a.error) fuzz::check(whole.pending() == pieces.pending());
    return 0;
}
