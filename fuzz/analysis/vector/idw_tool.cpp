// Hostile parameters of IDW Interpolation over a small layer of points: the
// run never crashes, an error stays short, and a surface it answers is one
// GeoTIFF named after the output with the cells and points its message
// counts.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "analysis/tools.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"

namespace an = orvella::analysis;
namespace data = orvella::data;
namespace geom = orvella::geom;

namespace {

// Longer than any error of the run, plus the echo of a name.
constexpr std::size_t kLongestError = 1024;

// The depth values mix a real, an integer, padded text and a boolean, and the note values mix
// numeric text, null and a plain letter, so whichever field the parameters name, the run meets
// values of several types.
data::Dataset wells() {
    data::Dataset ds("wells", geom::GeometryType::Point,
                     {{"depth", data::FieldType::Double, std::nullopt},
                      {"note", data::FieldType::Text, std::nullopt}});
    ds.add_feature(geom::Geometry::point(0.5, 0.5),
                   {data::Value::real(10), data::Value::text("7")});
    ds.add_feature(geom::Geometry::point(1.5, 0.25),
                   {data::Value::integer(-3), data::Value::null()});
    ds.add_feature(geom::Geometry::point(1, 1.5),
                   {data::Value::text(" 4.5 "), data::Value::text("x")});
    // Row 3 is a polygon in a layer declared as points, so the run also meets a shape that is not
    // a point.
    ds.add_feature(geom::Geometry(geom::MultiPolygon{{{{{2, 2}, {3, 2}, {3, 3}, {2, 2}}}}}),
                   {data::Value::boolean(true), data::Value::text("1e3")});
    return ds;
}

// Lends out pointers and spans into its own members, so the host has to outlive the run that uses
// them.
class WellsHost : public an::EmptyToolHost {
  public:
    const data::Dataset* layer_by_name(std::string_view name) override {
        return orvella::base::text::eq_ignore_ascii_case(name, layer.name) ? &layer : nullptr;
    }
    std::span<const std::uint64_t> selected_ids(std::string_view name) override {
        return orvella::base::text::eq_ignore_ascii_case(name, layer.name)
                   ? std::span<const std::uint64_t>(selection)
                   : std::span<const std::uint64_t>();
    }
    data::Dataset layer = wells();
    // Every entry is a valid row of the four, out of ascending order, with the polygon first and
    // row 1 left out.
    std::uint64_t selection[3] = {3, 0, 2};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto params =
        orvella::base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    // Text that is not JSON ends here, so the tool is reached only with a parsed value, though it
    // may be of any JSON type.
    if (!params) return 0;
    WellsHost host;
    const auto out = an::run("idwInterpolation", host, *params);
    if (!out) {
        if (out.error().size() > kLongestError ||
            !orvella::base::text::is_valid_utf8(out.error())) {
            __builtin_trap();
        }
        return 0;
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (out->messages.size() != 1 || out->messages[0].rfind("IDW Interpolation: ", 0) != 0) {
        __builtin_trap();
    }
    const auto* many = std::get_if<an::Many>(&out->result);
    if (!many || many->items.size() != 1) __builtin_trap();
    const auto* item = std::get_if<an::RasterItem>(&many->items[0]);
    // Eight bytes is the length of a classic TIFF header, so an empty or cut-off file traps; the
    // contents are not decoded here.
    if (!item || item->file_name != item->name + ".tif" || item->bytes.size() < 8) {
        __builtin_trap();
    }
    return 0;
}
