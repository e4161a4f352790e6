// Takes arbitrary bytes as the rows a MySQL or MariaDB server answers every
// statement with, opens a table as a layer on them and reads it, whole and in
// a box. The first byte picks the server kind and the number of values per
// row; then each value is a kind byte (NULL, bytes with a one-byte length, a
// signed or unsigned 64-bit number, a double) and its payload. Nothing may
// crash; every feature has one value per field, lies in the box asked for,
// and the features and unreadable rows never outnumber the rows sent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check.hpp"
#include "data/mysql/client.hpp"
#include "data/mysql/session.hpp"
#include "data/mysql/source.hpp"

namespace {

namespace my = orvella::data::mysql;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool more() const { return pos < size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
        return v;
    }
};

class Answering final : public my::Connection {
  public:
    explicit Answering(std::vector<my::Row> rows) : rows_(std::move(rows)) {}
    orvella::base::Outcome<std::vector<my::Row>, my::ClientError> query(std::string_view) override {
        return rows_;
    }
    std::optional<my::ClientError> execute(std::string_view) override { return std::nullopt; }
    orvella::base::Outcome<std::vector<my::Row>, my::ClientError> prepared(
        std::string_view, std::span<const std::string>) override {
        return rows_;
    }

  private:
    std::vector<my::Row> rows_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 1 << 16) return 0;
    Reader in{data, size};
    const std::uint8_t head = in.byte();
    const bool maria = (head & 0x80) != 0;
    const std::size_t width = 1 + (head & 7);
    std::vector<my::Row> rows;
    while (in.more() && rows.size() < 64) {
        my::Row row;
        for (std::size_t i = 0; i < width && in.more(); ++i) {
            switch (in.byte() % 5) {
                case 0:
                    row.emplace_back(std::monostate{});
                    break;
                case 1: {
                    const std::size_t n = in.byte();
                    std::string s;
                    for (std::size_t k = 0; k < n && in.more(); ++k) s += char(in.byte());
                    row.emplace_back(std::move(s));
                    break;
                }
                case 2:
                    row.emplace_back(static_cast<std::int64_t>(in.u64()));
                    break;
                case 3:
                    row.emplace_back(in.u64());
                    break;
                default: {
                    const std::uint64_t bits = in.u64();
                    double d;
                    std::memcpy(&d, &bits, sizeof d);
                    row.emplace_back(d);
                }
            }
        }
        rows.push_back(std::move(row));
    }

    my::MysqlSettings settings;
    settings.host = "127.0.0.1";
    settings.user = "gis";
    my::OpenedConnection first{std::make_unique<Answering>(rows),
                               my::read_version(maria ? "10.11.6-MariaDB" : "8.0.36"), false};
    auto opener = [rows](const my::MysqlSettings&, const std::optional<std::string>&)
        -> orvella::base::Outcome<my::OpenedConnection, orvella::data::DataError> {
        return my::OpenedConnection{std::make_unique<Answering>(rows), my::read_version("8.0.36"),
                                    false};
    };
    auto session = my::MysqlSession::create(settings, std::nullopt, std::move(first), opener);
    my::MysqlTable table;
    table.schema = "gis";
    table.table = "t";
    table.geometry_column = "geom";
    table.geometry_type = (head & 0x40) ? "point" : "geometry";
    auto source = my::MysqlSource::open(session, table, std::nullopt, std::nullopt);
    if (!source) return 0;
    const std::size_t fields = (*source)->info().fields.size();
    const std::vector<orvella::data::FeatureQuery> queries = {
        {std::nullopt, 10}, {orvella::geom::Extent{-10, -10, 10, 10}, 3}};
    for (const orvella::data::FeatureQuery& q : queries) {
        auto got = (*source)->query(q);
        const auto* r = std::get_if<orvella::data::FeatureQueryResult>(&got);
        if (!r) continue;
        fuzz::check(r->features.size() + r->unreadable <= rows.size());
        for (const orvella::data::Feature& f : r->features) {
            fuzz::check(f.attrs.size() == fields);
            fuzz::check(f.geometry && orvella::data::FeatureQuery::matches(*f.geometry, q));
        }
    }
    return 0;
}
