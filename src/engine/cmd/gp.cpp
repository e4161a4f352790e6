#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"

namespace orvella::engine::cmd {

CommandSpec gp_history_code_spec() {
    CommandSpec s;
    s.id = "gp.historyCode";
    s.label = "Copy Run As Code";
    s.ribbon = "Analyze › Geoprocessing";
    s.params =
        R"~({"run": index in the history (0 = the first run), "as"?: "python" (default)|"command" (a Script pane line)|"cli"})~";
    s.enabled = checks::always;
    s.mutating = false;
    s.files = FileUse::No;
    // The handler belongs to the geoprocessing history commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

CommandSpec gp_history_script_spec() {
    CommandSpec s;
    s.id = "gp.historyScript";
    s.label = "Save History As Python Script";
    s.ribbon = "Analyze › Geoprocessing";
    s.params = R"~({})~";
    s.enabled = checks::always;
    s.mutating = false;
    s.files = FileUse::No;
    // The handler belongs to the geoprocessing history commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

}  // namespace orvella::engine::cmd
