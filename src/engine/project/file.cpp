// Placeholder: filled in by its owner.
#include "engine/project.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine {

base::Result<Project> Project::read_file(const std::string&) { return base::fail("not built"); }
base::Result<Project> Project::parse_text(std::string_view text, bool) { return from_text(text); }
base::Result<Project::SavedText> Project::to_saved_text() { SavedText t; if (auto r = serialize(t.text); !r) return base::fail(r.error()); return t; }
base::Result<std::size_t> Project::write_file(const std::string&) { return base::fail("not built"); }
std::vector<std::string*> Project::source_addresses() { return {}; }

}  // namespace orvella::engine
