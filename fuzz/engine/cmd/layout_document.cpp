// Importing hostile layout documents: never a crash; a refused text leaves
// the project's layouts as they were and its fault is short; an accepted one
// is appended and opened under a fresh name, its frames show maps the
// project has, and once made safe it writes a document that reads back to
// the same layout (its next id at most as high).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/project/doc_layout.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"

namespace eng = orvella::engine;
namespace doc = orvella::engine::doc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static eng::Session s(eng::sample::world_atlas(orvella::map::Worldview::Default));
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!orvella::base::text::is_valid_utf8(text)) return 0;

    s.project.layouts.clear();
    s.open_layout.reset();
    auto r = eng::layout::import_text(s, text);
    if (!r) {
        if (!s.project.layouts.empty() || s.open_layout) __builtin_trap();
        if (r.error().size() > 1024) __builtin_trap();
        if (r.error().rfind("not a Orvella layout: ", 0) != 0) __builtin_trap();
        return 0;
    }
    if (s.project.layouts.size() != 1 || s.open_layout != std::optional<std::size_t>{0})
        __builtin_trap();
    const orvella::map::Layout& l = s.project.layouts[0];
    if (l.name.empty()) __builtin_trap();
    for (const auto& e : l.elements) {
        const auto* frame = e.kind.get_if<orvella::map::ElementKind::MapFrame>();
        if (!frame) continue;
        bool known = false;
        for (const auto& m : s.project.maps)
            known = known || orvella::base::text::eq_ignore_ascii_case(m.name, frame->map);
        if (!known) __builtin_trap();
    }
    const std::string first = doc::to_text(l, doc::Style::Indented);
    auto again = doc::from_text<orvella::map::Layout>(first);
    if (!again) __builtin_trap();
    again->sanitize();
    // The next id is counted from the ids before elements that point at
    // nothing are dropped, so a second pass may count it lower; it never
    // goes higher.
    if (again->next_id > l.next_id) __builtin_trap();
    again->next_id = l.next_id;
    if (doc::to_text(*again, doc::Style::Indented) != first) __builtin_trap();
    return 0;
}
