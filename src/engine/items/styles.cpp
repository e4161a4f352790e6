// The project's style list: names unique with ASCII case ignored, the newest
// style of a name last.
#include <algorithm>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "engine/items.hpp"

namespace orvella::engine::styles {

namespace {
constexpr std::size_t kMaxStyleNameChars = 200;
}

void add_item(Project& project, StyleItem item) {
    std::string name(base::text::first_chars(base::text::trim(item.name), kMaxStyleNameChars));
    if (name.empty()) name = "Style";
    item.name = std::move(name);
    std::erase_if(project.styles, [&](const StyleItem& old) {
        return base::text::eq_ignore_ascii_case(old.name, item.name);
    });
    project.styles.push_back(std::move(item));
}

}  // namespace orvella::engine::styles
