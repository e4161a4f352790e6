// The web tool file: one model of the project, its steps and their parameter
// values, in a JSON document that names its own format so that another
// project's model.import can recognise it. The model's graph stays behind.
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/share/share.hpp"
#include "engine/workflows/models.hpp"

namespace orvella::engine::sharing {

namespace {

using nlohmann::json;

// The document; its objects keep their members in ascending byte order.
json tool_document(const Model& model) {
    json parameters = json::array();
    json steps = json::array();
    for (std::size_t i = 0; i < model.steps.size(); ++i) {
        const ModelStep& step = model.steps[i];
        const json& values = step.params.get();
        if (values.is_object()) {
            for (const auto& [name, value] : values.items()) {
                parameters.push_back(
                    json{{"default", value}, {"name", name}, {"step", i + 1}, {"tool", step.tool}});
            }
        }
        steps.push_back(json{{"params", values}, {"tool", step.tool}});
    }
    return json{{"format", "Orvella web tool"},
                {"name", model.name},
                {"parameters", std::move(parameters)},
                {"steps", std::move(steps)},
                {"version", 1}};
}

}  // namespace

base::Result<SharedContent> web_tool(Session& s, const nlohmann::json& params) {
    const auto& models = s.project.models;
    const Model* model = nullptr;
    if (const auto wanted = params::get_str(params, "model")) {
        const auto index = workflows::find_model(models, *wanted);
        if (!index) return base::fail("no model '" + base::text::quoted_prefix(*wanted) + "'");
        model = &models[*index];
    } else if (!models.empty()) {
        model = &models.back();
    } else {
        return base::fail(std::string("make a model first (ModelBuilder)"));
    }
    // A text that is not UTF-8 is written with replacement characters rather
    // than failing the whole file.
    std::string content = tool_document(*model).dump(2, ' ', false, json::error_handler_t::replace);
    return SharedContent{model->name, std::move(content), model->name};
}

}  // namespace orvella::engine::sharing
