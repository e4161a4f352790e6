// The plugin list is the whole test program's: a test registers its plugins
// through this and they are unregistered when it ends, passing or not.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "plugins/list.hpp"

namespace orvella::plugins::plugins_testing {

// A plugin of skills only declaring one tool with the parameters given; the
// caller sets a runtime when the tool is to run.
inline Plugin tool_plugin(std::string id, std::string name, std::string tool_id,
                          std::string tool_name, std::vector<ParamDecl> params = {}) {
    Plugin p;
    p.manifest.id = std::move(id);
    p.manifest.name = std::move(name);
    p.manifest.version = "1.0.0";
    ToolDecl tool;
    tool.id = std::move(tool_id);
    tool.name = std::move(tool_name);
    tool.params = std::move(params);
    p.manifest.tools.push_back(std::move(tool));
    p.sha256 = std::string(64, 'e');
    return p;
}

struct Registered {
    std::vector<std::string> ids;
    PluginHandle add(Plugin p) {
        ids.push_back(p.id());
        return register_plugin(std::move(p));
    }
    ~Registered() {
        for (const auto& id : ids) unregister(id);
    }
};

}  // namespace orvella::plugins::plugins_testing
