#pragma once
// The command catalogue: every command of the engine in one fixed order,
// built once per session from the registrations of the command modules and
// the specs the catalogue defines itself.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace orvella::engine::commands {

// One command module's specs, in the module's order.
using Registration = std::vector<CommandSpec> (*)();

// One build step: where its specs come from, the ids it contributes in
// catalogue order, and the function that gives them (null while the module
// is not part of the program).
struct CatalogStep {
    std::string_view source;
    std::span<const std::string_view> ids;
    Registration registration;
};

// The 49 build steps in their fixed order.
std::span<const CatalogStep> catalog_steps();

// The catalogue: the specs of every step in step order. Only specs that have
// a handler are taken, so the catalogue lists exactly the commands that run.
std::vector<CommandSpec> catalog();

// Builds a catalogue from a chosen list of steps (the same rule as `catalog`).
std::vector<CommandSpec> catalog_from(std::span<const CatalogStep> steps);

}  // namespace orvella::engine::commands
