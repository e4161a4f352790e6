// Reading hostile item files (layouts, reports, presentations, style files,
// trained models, tasks, models, locators, notebooks and remembered keys),
// chosen by the first byte: never crash, a text fault names its position, and
// whatever is read (and repaired, where the opener repairs) writes to a text
// that reads again and writes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/project/doc_catalogue.hpp"
#include "engine/project/doc_layout.hpp"
#include "engine/project/doc_model.hpp"
#include "engine/project/doc_report.hpp"

namespace {

namespace doc = orvella::engine::doc;

bool positioned(const std::string& error) {
    return error.find(" at line ") != std::string::npos;
}

template <class T, class Repair>
void round_trip(std::string_view text, doc::Style style, Repair&& repair) {
    auto v = doc::from_text<T>(text);
    if (!v) {
        if (!positioned(v.error())) __builtin_trap();
        return;
    }
    repair(*v);
    const std::string first = doc::to_text(*v, style);
    auto again = doc::from_text<T>(first);
    if (!again) __builtin_trap();
    if (doc::to_text(*again, style) != first) __builtin_trap();
}

template <class T>
void round_trip(std::string_view text, doc::Style style) {
    round_trip<T>(text, style, [](T&) {});
}

void style_file(std::string_view text) {
    auto items = doc::read_style_file(text);
    if (!items) return;
    const std::string first = doc::write_style_file(*items);
    auto again = doc::read_style_file(first);
    if (!again || doc::write_style_file(*again) != first) __builtin_trap();
}

void saved_keys(std::string_view text) {
    auto keys = doc::read_saved_keys(text);
    if (!keys) return;
    auto first = doc::write_saved_keys(*keys);
    if (!first) return;
    auto again = doc::read_saved_keys(*first);
    if (!again || *again != *keys) __builtin_trap();
}

// A notebook file is read through a parsed value: faults carry no position.
void notebook_value(std::string_view text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return;
    auto nb = doc::from_value<orvella::engine::Notebook>(value);
    if (!nb) return;
    auto again = doc::from_value<orvella::engine::Notebook>(doc::to_value(*nb));
    if (!again || *again != *nb) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvella;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto indented = doc::Style::Indented;
    switch (data[0] % 10) {
        case 0:
            round_trip<map::Layout>(text, indented, [](map::Layout& l) { l.sanitize(); });
            break;
        case 1:
            round_trip<map::Report>(text, indented, [](map::Report& r) { r.sanitize(); });
            break;
        case 2:
            round_trip<map::Presentation>(text, indented,
                                          [](map::Presentation& p) { p.sanitize(); });
            break;
        case 3:
            style_file(text);
            break;
        case 4:
            round_trip<engine::DlModel>(text, indented);
            break;
        case 5:
            round_trip<engine::Task>(text, doc::Style::Compact);
            break;
        case 6:
            round_trip<engine::Model>(text, doc::Style::Compact);
            break;
        case 7:
            round_trip<engine::Locator>(text, doc::Style::Compact);
            break;
        case 8:
            notebook_value(text);
            break;
        default:
            saved_keys(text);
            break;
    }
    return 0;
}
