#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"

namespace orvella::engine::cmd {

CommandSpec style_import_qgis_spec() {
    CommandSpec s;
    s.id = "style.importQgis";
    s.label = "Import QGIS Style";
    s.ribbon = "Style › Styles";
    s.params =
        R"~({"layer"?, "path"?: "*.qml", "text"?: "a .qml file's text", "data"?: "a .qml file, base64"} → notes on what wasn't carried over)~";
    s.enabled = checks::feature_layer;
    s.mutating = true;
    // The handler belongs to the workspace, search and import commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

}  // namespace orvella::engine::cmd
