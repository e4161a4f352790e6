#pragma once
// The openers that make the files of converted layers again when a saved
// project is reopened after the conversion cache lost them.

namespace orvella::engine {

// Installs them once per process; later calls do nothing.
void install_source_openers();

}  // namespace orvella::engine
