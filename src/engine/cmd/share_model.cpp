// model.import: a model file or a web tool file made into a model of the
// project by model.new, which checks and stores it; this only reads the file
// and picks what model.new is given.
#include <nlohmann/json.hpp>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engine/cmd/share_stores.hpp"
#include "engine/items.hpp"
#include "engine/session.hpp"
#include "engine/workflows/models.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

constexpr std::string_view kDefaultName = "Tool";

}  // namespace

CommandResult model_import(Session& s, const json& params) {
    const auto file = items::read_file_param(params);
    if (!file) return base::fail(file.error());
    // The reader's messages give a line and column, never bytes of the file.
    auto document = base::json::parse(*file);
    if (!document) return base::fail("not a Orvella web tool: " + document.error());

    std::string_view name = kDefaultName;
    if (document->is_object()) {
        const auto it = document->find("name");
        if (it != document->end() && it->is_string()) name = it->get_ref<const std::string&>();
    }
    json made = {
        {"name", std::string(base::text::first_chars(name, workflows::kMaxModelNameChars))},
        {"imported", true}};
    // A document with both is taken by its graph.
    bool found = false;
    if (document->is_object()) {
        for (const char* member : {"graph", "steps"}) {
            const auto it = document->find(member);
            if (it == document->end()) continue;
            made[member] = std::move(*it);
            found = true;
            break;
        }
    }
    if (!found)
        return base::fail(std::string("not a Orvella model or web tool (no graph or steps)"));

    return s.run_delegated("model.new", made);
}

}  // namespace orvella::engine::cmd
