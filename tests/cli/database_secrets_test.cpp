// A database address with a password, run from a shell: the program refuses
// the live database by its name and exits 1, and neither its standard error
// nor any file it wrote (its home, configuration, data, cache and temporary
// folders all in one fresh folder) holds the password or the secret query
// items. SQL Server and MySQL settings that cannot be read are refused
// before connecting; PostgreSQL and MySQL addresses name a port of the
// loopback address where nothing listens.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_database_secrets {

using namespace orvella;

struct DbsecRun {
    tests::ProgramRan ran;
    std::vector<std::string> written;  // "path: secret" for every secret found in a file
    std::size_t files = 0;
};

// Runs `args` in a fresh folder that is also the program's whole world of
// writable folders, then reads back every file left there.
// `files` are put into the working folder first (name, content).
DbsecRun dbsec_run(const std::vector<std::string>& args, const std::vector<std::string>& secrets,
                   const std::vector<std::pair<std::string, std::string>>& files = {}) {
    tests::TempDir dir;
    for (const char* sub : {"home", "config", "data", "cache", "state", "tmp", "work"})
        std::filesystem::create_directories(dir.dir / sub);
    for (const auto& [name, content] : files) dir.put("work/" + name, content);
    std::vector<std::string> all = {"-c", "cd \"$0\" && exec \"$@\"", dir.at("work"),
                                    ORVELLA_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    DbsecRun r;
    r.ran = tests::run_command_line(data::ProgramCommand{"/bin/sh",
                                                         std::move(all),
                                                         {{"HOME", dir.at("home")},
                                                          {"XDG_CONFIG_HOME", dir.at("config")},
                                                          {"XDG_DATA_HOME", dir.at("data")},
                                                          {"XDG_CACHE_HOME", dir.at("cache")},
                                                          {"XDG_STATE_HOME", dir.at("state")},
                                                          {"TMPDIR", dir.at("tmp")}}});
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.dir)) {
        if (!entry.is_regular_file()) continue;
        ++r.files;
        const std::string content = tests::TempDir::read(entry.path());
        for (const std::string& secret : secrets) {
            if (content.find(secret) != std::string::npos)
                r.written.push_back(entry.path().string() + ": " + secret);
        }
    }
    return r;
}

TEST(DatabaseSecretsCli, LiveAddressesFailByNameWithoutTheirSecrets) {
    const struct {
        std::string cmd;
        std::string error;
        std::vector<std::string> secrets;
    } cases[] = {
        // Read live: nothing listens on port 5 of the loopback address.
        {R"(layer.addDatabase={"database":"postgres://ann:s3cret@127.0.0.1:5/gis?sslpassword=x"})",
         "layer.addDatabase: gis: connection to server at \"127.0.0.1\", port 5 failed: "
         "Connection refused",
         {"s3cret", "sslpassword"}},
        {R"(layer.addDatabase={"database":"mssql://sa@h:70000/db?pwd=p&token=t"})",
         "db: the connection: port '70000'",
         {"pwd", "token"}},
        {R"(layer.addDatabase={"database":"mariadb://root:p@h:65536/shop"})",
         "shop: the connection: port '65536'",
         {"root:p"}},
        {R"(info.databaseTables={"database":"mysql://u@127.0.0.1:7/shop","password":"pw123"})",
         "info.databaseTables: shop: ",
         {"pw123"}},
    };
    for (const auto& c : cases) {
        const DbsecRun r = dbsec_run({"run", "--cmd", c.cmd, "--save", "p.ovra"}, c.secrets);
        EXPECT_EQ(r.ran.code, 1) << c.cmd << "\n" << r.ran.err;
        EXPECT_NE(r.ran.err.find(c.error), std::string::npos) << c.cmd << "\n" << r.ran.err;
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(r.ran.err.find(secret), std::string::npos) << secret << "\n" << r.ran.err;
            EXPECT_EQ(r.ran.out.find(secret), std::string::npos) << secret << "\n" << r.ran.out;
        }
        EXPECT_EQ(r.written, std::vector<std::string>()) << c.cmd;
    }
}

// A project whose database layers hold passwords in their addresses opens,
// warns that their tables can't be opened, and saves again: neither the
// warnings nor the saved project show the passwords.
TEST(DatabaseSecretsCli, AProjectsDatabasePasswordsStayHiddenWhenItIsSavedAgain) {
    const std::string point =
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
        R"("geometry":{"type":"Point","coordinates":[1,2]}}]})";
    tests::TempDir keep;
    keep.put("pts.geojson", point);
    const auto again = tests::run_command_line(data::ProgramCommand{
        ORVELLA_CLI_PATH, {"run", "--data", keep.at("pts.geojson"), "--save", keep.at("p.ovra")}});
    ASSERT_EQ(again.code, 0) << again.err;
    const std::vector<std::pair<std::string, std::vector<std::string>>> forms = {
        {R"({"postgis":{"database":"postgres://ann:S1pw@127.0.0.1:5/gis?sslpassword=S2x","table":"pts"}})",
         {"S1pw", "S2x"}},
        {R"({"postgis":{"database":"host=127.0.0.1 password=S3pw dbname=gis","table":"pts"}})",
         {"S3pw"}},
        {R"({"mysql":{"database":"mysql://root:S4pw@127.0.0.1:7/shop?token=S5tk","table":"pts"}})",
         {"S4pw", "S5tk"}},
    };
    for (const auto& [source, secrets] : forms) {
        nlohmann::json doc = nlohmann::json::parse(tests::TempDir::read(keep.at("p.ovra")));
        doc["maps"][0]["layers"][0]["source"] = nlohmann::json::parse(source);
        const DbsecRun r = dbsec_run({"run", "--project", "held.ovra", "--save", "out.ovra"},
                                     secrets, {{"held.ovra", doc.dump()}});
        EXPECT_EQ(r.ran.code, 0) << source << "\n" << r.ran.err;
        // The table could not be opened, and the warning names the layer.
        EXPECT_NE(r.ran.err.find("pts: "), std::string::npos) << r.ran.err;
        for (const std::string& secret : secrets)
            EXPECT_EQ(r.ran.err.find(secret), std::string::npos) << secret << "\n" << r.ran.err;
        // The held project keeps its secrets (it is the input); out.ovra may not.
        std::vector<std::string> out_files;
        for (const std::string& w : r.written)
            if (w.find("held.ovra") == std::string::npos) out_files.push_back(w);
        EXPECT_EQ(out_files, std::vector<std::string>()) << source;
        EXPECT_GE(r.files, 2u);
    }
}

// The check of the written files finds a secret where one was written: a
// project saved with the text in a group's name keeps it, as a name is no
// secret to the program.
TEST(DatabaseSecretsCli, TheFileCheckSeesWhatARunWrote) {
    const DbsecRun r = dbsec_run(
        {"run", "--cmd", R"(group.add={"name":"pw123 atlas"})", "--save", "p.ovra"}, {"pw123"});
    ASSERT_EQ(r.ran.code, 0) << r.ran.err;
    EXPECT_GE(r.files, 1u);
    EXPECT_EQ(r.written.size(), 1u);
}

}  // namespace cli_database_secrets
