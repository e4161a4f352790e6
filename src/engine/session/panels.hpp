#pragma once
// The plugins' panel states a session keeps while the program runs, one per
// plugin id; never saved with the project.
#include <functional>
#include <map>
#include <string>

#include "plugins/panel.hpp"

namespace orvella::engine {

struct PanelStates {
    std::map<std::string, orvella::plugins::PanelState, std::less<>> by_plugin;
};

}  // namespace orvella::engine
