#include "data/db/environment.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/text.hpp"
#include "data/db/session_passwords.hpp"

extern char** environ;

namespace orvella::data::db {

void IsolatedVariables::isolate() {
    std::call_once(once_, [&] {
        std::vector<std::string> names;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view item = *entry;
            const std::size_t eq = item.find('=');
            if (eq == std::string_view::npos || !belongs_(item.substr(0, eq))) continue;
            std::string name(item.substr(0, eq));
            values_.emplace(name, std::string(item.substr(eq + 1)));
            names.push_back(std::move(name));
        }
        for (const std::string& name : names) ::unsetenv(name.c_str());
        taken_.store(true, std::memory_order_release);
    });
}

Environment IsolatedVariables::lookup() const {
    return [this](std::string_view name) -> std::optional<std::string> {
        if (belongs_(name) && taken_.load(std::memory_order_acquire)) {
            const auto it = values_.find(name);
            if (it == values_.end()) return std::nullopt;
            return it->second;
        }
        return live_environment()(name);
    };
}

Environment live_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

std::optional<std::string> session_or_environment_password(std::string_view address,
                                                           bool allow_environment,
                                                           const Environment& env,
                                                           std::string_view variable) {
    if (std::optional<std::string> remembered = SessionPasswords::get(address)) return remembered;
    if (allow_environment) return present(env, variable);
    return std::nullopt;
}

std::optional<std::string> present(const Environment& env, std::string_view name) {
    if (!env) return std::nullopt;
    std::optional<std::string> value = env(name);
    if (!value || value->empty() || !base::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace orvella::data::db
