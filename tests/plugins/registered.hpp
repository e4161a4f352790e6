// The plugin list is the whole test program's: a test registers its plugins
// through this and they are unregistered when it ends, passing or not.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "plugins/list.hpp"

namespace orvella::plugins::plugins_testing {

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
