#pragma once
// Database addresses sorted into their kind. An address is sorted once: its
// password (if it holds one) is taken out and kept in the session password
// table under the cleaned text the kind carries, and that cleaned text is the
// only form ever stored, shown or used as a key.
#include <optional>
#include <string>
#include <string_view>

#include "data/db/source_kind.hpp"

namespace orvella::data::db {

namespace url {
// The first path segment of "scheme://[userinfo@]host/segment/...", before
// any "?" or "#", percent-decoded; none when there is no "://", no "/" or
// the segment is empty.
std::optional<std::string> first_path_segment(std::string_view address);
}  // namespace url

namespace connection {
// Sorts an address (trimmed) into SQL Server, MySQL/MariaDB, PostgreSQL
// (key=value settings after "postgres:", or a postgres(ql):// URL) or a file
// path; a password found in it is remembered under the kind's password key.
// PostgreSQL's other secret settings ("sslpassword", "passfile") are dropped
// too: the carried text reaches other programs' command lines, projects and
// the password table's key. Never fails: anything else is a file.
SourceKind parse_address(std::string_view address);
// The database's name for listings and messages: a file's stem, the database
// a MySQL URL names, the first path segment of a SQL Server URL, a PostgreSQL
// "dbname" setting or URL path; "database", "mysql", "sqlserver" or "postgres"
// when there is none.
std::string database_name(const SourceKind& kind);
}  // namespace connection

// "{name}: PostgreSQL tables can't be opened by this program" (MySQL, SQL
// Server likewise) for a live database this build has no reader for. The
// name is the database's, without control characters and cut at 200
// characters, since it comes from the user's address.
std::string live_database_refusal(const SourceKind& kind);
// The same text from a database name and the kind's word ("PostgreSQL",
// "MySQL", "SQL Server").
std::string live_database_refusal(std::string_view name, std::string_view kind_word);

}  // namespace orvella::data::db
