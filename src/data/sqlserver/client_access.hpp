#pragma once
// The client's inner state for the statement runner and the connect code of
// this folder; nothing outside data/sqlserver includes this.
#include <mutex>
#include <optional>

#include "data/sqlserver/client.hpp"

namespace orvella::data::sqlserver {

struct ClientAccess {
    static std::mutex& lock(SqlServerClient& c) { return c.connection_lock_; }
    static std::optional<SqlServerConnection>& connection(SqlServerClient& c) {
        return c.connection_;
    }
    // A new session with the client's settings and password.
    static base::Outcome<SqlServerConnection, DataError> open(SqlServerClient& c) {
        if (!c.opener_) return DataError::message("the connection is closed");
        return c.opener_(c.settings_, c.password_);
    }
};

}  // namespace orvella::data::sqlserver
