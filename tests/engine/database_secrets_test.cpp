// No password typed into a database address or a "password" parameter
// reaches anything the engine shows or keeps: the refusal of a live database,
// the message log, the recent sources, a saved project, or the warnings of a
// project whose layers came with passwords in their addresses. The passwords
// stay in the session's password table under the cleaned address. Nothing
// here reaches a server: live addresses name a loopback port where nothing
// listens, or settings refused before any connection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "captured_warnings.hpp"
#include "data/db/session_passwords.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace database_secrets_test {

using nlohmann::json;
using orvella::data::db::SessionPasswords;
namespace engine = orvella::engine;
namespace tests = orvella::tests;

// The secrets of `texts` that one of them holds, for the failure message.
std::vector<std::string> dbsec_found(const std::vector<std::string>& texts,
                                     const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    for (const std::string& t : texts) {
        for (const std::string& secret : secrets) {
            if (t.find(secret) != std::string::npos) found.push_back(secret + " in: " + t);
        }
    }
    return found;
}

std::vector<std::string> dbsec_log_texts(const engine::Session& s) {
    std::vector<std::string> out;
    for (const auto& entry : s.log.entries) out.push_back(entry.text);
    return out;
}

// Collects the warnings given below the engine while it lives.

TEST(DatabaseSecrets, LiveDatabasesFailWithoutShowingOrKeepingTheirSecrets) {
    struct Case {
        std::string address;
        std::string error;
        std::string cleaned;  // the key the password is kept under
        std::string password;
        std::vector<std::string> secrets;
        bool error_begins = false;  // `error` is the message's beginning
    };
    const std::vector<Case> cases = {
        // PostgreSQL is read live: nothing listens on port 5, and the
        // connection's failure is named by the database.
        {"postgres://ann:s3cret@127.0.0.1:5/gis?sslpassword=x",
         "gis: connection to server at \"127.0.0.1\", port 5 failed: Connection refused",
         "postgres://ann@127.0.0.1:5/gis",
         "s3cret",
         {"s3cret", "sslpassword"},
         true},
        // SQL Server settings refused before connecting, named by the database.
        {"mssql://sa@h:70000/db?pwd=p&token=t",
         "db: the connection: port '70000'",
         "mssql://sa@h:70000/db",
         "p",
         {"pwd", "token", "=p"}},
        // MySQL settings refused before connecting, named by the database.
        {"mariadb://root:p@h:65536/shop",
         "shop: the connection: port '65536'",
         "mariadb://root@h:65536/shop",
         "p",
         {"root:p", ":p@"}},
    };
    for (const Case& c : cases) {
        tests::TempDir dir;
        engine::Session s(engine::Project::create("P"));
        const json params = {{"database", c.address}};
        const auto got = s.run("layer.addDatabase", params);
        ASSERT_FALSE(got) << c.address;
        if (c.error_begins)
            EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
        else
            EXPECT_EQ(got.error(), c.error);
        EXPECT_TRUE(s.map().layers.empty());
        EXPECT_EQ(SessionPasswords::get(c.cleaned), c.password) << c.address;

        // What a successful add would put in the recent sources.
        const auto recent = s.remember_source("layer.addDatabase", params);
        ASSERT_TRUE(recent) << c.address;
        s.source_lists.push_recent(*recent);
        ASSERT_FALSE(s.source_lists.recent.empty());

        ASSERT_TRUE(s.run("project.saveAs", json{{"path", dir.at("after.ovra")}}));
        std::vector<std::string> seen = dbsec_log_texts(s);
        seen.push_back(got.error());
        seen.push_back(s.source_lists.recent.front().address);
        seen.push_back(s.source_lists.recent.front().name);
        seen.push_back(tests::TempDir::read(dir.at("after.ovra")));
        EXPECT_EQ(dbsec_found(seen, c.secrets), std::vector<std::string>()) << c.address;
    }
}

TEST(DatabaseSecrets, APasswordParameterIsKeptForTheSessionOnly) {
    const std::string address = "mysql://u@127.0.0.1:65536/shop";
    const std::string error = "shop: the connection: port '65536'";
    tests::TempDir dir;
    engine::Session s(engine::Project::create("P"));
    const auto first =
        s.run("info.databaseTables", json{{"database", address}, {"password", "pw123"}});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), error);
    EXPECT_EQ(SessionPasswords::get(address), "pw123");

    // A second call without the password leaves the session's entry as it was.
    const auto second = s.run("info.databaseTables", json{{"database", address}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), error);
    EXPECT_EQ(SessionPasswords::get(address), "pw123");

    ASSERT_TRUE(s.run("project.saveAs", json{{"path", dir.at("p.ovra")}}));
    std::vector<std::string> seen = dbsec_log_texts(s);
    seen.push_back(tests::TempDir::read(dir.at("p.ovra")));
    EXPECT_EQ(dbsec_found(seen, {"pw123"}), std::vector<std::string>());
}

// A project whose database layer holds a password and secret settings in its
// address (written by hand or by another program) opens with the address
// cleaned: the warning of the unopened table does not show them, the
// password waits in the session's table, and the next save holds neither.
TEST(DatabaseSecrets, AProjectsDatabaseAddressesAreCleanedWhenItIsRead) {
    struct Case {
        const char* origin;  // the layer's source member
        std::string raw;
        std::string cleaned;
        std::optional<std::string> password;  // remembered under the cleaned address
        std::vector<std::string> secrets;
        std::optional<std::string> shown = std::nullopt;  // the dataset's source, when not `raw`
    };
    const std::vector<Case> cases = {
        {"postgis",
         "postgres://ann:s3cret@127.0.0.1:6/gis?sslpassword=x1&sslmode=require",
         "postgres://ann@127.0.0.1:6/gis?sslmode=require",
         "s3cret",
         {"s3cret", "sslpassword"}},
        // A PostGIS layer's database is PostgreSQL, whatever prefix the file wrote.
        {"postgis",
         "postgresql:host=127.0.0.1 port=6 password=T1pw dbname=gis",
         "postgres:host=127.0.0.1 port=6 dbname=gis",
         "T1pw",
         {"T1pw"}},
        {"postgis",
         "pg:host=127.0.0.2 port=6 password=T2pw dbname=gis",
         "postgres:host=127.0.0.2 port=6 dbname=gis",
         "T2pw",
         {"T2pw"}},
        {"postgis",
         "pg://ann:T3pw@127.0.0.3:6/gis",
         "postgres://ann@127.0.0.3:6/gis",
         "T3pw",
         {"T3pw"}},
        {"postgis",
         "host=127.0.0.4 port=6 password=S3pw dbname=gis",
         "postgres:host=127.0.0.4 port=6 dbname=gis",
         "S3pw",
         {"S3pw"}},
        // Nothing listens on port 7 of the loopback address.
        {"mysql",
         "mysql://root:M1pw@127.0.0.5:7/shop?token=M2tk",
         "mysql://root@127.0.0.5:7/shop",
         "M1pw",
         {"M1pw", "M2tk"}},
        // What no rule reads as a database address is kept with its secrets masked.
        {"mysql",
         "host=127.0.0.6 password=M3pw",
         "host=127.0.0.6 password=********",
         std::nullopt,
         {"M3pw"}},
        {"sqlserver",
         "mssql:sa:Q1pw@127.0.0.7/db",
         "mssql:sa:********@127.0.0.7/db",
         std::nullopt,
         {"Q1pw"}},
        // A shown source written apart from the address is made safe on its own.
        {"postgis",
         "postgres:host=127.0.0.8 password=T8pw dbname=gis",
         "postgres:host=127.0.0.8 dbname=gis",
         "T8pw",
         {"T8pw", "T9pw"},
         "pg:host=127.0.0.8 password=T9pw dbname=gis "},
    };
    tests::TempDir dir;
    {
        engine::Session s(engine::Project::create("P"));
        orvella::data::Dataset ds("roads", orvella::geom::GeometryType::Polyline, {});
        s.add_layer(std::move(ds));
        ASSERT_TRUE(s.run("project.saveAs", json{{"path", dir.at("plain.ovra")}}));
    }
    for (const Case& c : cases) {
        json doc = json::parse(tests::TempDir::read(dir.at("plain.ovra")));
        json& layer = doc["maps"][0]["layers"][0];
        layer["source"] = {{c.origin, {{"database", c.raw}, {"table", "public.roads"}}}};
        layer["dataset"]["source"] = c.shown.value_or(c.raw);
        dir.put("held.ovra", doc.dump());

        orvella::tests::CapturedWarnings warnings;
        engine::Session s(engine::Project::create("P"));
        ASSERT_TRUE(s.run("project.open", json{{"path", dir.at("held.ovra")}})) << c.raw;
        ASSERT_EQ(s.map().layers.size(), 1u);
        const auto& source = s.map().layers[0].source;
        ASSERT_TRUE(source);
        const std::string& kept = source->postgis ? source->postgis->database
                                  : source->mysql ? source->mysql->database
                                                  : source->sqlserver->database;
        EXPECT_EQ(kept, c.cleaned) << c.raw;
        if (!c.shown) EXPECT_EQ(s.map().layers[0].dataset.source, c.cleaned) << c.raw;
        const std::string shown = s.map().layers[0].dataset.source.value_or("");
        EXPECT_EQ(dbsec_found({shown}, c.secrets), std::vector<std::string>()) << c.raw;
        // Settings are kept under their text without the "postgres:" that marks them.
        const std::string key =
            c.cleaned.starts_with("postgres:") && !c.cleaned.starts_with("postgres://")
                ? c.cleaned.substr(9)
                : c.cleaned;
        if (c.password) EXPECT_EQ(SessionPasswords::get(key), *c.password) << c.raw;
        // The layer's table could not be opened, and said so.
        ASSERT_FALSE(warnings.texts.empty()) << c.raw;

        ASSERT_TRUE(s.run("project.saveAs", json{{"path", dir.at("again.ovra")}}));
        std::vector<std::string> seen = warnings.texts;
        for (const std::string& t : dbsec_log_texts(s)) seen.push_back(t);
        seen.push_back(tests::TempDir::read(dir.at("again.ovra")));
        EXPECT_EQ(dbsec_found(seen, c.secrets), std::vector<std::string>()) << c.raw;
    }
}

// An address given where a file is expected is shown in the error with its
// secrets masked: the password and every secret query item's value.
TEST(DatabaseSecrets, AnAddressInAFileErrorIsMasked) {
    engine::Session s(engine::Project::create("P"));
    const auto got = s.run(
        "layer.addData", json{{"path", "postgres://ann:s3cret@127.0.0.1:7/gis?sslpassword=x1y2"}});
    ASSERT_FALSE(got);
    std::vector<std::string> seen = dbsec_log_texts(s);
    seen.push_back(got.error());
    EXPECT_EQ(dbsec_found(seen, {"s3cret", "x1y2"}), std::vector<std::string>());
    EXPECT_NE(got.error().find("postgres://ann:********@127.0.0.1:7/gis"), std::string::npos)
        << got.error();
}

}  // namespace database_secrets_test
