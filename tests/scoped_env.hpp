// Sets (or, with no value, removes) an environment variable for the life of
// the value, then puts the old value back.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

#include "temp_dir.hpp"

namespace orvella::tests {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// No outside program to be found for the life of the value: the GDAL and
// DuckDB folder variables and the search path all name one empty folder.
struct NoOutsidePrograms {
    TempDir empty;
    ScopedEnv gdal{"ORVELLA_GDAL_BIN", empty.dir.string()};
    ScopedEnv duckdb{"ORVELLA_DUCKDB_BIN", empty.dir.string()};
    ScopedEnv path{"PATH", empty.dir.string()};
};

}  // namespace orvella::tests
