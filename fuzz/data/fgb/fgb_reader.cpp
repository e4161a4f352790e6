// FlatGeobuf bytes opened in memory and queried every way: whatever the bytes,
// nothing crashes or allocates beyond what they can hold; a failure is a
// "FlatGeobuf: " message; a query keeps to its limit, returns ids in range and
// agrees with the source's own description, each value of the kind its field
// holds. The corpus holds tables shared by many entries and index leaves
// repeating one offset, which must neither blow up memory nor repeat work.
// Every feature's geometry built from its arrays equals the one its
// well-known binary reads back as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/fgb/reader_internal.hpp"
#include "data/fgb/source.hpp"

namespace od = orvella::data;
using orvella::data::fgb::FlatGeobufSource;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_error(const od::DataError& e) {
    check(e.kind() == od::DataError::Kind::Message && e.text().rfind("FlatGeobuf: ", 0) == 0);
}

// A value has the kind its field's type holds, or is Null; an Integer field
// may hold a Float (an unsigned value past the signed range).
bool value_fits(const od::Value& v, od::FieldType ty) {
    switch (v.kind()) {
        case od::Value::Kind::Null:
            return true;
        case od::Value::Kind::Int:
            return ty == od::FieldType::Integer;
        case od::Value::Kind::Float:
            return ty == od::FieldType::Double || ty == od::FieldType::Integer;
        case od::Value::Kind::Text:
            return ty == od::FieldType::Text;
        case od::Value::Kind::Bool:
            return ty == od::FieldType::Boolean;
    }
    return false;
}

void check_query(const FlatGeobufSource& s, const od::FeatureQuery& q) {
    auto r = s.query(q);
    if (const auto* e = std::get_if<od::DataError>(&r)) return check_error(*e);
    const auto& result = std::get<od::FeatureQueryResult>(r);
    check(result.features.size() <= (q.limit == 0 ? 1 : q.limit));
    check(result.features.size() <= result.estimated_total);
    for (const od::Feature& f : result.features) {
        check(f.id >= 1);
        check(f.geometry.has_value());
        check(f.attrs.size() == s.info().fields.size());
        for (std::size_t i = 0; i < f.attrs.size() && i < s.info().fields.size(); ++i)
            check(value_fits(f.attrs[i], s.info().fields[i].ty));
        if (q.extent) check(od::FeatureQuery::matches(*f.geometry, q));
    }
}

// The first features' geometries both ways.
void check_geometry_paths(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
    namespace detail = orvella::data::fgb::detail;
    auto b = detail::Bytes::over(bytes);
    auto read = detail::read_header(b);
    const auto* header = std::get_if<detail::Header>(&read);
    if (!header) return;
    detail::FeatureCursor cursor;
    std::uint64_t position = header->features_start;
    for (int i = 0; i < 64 && position < b.size(); ++i) {
        std::uint64_t next = 0;
        if (cursor.read(b, position, next)) return;
        check(cursor.geometry(*header) == cursor.geometry_by_wkb(*header));
        position = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    auto opened = FlatGeobufSource::open_bytes(bytes, "fuzz");
    if (const auto* e = std::get_if<od::DataError>(&opened)) {
        check_error(*e);
        return 0;
    }
    check_geometry_paths(bytes);
    const FlatGeobufSource& s = std::get<FlatGeobufSource>(opened);
    check(s.info().kind == "FlatGeobuf");
    check(!s.info().name.empty());
    (void)s.detect_geometry_type();
    check_query(s, {std::nullopt, 1000});
    check_query(s, {std::nullopt, 3});
    check_query(s, {std::nullopt, 0});
    const orvella::geom::Extent world{-180, -90, 180, 90};
    check_query(s, {world, 1000});
    check_query(s, {orvella::geom::Extent{0, 0, 5, 5}, 2});
    check_query(s, {orvella::geom::Extent{5, 5, 0, 0}, 10});
    auto view = s.load_view({world, 1000}, 1 << 16);
    if (const auto* e = std::get_if<od::DataError>(&view)) {
        check(e->text() == od::kFeatureOverBudget || e->text().rfind("FlatGeobuf: ", 0) == 0);
    }
    return 0;
}
