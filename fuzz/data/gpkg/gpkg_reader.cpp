// GeoPackage bytes opened through the private copy and queried with and
// without a box: whatever the bytes, nothing crashes, no query returns more
// than it was asked for, and every value is of its field's kind. A runaway
// statement is stopped by a small step budget.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "check.hpp"
#include "data/gpkg/gpkg.hpp"

namespace od = orvella::data;

namespace {

bool value_fits(const od::Value& v, od::FieldType ty) {
    switch (v.kind()) {
        case od::Value::Kind::Null:
            return true;
        case od::Value::Kind::Int:
            return ty == od::FieldType::Integer || ty == od::FieldType::Text;
        case od::Value::Kind::Float:
            return true;
        case od::Value::Kind::Text:
            return ty == od::FieldType::Text;
        case od::Value::Kind::Bool:
            return ty == od::FieldType::Boolean;
    }
    return false;
}

void check_query(const od::GeoPackageSource& s, const od::FeatureQuery& q) {
    auto r = s.query(q);
    if (std::holds_alternative<od::DataError>(r)) return;
    const auto& result = std::get<od::FeatureQueryResult>(r);
    fuzz::check(result.features.size() <= (q.limit == 0 ? 1 : q.limit));
    for (const od::Feature& f : result.features) {
        fuzz::check(f.geometry.has_value());
        fuzz::check(f.attrs.size() == s.info().fields.size());
        for (std::size_t i = 0; i < f.attrs.size(); ++i)
            fuzz::check(value_fits(f.attrs[i], s.info().fields[i].ty));
        if (q.extent) fuzz::check(od::FeatureQuery::matches(*f.geometry, q));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool budget = (od::gpkg::set_step_budget(2'000'000), true);
    (void)budget;
    auto opened =
        od::open_geopackage_bytes(std::span<const std::uint8_t>(data, size), std::nullopt);
    if (std::holds_alternative<od::DataError>(opened)) return 0;
    const auto& s = std::get<od::GeoPackageSource>(opened);
    check_query(s, od::FeatureQuery{std::nullopt, 50});
    check_query(s, od::FeatureQuery{orvella::geom::Extent{-10, -10, 10, 10}, 50});
    check_query(s, od::FeatureQuery{orvella::geom::Extent{-180, -90, 180, 90}, 3});
    (void)s.load_view(od::FeatureQuery{std::nullopt, 1000}, 4096);
    return 0;
}
