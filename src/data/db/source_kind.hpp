#pragma once
// The kind of database a "database" text names, with the cleaned text it
// carries (no password: passwords travel through the session password table).
#include <string>
#include <variant>

namespace orvella::data::db {

struct SourceKind {
    struct File {
        std::string path;  // as given (trimmed), or made absolute by the caller
    };
    struct Postgres {
        std::string text;  // a postgres(ql):// URL or key=value settings without "postgres:"
        // The text is a URL (it begins with "postgres://" or "postgresql://",
        // ASCII case ignored); key=value settings are anything else, even
        // when a value holds "://".
        bool is_url() const;
    };
    struct Mysql {
        std::string text;  // a mysql:// or mariadb:// URL
    };
    struct Sqlserver {
        std::string text;  // a mssql:// URL
    };
    std::variant<File, Postgres, Mysql, Sqlserver> kind;

    // The written form: an address as given, key=value settings with
    // "postgres:" put in front, a file path as text.
    std::string address() const;
    // The text the kind carries (key=value settings without "postgres:"):
    // the key of the connection's session password.
    const std::string& password_key() const;
    bool is_file() const { return std::holds_alternative<File>(kind); }
    bool is_postgres() const { return std::holds_alternative<Postgres>(kind); }
    // A mysql:// or mariadb:// address.
    bool is_mysql() const { return std::holds_alternative<Mysql>(kind); }
    // An mssql:// address.
    bool is_sqlserver() const { return std::holds_alternative<Sqlserver>(kind); }
    // MySQL, MariaDB and SQL Server, which SQL through DuckDB refuses.
    bool is_mysql_or_sqlserver() const {
        return std::holds_alternative<Mysql>(kind) || std::holds_alternative<Sqlserver>(kind);
    }
};

}  // namespace orvella::data::db
