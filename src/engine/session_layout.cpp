// Choosing the layout a layout command works on.
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

base::Result<std::size_t> Session::layout_param(const nlohmann::json& params) const {
    const auto& layouts = project.layouts;
    const nlohmann::json* given = nullptr;
    if (params.is_object()) {
        const auto it = params.find("layout");
        if (it != params.end() && !it->is_null()) given = &*it;
    }
    if (given) {
        if (given->is_string()) {
            // A name, never an index, even when it reads as a number.
            const auto& name = given->get_ref<const std::string&>();
            for (std::size_t i = 0; i < layouts.size(); ++i) {
                if (base::text::eq_ignore_ascii_case(layouts[i].name, name)) return i;
            }
            return base::fail("no layout '" + name + "'");
        }
        if (const auto index = params::whole_number(*given)) {
            if (*index >= layouts.size()) return base::fail("no layout " + std::to_string(*index));
            return static_cast<std::size_t>(*index);
        }
        return base::fail("layout must be a layout's name or index");
    }
    // The only layout serves whether or not it is open, also when the
    // remembered index is stale.
    if (layouts.size() == 1) return std::size_t{0};
    if (open_layout && *open_layout < layouts.size()) return *open_layout;
    return base::fail("open a layout first");
}

base::Result<map::Layout*> Session::layout_param_mut(const nlohmann::json& params) {
    auto index = layout_param(params);
    if (!index) return base::fail(std::move(index.error()));
    return &project.layouts[*index];
}

}  // namespace orvella::engine
