// Takes arbitrary bytes as the binary result rows of a layer's view read (id
// int8, WKB bytea, then an int8, a float8, a text and a bool column) and turns
// them into features, with and without a box. Nothing may crash; every row is
// a feature, counted unreadable, or (with the box) dropped; every feature has
// one value per field and a geometry of finite coordinates that meets the box.
//
// Input: cells in row order, each one length byte (255 for NULL) and that many
// bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "data/postgis/client.hpp"
#include "data/postgis/source_sql.hpp"

namespace {

namespace data = orvella::data;
namespace postgis = orvella::data::postgis;

constexpr std::size_t kColumns = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::size_t pos = 0;
    while (pos < size && rows.size() < 256) {
        if (rows.empty() || rows.back().size() == kColumns) rows.emplace_back();
        const std::uint8_t length = data[pos++];
        if (length == 255) {
            rows.back().emplace_back();
            continue;
        }
        const std::size_t take = std::min<std::size_t>(length, size - pos);
        rows.back().emplace_back(std::string(reinterpret_cast<const char*>(data + pos), take));
        pos += take;
    }
    const data::postgres::QueryResult result =
        data::postgres::QueryResult::make({20, 17, 20, 701, 25, 16}, true, rows);
    const std::vector<data::Field> fields = {data::Field::make("n", data::FieldType::Integer),
                                             data::Field::make("d", data::FieldType::Double),
                                             data::Field::make("t", data::FieldType::Text),
                                             data::Field::make("b", data::FieldType::Boolean)};

    data::FeatureQueryResult all;
    postgis::append_features(result, fields, data::FeatureQuery{std::nullopt, 1000}, all);
    fuzz::check(all.features.size() + all.unreadable == result.rows());

    data::FeatureQuery boxed{orvella::geom::Extent{-10, -10, 10, 10}, 1000};
    data::FeatureQueryResult inside;
    postgis::append_features(result, fields, boxed, inside);
    fuzz::check(inside.unreadable == all.unreadable);
    fuzz::check(inside.features.size() <= all.features.size());
    for (const data::Feature& f : inside.features) {
        fuzz::check(f.attrs.size() == fields.size());
        fuzz::check(f.geometry.has_value());
        bool finite = true;
        f.geometry->all_finite(finite);
        fuzz::check(finite);
        fuzz::check(data::FeatureQuery::matches(*f.geometry, boxed));
    }
    return 0;
}
