// Database addresses sorted into their kind: passwords taken out and kept
// for the session under the cleaned text, the written form, and the name of
// the database an address points at. The password table is shared by the
// whole test program, so every case here uses hosts of its own (*.ad7).
#include "data/db/address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/db/session_passwords.hpp"

namespace address_test_ns {

namespace db = orvella::data::db;
namespace connection = orvella::data::db::connection;
using db::SessionPasswords;
using db::SourceKind;

enum class Kind { File, Postgres, Mysql, Sqlserver };

Kind addr_kind_of(const SourceKind& k) {
    if (std::holds_alternative<SourceKind::File>(k.kind)) return Kind::File;
    if (std::holds_alternative<SourceKind::Postgres>(k.kind)) return Kind::Postgres;
    if (std::holds_alternative<SourceKind::Mysql>(k.kind)) return Kind::Mysql;
    return Kind::Sqlserver;
}

TEST(Address, ParseAddressSortsAndTakesPasswordsOut) {
    struct Case {
        std::string address;
        Kind kind;
        std::string carried;                  // the password key
        std::string written;                  // SourceKind::address
        std::optional<std::string> password;  // what the table holds under the key afterwards
        std::string name;
    };
    const std::vector<Case> cases = {
        // Trimmed; the scheme keeps its letter case; nothing remembered.
        {"  Postgres://ann@a.ad7/gis  ", Kind::Postgres, "Postgres://ann@a.ad7/gis",
         "Postgres://ann@a.ad7/gis", std::nullopt, "gis"},
        {"postgres://ann:s%2Fcret@b.ad7/gis", Kind::Postgres, "postgres://ann@b.ad7/gis",
         "postgres://ann@b.ad7/gis", "s/cret", "gis"},
        // The user information's password wins over a query password, and both go.
        {"postgresql://ann:first@c.ad7/gis?password=second&sslmode=require", Kind::Postgres,
         "postgresql://ann@c.ad7/gis?sslmode=require", "postgresql://ann@c.ad7/gis?sslmode=require",
         "first", "gis"},
        {"postgres:host=d.ad7 dbname=gis", Kind::Postgres, "host=d.ad7 dbname=gis",
         "postgres:host=d.ad7 dbname=gis", std::nullopt, "gis"},
        {"POSTGRES:host=e.ad7 password='two words' dbname=shop", Kind::Postgres,
         "host=e.ad7 dbname=shop", "postgres:host=e.ad7 dbname=shop", "two words", "shop"},
        {"postgres:", Kind::Postgres, "", "postgres:", std::nullopt, "postgres"},
        // Settings whose first key begins with "//" are written so as not to read as a URL.
        {"postgres: //x.ad7=1", Kind::Postgres, "//x.ad7=1", "postgres: //x.ad7=1", std::nullopt,
         "postgres"},
        {"postgresql:host=f.ad7", Kind::File, "postgresql:host=f.ad7", "postgresql:host=f.ad7",
         std::nullopt, "postgresql:host=f"},
        {"pg:host=f.ad7", Kind::File, "pg:host=f.ad7", "pg:host=f.ad7", std::nullopt, "pg:host=f"},
        // Settings whose value holds "://" stay settings when written back.
        {"postgres:host=g.ad7 sslrootcert=file:///ca.pem", Kind::Postgres,
         "host=g.ad7 sslrootcert=file:///ca.pem", "postgres:host=g.ad7 sslrootcert=file:///ca.pem",
         std::nullopt, "postgres"},
        // A quoted database name is read whole.
        {"postgres:host=h.ad7 dbname='my db'", Kind::Postgres, "host=h.ad7 dbname='my db'",
         "postgres:host=h.ad7 dbname='my db'", std::nullopt, "my db"},
        {"mssql://sa@i.ad7:1433/sales?pwd=a%21b&token=xyz&encrypt=strict", Kind::Sqlserver,
         "mssql://sa@i.ad7:1433/sales?encrypt=strict", "mssql://sa@i.ad7:1433/sales?encrypt=strict",
         "a!b", "sales"},
        // Secret query items beyond the password never stay in a kept URL.
        {"mysql://u@k2.ad7/db?token=s3cret&pwd=s3cret&ssl-mode=REQUIRED", Kind::Mysql,
         "mysql://u@k2.ad7/db?ssl-mode=REQUIRED", "mysql://u@k2.ad7/db?ssl-mode=REQUIRED",
         std::nullopt, "db"},
        {"postgres://ann@k3.ad7/gis?pass=s3cret&api_key=s3cret&sslmode=require", Kind::Postgres,
         "postgres://ann@k3.ad7/gis?sslmode=require", "postgres://ann@k3.ad7/gis?sslmode=require",
         std::nullopt, "gis"},
        {" MSSQL://sa@j.ad7 ", Kind::Sqlserver, "MSSQL://sa@j.ad7", "MSSQL://sa@j.ad7",
         std::nullopt, "sqlserver"},
        // The blank a dropped fragment leaves at the end goes too.
        {"mssql://sa@v.ad7/db #frag", Kind::Sqlserver, "mssql://sa@v.ad7/db", "mssql://sa@v.ad7/db",
         std::nullopt, "db"},
        {"postgres://w.ad7/gis #x", Kind::Postgres, "postgres://w.ad7/gis", "postgres://w.ad7/gis",
         std::nullopt, "gis"},
        {"mariadb://root@k.ad7/shop", Kind::Mysql, "mariadb://root@k.ad7/shop",
         "mariadb://root@k.ad7/shop", std::nullopt, "shop"},
        {"MySQL://root:p%40ss@l.ad7/my%20shop?ssl=1", Kind::Mysql,
         "MySQL://root@l.ad7/my%20shop?ssl=1", "MySQL://root@l.ad7/my%20shop?ssl=1", "p@ss",
         "my shop"},
        {"mysql://root@m.ad7/shop?pass=pw&ssl=1", Kind::Mysql, "mysql://root@m.ad7/shop?ssl=1",
         "mysql://root@m.ad7/shop?ssl=1", "pw", "shop"},
        {"mysql://root@n.ad7", Kind::Mysql, "mysql://root@n.ad7", "mysql://root@n.ad7",
         std::nullopt, "mysql"},
        // The database the MySQL connection opens: the path without its slashes.
        {"mysql://root@o.ad7//gis?x=1", Kind::Mysql, "mysql://root@o.ad7//gis?x=1",
         "mysql://root@o.ad7//gis?x=1", std::nullopt, "gis"},
        {"mysql:/root@p.ad7/shop", Kind::File, "mysql:/root@p.ad7/shop", "mysql:/root@p.ad7/shop",
         std::nullopt, "shop"},
        {"/data/parcels.duckdb", Kind::File, "/data/parcels.duckdb", "/data/parcels.duckdb",
         std::nullopt, "parcels"},
        {"/data/.hidden", Kind::File, "/data/.hidden", "/data/.hidden", std::nullopt, ".hidden"},
        {"/data/a.b.duckdb", Kind::File, "/data/a.b.duckdb", "/data/a.b.duckdb", std::nullopt,
         "a.b"},
        {"/", Kind::File, "/", "/", std::nullopt, "database"},
        {"C:\\", Kind::File, "C:\\", "C:\\", std::nullopt, "database"},
        {"", Kind::File, "", "", std::nullopt, "database"},
    };
    for (const Case& c : cases) {
        const SourceKind k = connection::parse_address(c.address);
        EXPECT_EQ(addr_kind_of(k), c.kind) << c.address;
        EXPECT_EQ(k.password_key(), c.carried) << c.address;
        EXPECT_EQ(k.address(), c.written) << c.address;
        // The written form sorts again into the same kind and text.
        const SourceKind again = connection::parse_address(k.address());
        EXPECT_EQ(addr_kind_of(again), c.kind) << c.address;
        EXPECT_EQ(again.password_key(), c.carried) << c.address;
        if (c.kind != Kind::File) {
            EXPECT_EQ(SessionPasswords::get(c.carried), c.password) << c.address;
        }
        EXPECT_EQ(connection::database_name(k), c.name) << c.address;
    }
}

// "sslpassword" and "passfile" never stay in a kept PostgreSQL address, in
// either form, and are not taken for the password.
TEST(Address, PostgresSecretSettingsAreDropped) {
    struct Case {
        std::string address;
        std::string carried;
        std::optional<std::string> password;
    };
    const std::vector<Case> cases = {
        {"postgres:host=q.ad7 sslpassword=k3y passfile=/home/a/.pgpass password=pw dbname=gis",
         "host=q.ad7 dbname=gis", "pw"},
        {"postgres:host=r.ad7 SSLPassword='k3y k4y' PASSFILE=pgpass", "host=r.ad7", std::nullopt},
        {"postgresql://ann@s.ad7/gis?sslpassword=k3y&SSLPASSWORD=k4y&passfile=%2Fpgpass&sslmode="
         "require",
         "postgresql://ann@s.ad7/gis?sslmode=require", std::nullopt},
        {"postgres://t.ad7/gis?PassFile=pgpass", "postgres://t.ad7/gis", std::nullopt},
        // Names are read as libpq reads them, decoded.
        {"postgres://v.ad7/gis?pass%77ord=k3y&ssl%70assword=k4y", "postgres://v.ad7/gis", "k3y"},
    };
    for (const Case& c : cases) {
        const SourceKind k = connection::parse_address(c.address);
        ASSERT_TRUE(k.is_postgres()) << c.address;
        EXPECT_EQ(k.password_key(), c.carried) << c.address;
        for (const char* secret : {"k3y", "k4y", "pgpass", "sslpassword", "passfile"}) {
            EXPECT_EQ(k.address().find(secret), std::string::npos) << c.address;
        }
        EXPECT_EQ(SessionPasswords::get(c.carried), c.password) << c.address;
    }
}

TEST(Address, RememberingAgainReplacesThePassword) {
    connection::parse_address("postgres://ann:first@u.ad7/gis");
    connection::parse_address("postgres://ann:second@u.ad7/gis");
    EXPECT_EQ(SessionPasswords::get("postgres://ann@u.ad7/gis"), "second");
    // Passwords the user gave survive a project change.
    SessionPasswords::reset();
    EXPECT_EQ(SessionPasswords::get("postgres://ann@u.ad7/gis"), "second");
}

TEST(Address, PostgresDatabaseNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"host=localhost dbname=gis user=ann", "gis"},
        {"host=localhost user=ann", "postgres"},
        {"host=localhost\tdbname=tabbed", "tabbed"},
        {"host=localhost DBNAME=upper", "postgres"},  // the key is matched exactly
        {"host='x dbname=inside' user=ann", "postgres"},
        {"host=localhost dbname=''", "postgres"},
        {"postgres://ann@localhost:5433", "postgres"},
        {"postgres://ann@localhost/gis?sslmode=require", "gis"},
        {"postgres://ann@localhost/my%20db", "my db"},
        {"postgres://ann@localhost/?sslmode=require", "postgres"},
    };
    for (const auto& [text, name] : cases) {
        EXPECT_EQ(connection::database_name(SourceKind{SourceKind::Postgres{text}}), name) << text;
    }
}

TEST(Address, FirstPathSegment) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"mysql://u@h/shop", "shop"},
        {"mysql://u@h/sh%6Fp/more", "shop"},
        {"mysql://h:3306/a?b=/c", "a"},
        {"mysql://u@h/#frag/x", std::nullopt},
        {"mysql://u@h?db=/x", std::nullopt},
        {"mysql://u@h", std::nullopt},
        {"mysql://h//gis", std::nullopt},
        {"no scheme/path", std::nullopt},
        {"mssql://DOMAIN\\user@host:1433/sales", "sales"},
    };
    for (const auto& [address, segment] : cases)
        EXPECT_EQ(db::url::first_path_segment(address), segment) << address;
}

}  // namespace address_test_ns

namespace address_test_ns {

TEST(Address, LiveDatabaseRefusalNamesTheDatabaseSafely) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgres://ann@db.ad7/gis", "gis: PostgreSQL tables can't be opened by this program"},
        {"mariadb://root@db.ad7/shop", "shop: MySQL tables can't be opened by this program"},
        {"mssql://sa@db.ad7/sales", "sales: SQL Server tables can't be opened by this program"},
        // A name from the user's address never moves the terminal's cursor.
        {"postgres:host=db.ad7 dbname=\x1b[31mgis",
         "[31mgis: PostgreSQL tables can't be opened by this program"},
    };
    for (const auto& [address, text] : cases)
        EXPECT_EQ(db::live_database_refusal(connection::parse_address(address)), text) << address;
    const std::string long_name(5000, 'n');
    EXPECT_EQ(db::live_database_refusal(long_name, "MySQL"),
              std::string(200, 'n') + ": MySQL tables can't be opened by this program");
}

}  // namespace address_test_ns
