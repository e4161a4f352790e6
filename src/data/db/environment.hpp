#pragma once
// The environment as the database connectors read it. A client library reads
// some variables by itself (libpq its PG* ones, libmariadb MYSQL_PWD and the
// other MYSQL_*, LIBMYSQL_*, MARIADB_* ones); each connector takes its group
// away from the process at start, keeps it in a snapshot of its own, and
// reads the group from there, so a connection uses only what its settings
// say.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::data::db {

// One variable of the environment: none when unset (the value as set
// otherwise, even empty).
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

class IsolatedVariables {
  public:
    // `belongs` tells the variables of the group.
    explicit IsolatedVariables(bool (*belongs)(std::string_view name)) : belongs_(belongs) {}

    // Copies the group's variables into the snapshot and removes them from
    // the process environment. Once, before any thread; later calls do
    // nothing.
    void isolate();
    // The process's variables: the group's from the snapshot once isolated
    // (live before), every other variable live. Valid while this lives.
    Environment lookup() const;

  private:
    bool (*belongs_)(std::string_view);
    std::once_flag once_;
    std::atomic<bool> taken_{false};
    std::map<std::string, std::string, std::less<>> values_;
};

// A variable that counts: set, not empty, valid UTF-8.
std::optional<std::string> present(const Environment& env, std::string_view name);
// The process environment as it is now.
Environment live_environment();
// The password of a connection the user or a saved layer opens: the
// session password table's entry under exactly `address`; else, only when
// `allow_environment` (the user asks for the connection now), the
// environment's `variable` when it counts; else none. A layer the map
// reopens by itself never takes a password from the environment.
std::optional<std::string> session_or_environment_password(std::string_view address,
                                                           bool allow_environment,
                                                           const Environment& env,
                                                           std::string_view variable);

}  // namespace orvella::data::db
