// Hostile coordinate texts and coordinate systems for XY Table To Point: the
// first line is the system, every later line a row whose x and y texts are
// split at the first tab. The run never crashes; when it places points they
// are longitudes and latitudes, one feature per row; when it fails the text
// stays short whatever the input held.
#include "analysis/vector/xy_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "check.hpp"
#include "data/dataset.hpp"

namespace an = orvella::analysis;
namespace data = orvella::data;

namespace {

constexpr std::size_t kLongestError = 1024;
constexpr std::size_t kMostRows = 256;

class OneTable : public an::EmptyToolHost {
  public:
    data::Dataset table;
    const data::Dataset* layer_by_name(std::string_view name) override {
        return name == table.name ? &table : nullptr;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (!orvella::base::text::is_valid_utf8(text)) return 0;
    const std::size_t first_end = std::min(text.find('\n'), text.size());
    const std::string crs(text.substr(0, first_end));

    OneTable host;
    host.table = data::Dataset(
        "rows", orvella::geom::GeometryType::None,
        {data::Field{"x", data::FieldType::Text, {}}, data::Field{"y", data::FieldType::Text, {}}});
    std::size_t at = first_end;
    while (at < text.size() && host.table.feature_count() < kMostRows) {
        const std::size_t end = std::min(text.find('\n', at + 1), text.size());
        const std::string_view line = text.substr(at + 1, end - std::min(end, at + 1));
        const std::size_t tab = std::min(line.find('\t'), line.size());
        const data::Value x = data::Value::text(std::string(line.substr(0, tab)));
        const data::Value y =
            data::Value::text(std::string(line.substr(std::min(tab + 1, line.size()))));
        // A reading is finite whenever there is one.
        for (const data::Value* v : {&x, &y}) {
            const auto read = an::xy_table::coordinate(*v);
            fuzz::check(!read || std::isfinite(*read));
        }
        host.table.push_feature(std::nullopt, {x, y});
        at = end;
    }

    const nlohmann::json params = {{"input", "rows"}, {"x", "x"}, {"y", "y"}, {"crs", crs}};
    const auto out = an::run("xyTableToPoint", host, params);
    if (!out) {
        fuzz::check(out.error().size() <= kLongestError);
        fuzz::check(orvella::base::text::is_valid_utf8(out.error()));
        return 0;
    }
    const auto* made = std::get_if<an::NewLayer>(&out->result);
    fuzz::check(made != nullptr);
    fuzz::check(made->dataset.feature_count() == host.table.feature_count());
    for (const data::Feature& f : made->dataset.features()) {
        if (!f.geometry) continue;
        const auto* p = std::get_if<orvella::geom::Point>(&f.geometry->value);
        fuzz::check(p != nullptr);
        fuzz::check(std::abs(p->c.x) <= 180.0 && std::abs(p->c.y) <= 90.0);
    }
    return 0;
}
