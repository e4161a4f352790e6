// The loopback TDS server that stands in for SQL Server, checked with two
// independent clients: FreeTDS's tsql and node's tedious must read exactly
// the rows of its script, be refused a wrong password with error 18456, and
// (tedious) refuse a self-signed certificate and sign in with NTLMv2.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "memory_cap.hpp"
#include "tds_fake.hpp"
#include "temp_dir.hpp"

namespace {

using nlohmann::json;

// Shared by the script's SQL login and the clients, so the two can't drift apart. The tests for
// refusal pass a different text.
const char* const kTfpPassword = "Secret#1";

// The peers come from scripts/setup.sh (freetds-bin, npm tedious).
#define TFP_NEED_TSQL()                            \
    if (!std::filesystem::exists("/usr/bin/tsql")) \
    GTEST_SKIP() << "tsql (freetds-bin) is not installed"
// Both macros end in GTEST_SKIP, which returns from the enclosing function. They therefore belong
// at the top of a TEST body, before a server is started, and can't be used in a helper that
// returns a value.
#define TFP_NEED_TEDIOUS()                                                               \
    if (!std::filesystem::exists("/opt/orvella-node/node_modules/tedious/package.json")) \
    GTEST_SKIP() << "node with tedious is not installed"

std::string tfp_long_text() {
    // The loop counts UTF-8 bytes. One round is 16 characters in 19 bytes, so it stops after 316
    // rounds at 6004 bytes, which is 5056 characters or 10112 bytes as UTF-16. A plain nvarchar
    // ends at 8000 bytes, so the text has to travel as nvarchar(max).
    std::string s;
    while (s.size() < 6000) s += "Grüße aus Köln, ";
    return s;  // over 8000 bytes as UTF-16
}

// Statements covering every column type, nulls and a long nvarchar(max).
json tfp_statements() {
    // The values sit at the edges: 255 and -32768 bound tinyint and smallint, and the bigint is
    // -(2^53 - 1), the limit of JavaScript's safe integers. The fractions 3.25, -0.5 and 1.5 are
    // exact in binary, so a real and a float print alike in both peers. The second row puts nulls
    // next to values, which would shift the following columns if a null were written with a wrong
    // length.
    return json::array(
        {{{"sql", "SELECT id, tiny, small, big, ratio, r, flag, name, code FROM kinds"},
          {"columns",
           {{{"name", "id"}, {"type", "int"}},
            {{"name", "tiny"}, {"type", "tinyint"}},
            {{"name", "small"}, {"type", "smallint"}},
            {{"name", "big"}, {"type", "bigint"}},
            {{"name", "ratio"}, {"type", "float"}},
            {{"name", "r"}, {"type", "real"}},
            {{"name", "flag"}, {"type", "bit"}},
            {{"name", "name"}, {"type", "nvarchar(40)"}},
            {{"name", "code"}, {"type", "varchar(10)"}}}},
          {"rows",
           {{1, 255, -32768, -9007199254740991LL, 3.25, -0.5, true, "Zürich 東京", "café"},
            {2, nullptr, 12, 42, nullptr, 1.5, false, nullptr, nullptr}}}},
         {{"sql", "SELECT id, note, blob, uid FROM longs"},
          {"columns",
           {{{"name", "id"}, {"type", "int"}},
            {{"name", "note"}, {"type", "nvarchar(max)"}},
            {{"name", "blob"}, {"type", "varbinary(max)"}},
            {{"name", "uid"}, {"type", "uniqueidentifier"}}}},
          {"rows",
           {{1,
             tfp_long_text(),
             {{"hex", "0102A0FF00"}},
             {{"guid", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}}},
            {2, nullptr, nullptr, nullptr}}}}});
}

// Types the product reads past (datetime2, decimal): the peers show their
// values, so their lengths on the wire are right.
const char* const kTfpStamps = "SELECT d, n FROM stamps";

// The base script for the tests below. They add statements or settings to the returned copy, which
// must happen before the fake is constructed from it. The argument picks the kind of server
// certificate.
json tfp_script(const char* tls = "ca") {
    json statements = tfp_statements();
    statements.push_back(
        {{"sql", kTfpStamps},
         {"columns",
          {{{"name", "d"}, {"type", "datetime2"}}, {{"name", "n"}, {"type", "decimal(12,3)"}}}},
         {"rows",
          // (json::array: pairs of text would read as an object)
          json::array({json::array({"2024-05-01T12:34:56.1234567", "-123456.789"}),
                       json::array({"0001-01-01 00:00:00", "0"})})}});
    // One login of each kind: "sa" signs in with a SQL password, and CORP\jane has the ntlm flag
    // and signs in through the NTLM exchange.
    return {{"tls", tls},
            {"logins",
             {{{"user", "sa"}, {"password", kTfpPassword}},
              {{"user", "CORP\\jane"}, {"password", "J4ne!pw"}, {"ntlm", true}}}},
            {"statements", statements}};
}

// A value as both peers print it: integers in decimal, bits as 1/0, binary
// as lower-case hex, GUIDs upper-case, NULL for null.
std::string tfp_text(const json& v) {
    if (v.is_null()) return "NULL";
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    // Returned as it is, because dump() at the end would put quotes around it and escape
    // characters.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_object() && v.contains("hex")) {
        std::string h = v["hex"].get<std::string>();
        // The cast matters: std::tolower is undefined for negative values, which a plain char can
        // hold.
        for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return h;
    }
    if (v.is_object() && v.contains("guid")) {
        std::string g = v["guid"].get<std::string>();
        for (char& c : g) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return g;
    }
    // What is left is numbers, whose JSON form is the printed form: 42 gives "42" and 3.25 gives
    // "3.25".
    return v.dump();
}

using TfpRows = std::vector<std::vector<std::string>>;

// Turns the rows of a scripted statement into the texts a peer should show, so script and
// expectation share one source. The statement must have "rows" directly; one with "result_sets"
// doesn't fit.
TfpRows tfp_expected(const json& statement) {
    TfpRows out;
    for (const json& row : statement["rows"]) {
        std::vector<std::string> r;
        for (const json& v : row) r.push_back(tfp_text(v));
        out.push_back(r);
    }
    return out;
}

std::string tfp_shell_quote(const std::string& s) {
    std::string out = "'";
    // Inside single quotes the shell gives no character a special meaning except the quote itself,
    // so each quote closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs tsql with the statements (each followed by "go") under a freetds.conf
// that demands encryption and checks the certificate against `ca`.
std::string tfp_tsql(const tdsfake::TdsFake& fake, const std::string& password,
                     const std::vector<std::string>& statements, const std::string& ca) {
    // The directory holds the configuration and the input, so it has to live until the program has
    // ended; it goes away on return.
    orvella::tests::TempDir tmp;
    // Without a CA: "encryption = off" (login-only where the server offers TLS).
    tmp.put("freetds.conf", ca.empty() ? "[global]\n\ttds version = 7.4\n\tencryption = off\n"
                                       : "[global]\n\ttds version = 7.4\n\tencryption = require\n"
                                         "\tca file = " +
                                             ca + "\n");
    std::string input;
    // tsql sends what it has gathered when it reads a line with "go", so each statement becomes a
    // batch of its own with its own result.
    for (const std::string& s : statements) input += s + "\ngo\n";
    tmp.put("input.sql", input + "exit\n");
    // Error output is joined to the normal output, since the callers look for server messages such
    // as "Msg 18456" in the returned text. Just the password is quoted; the temporary paths stand
    // bare and must not contain spaces.
    const std::string cmd = "FREETDSCONF=" + tmp.at("freetds.conf") +
                            " TDSVER=7.4 tsql -o q -H 127.0.0.1 -p " + std::to_string(fake.port()) +
                            " -U sa -P " + tfp_shell_quote(password) + " -D gis < " +
                            tmp.at("input.sql") + " 2>&1";
    return orvella::tests::run_program("/bin/sh", {"-c", cmd}).output;
}

// The rows of tsql's quiet output: tab-separated lines after each header.
std::vector<TfpRows> tfp_tsql_sets(const std::string& output,
                                   const std::vector<std::string>& headers) {
    std::vector<TfpRows> sets;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // A line that equals one of the headers starts a new set. Callers must spell each header
        // exactly, tabs included, or its rows end up in the set before it.
        if (std::find(headers.begin(), headers.end(), line) != headers.end()) {
            sets.emplace_back();
            continue;
        }
        // Skips whatever tsql prints before the first header, and blank lines. A row whose single
        // column is empty would be skipped too.
        if (sets.empty() || line.empty()) continue;
        std::vector<std::string> cells;
        std::size_t at = 0;
        // Cuts at each tab and keeps empty cells: "1", tab, tab, "x" gives "1", "" and "x". A
        // value that itself holds a tab or a line break can't be read back this way.
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            cells.push_back(line.substr(at, tab - at));
        // The last cell has no tab after it, so a line with n tabs yields n + 1 cells.
        cells.push_back(line.substr(at));
        sets.back().push_back(cells);
    }
    return sets;
}

// Runs the node script with one JSON configuration and returns the JSON that it prints. The caller
// gives the login and the requests; the port is filled in here, as it differs with each fake.
json tfp_tedious(const tdsfake::TdsFake& fake, json config) {
    orvella::tests::TempDir tmp;
    config["port"] = fake.port();
    // The fake's own CA is the default, so a test gets certificate checking without asking for it.
    // A test that wants the wrong CA brings its own value, which is kept.
    if (!config.contains("ca")) config["ca"] = fake.ca_file();
    tmp.put("config.json", config.dump());
    const std::string script =
        std::string(ORVELLA_TEST_DATA) + "/../data/sqlserver/tedious_peer.js";
    const std::string cmd =
        "NODE_PATH=/opt/orvella-node/node_modules node " + script + " " + tmp.at("config.json");
    const auto run = orvella::tests::run_program("/bin/sh", {"-c", cmd});
    // Parsing without exceptions: broken output gives a discarded value. The check below then
    // fails with the output's beginning in the message, which usually tells what went wrong in
    // node.
    const json out = json::parse(run.output, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << run.output.substr(0, 2000);
    // An answer of the normal shape that says "not connected", so that callers can still look up
    // the keys they expect.
    if (out.is_discarded())
        return {{"connected", false},
                {"error", nullptr},
                {"server_errors", json::array()},
                {"results", json::array()}};
    return out;
}

TfpRows tfp_rows(const json& result) {
    TfpRows out;
    // A result without "rows" counts as one with no rows, so a failed request can be compared like
    // the others.
    for (const json& row : result.value("rows", json::array())) {
        std::vector<std::string> r;
        for (const json& v : row) r.push_back(tfp_text(v));
        out.push_back(r);
    }
    return out;
}

std::vector<std::string> tfp_sql_of(const json& statements) {
    std::vector<std::string> out;
    for (const json& s : statements) out.push_back(s["sql"].get<std::string>());
    return out;
}

TEST(SqlServerFakePeer, TsqlReadsTheScriptedRowsExactly) {
    TFP_NEED_TSQL();
    tdsfake::TdsFake fake(tfp_script());
    const json statements = tfp_statements();
    std::vector<std::string> sql = tfp_sql_of(statements);
    // The stamps statement is added by hand because its rows can't go through tfp_expected: tsql
    // prints dates and decimals in a form of its own.
    sql.push_back(kTfpStamps);
    const std::string out = tfp_tsql(fake, kTfpPassword, sql, fake.ca_file());
    const auto sets = tfp_tsql_sets(
        out, {"id\ttiny\tsmall\tbig\tratio\tr\tflag\tname\tcode", "id\tnote\tblob\tuid", "d\tn"});
    // Asserted before the sets are indexed, with the whole output as the message. A header that
    // isn't found shows up here as a missing set.
    ASSERT_EQ(sets.size(), 3u) << out;
    EXPECT_EQ(sets[0], tfp_expected(statements[0]));
    EXPECT_EQ(sets[1], tfp_expected(statements[1]));
    // tsql's default date format (minutes only).
    EXPECT_EQ(sets[2],
              (TfpRows{{"May  1 2024 12:34PM", "-123456.789"}, {"Jan  1 1 12:00AM", "0.000"}}));
    const auto log = fake.log();
    const auto login =
        std::find_if(log.begin(), log.end(), [](const json& e) { return e["event"] == "login"; });
    ASSERT_NE(login, log.end());
    // The fake's own record of the login: the configuration demanded encryption, so the whole
    // session has to be encrypted, not just the login.
    EXPECT_EQ((*login)["encryption"], "full");
    EXPECT_EQ((*login)["user"], "sa");
    EXPECT_EQ((*login)["database"], "gis");
    EXPECT_EQ(fake.statements().size(), 3u);
}

TEST(SqlServerFakePeer, TsqlEncryptsOnlyTheLoginWhenBothSidesSayOff) {
    TFP_NEED_TSQL();
    json script = tfp_script();
    // Both sides have to say off. The fake is set here, and tsql gets "encryption = off" through
    // the empty CA path below.
    script["encryption"] = "off";
    tdsfake::TdsFake fake(script);
    const json statements = tfp_statements();
    const std::string out = tfp_tsql(fake, kTfpPassword, {statements[0]["sql"]}, "");
    const auto sets = tfp_tsql_sets(out, {"id\ttiny\tsmall\tbig\tratio\tr\tflag\tname\tcode"});
    ASSERT_EQ(sets.size(), 1u) << out;
    EXPECT_EQ(sets[0], tfp_expected(statements[0]));
    const auto log = fake.log();
    const auto login =
        std::find_if(log.begin(), log.end(), [](const json& e) { return e["event"] == "login"; });
    ASSERT_NE(login, log.end());
    // Even then the login packet is encrypted, because it carries the password; the statements and
    // rows after it travel in the clear.
    EXPECT_EQ((*login)["encryption"], "login-only");
}

TEST(SqlServerFakePeer, TediousReadsTheScriptedRowsByBatchAndByParameters) {
    TFP_NEED_TEDIOUS();
    json script = tfp_script();
    // sp_executesql with NVARCHAR parameters, one of them long enough to
    // travel as nvarchar(max).
    script["statements"].push_back({{"sql", "SELECT id FROM kinds WHERE name = @p1 AND note = @p2"},
                                    {"params", {"Zürich 東京", tfp_long_text()}},
                                    {"columns", {{{"name", "id"}, {"type", "int"}}}},
                                    {"rows", {{7}}}});
    tdsfake::TdsFake fake(script);
    const json statements = tfp_statements();
    // The order fixes the indexes used below: 0 and 1 are the two statements as batches, 2 and 3
    // the same two as calls, 4 the stamps and 5 the one with parameters.
    json requests = json::array();
    for (const json& s : statements) requests.push_back({{"sql", s["sql"]}, {"batch", true}});
    for (const json& s : statements) requests.push_back({{"sql", s["sql"]}, {"batch", false}});
    requests.push_back({{"sql", kTfpStamps}});
    requests.push_back({{"sql", "SELECT id FROM kinds WHERE name = @p1 AND note = @p2"},
                        {"params",
                         {{{"name", "p1"}, {"type", "NVarChar"}, {"value", "Zürich 東京"}},
                          {{"name", "p2"}, {"type", "NVarChar"}, {"value", tfp_long_text()}}}}});
    // A larger packet size than the default: the reply comes in packets of it.
    const json out = tfp_tedious(fake, {{"user", "sa"},
                                        {"password", kTfpPassword},
                                        {"packet_size", 16384},
                                        {"requests", requests}});
    ASSERT_EQ(out.value("connected", false), true) << out.dump();
    ASSERT_EQ(out["results"].size(), 6u) << out.dump();
    // i % 2 leads back to the statement: results 0 and 2 belong to the first, 1 and 3 to the
    // second. Batch and call must give the same rows.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(out["results"][i]["error"].is_null()) << out["results"][i].dump();
        EXPECT_EQ(tfp_rows(out["results"][i]), tfp_expected(statements[i % 2])) << i;
    }
    // tedious keeps milliseconds of a datetime2 and reads a decimal as a number.
    EXPECT_EQ(tfp_rows(out["results"][4]), (TfpRows{{"2024-05-01T12:34:56.123Z", "-123456.789"},
                                                    {"0001-01-01T00:00:00.000Z", "0"}}));
    EXPECT_TRUE(out["results"][5]["error"].is_null()) << out["results"][5].dump();
    EXPECT_EQ(tfp_rows(out["results"][5]), TfpRows{{"7"}});
    std::vector<json> rpcs;
    for (const json& e : fake.log())
        if (e["event"] == "rpc") rpcs.push_back(e);
    // Four calls: the two plain statements, the stamps, which don't ask for a batch, and the one
    // with parameters. That makes the last one index 3.
    ASSERT_EQ(rpcs.size(), 4u);
    EXPECT_EQ(rpcs[3]["params"], json({"Zürich 東京", tfp_long_text()}));
}

TEST(SqlServerFakePeer, AWrongPasswordGivesLoginError18456ToBoth) {
    TFP_NEED_TSQL();
    TFP_NEED_TEDIOUS();
    tdsfake::TdsFake fake(tfp_script());
    // SELECT 1 isn't scripted, which doesn't matter: the login is refused before any statement is
    // sent.
    const std::string out = tfp_tsql(fake, "wrong", {"SELECT 1"}, fake.ca_file());
    EXPECT_NE(out.find("Msg 18456"), std::string::npos) << out;
    EXPECT_NE(out.find("Login failed for user 'sa'."), std::string::npos) << out;
    const json t =
        tfp_tedious(fake, {{"user", "sa"}, {"password", "wrong"}, {"requests", json::array()}});
    // The default is the opposite of what is wanted, so an answer that lacks the key fails the
    // check instead of passing it.
    EXPECT_EQ(t.value("connected", true), false);
    ASSERT_FALSE(t["server_errors"].empty()) << t.dump();
    EXPECT_EQ(t["server_errors"][0]["number"], 18456);
    EXPECT_EQ(t["server_errors"][0]["message"], "Login failed for user 'sa'.");
    int logins = 0;
    for (const json& e : fake.log()) {
        if (e["event"] != "login") continue;
        ++logins;
        EXPECT_EQ(e["ok"], false);
    }
    // One attempt from each client. A client that tried again after the refusal would raise the
    // count.
    EXPECT_EQ(logins, 2);
}

TEST(SqlServerFakePeer, TediousRefusesASelfSignedCertificateAndAnUnrelatedCa) {
    TFP_NEED_TSQL();
    TFP_NEED_TEDIOUS();
    tdsfake::TdsFake self_signed(tfp_script("self-signed"));
    // The configuration names no CA, so the helper puts in the fake's own. That CA didn't sign
    // this certificate, and tedious has to refuse it.
    const json a = tfp_tedious(
        self_signed, {{"user", "sa"}, {"password", kTfpPassword}, {"requests", json::array()}});
    EXPECT_EQ(a.value("connected", true), false);
    EXPECT_NE(a["error"].value("message", "").find("self-signed certificate"), std::string::npos)
        << a.dump();
    tdsfake::TdsFake fake(tfp_script());
    // The reverse case: the certificate is properly signed, but the client is given a CA that has
    // nothing to do with it.
    const json b = tfp_tedious(fake, {{"user", "sa"},
                                      {"password", kTfpPassword},
                                      {"ca", fake.other_ca_file()},
                                      {"requests", json::array()}});
    EXPECT_EQ(b.value("connected", true), false);
    EXPECT_NE(b["error"].value("message", "").find("certificate"), std::string::npos) << b.dump();
    // tsql refuses the self-signed server as well.
    const std::string out =
        tfp_tsql(self_signed, kTfpPassword, {"SELECT 1"}, self_signed.ca_file());
    // SELECT 1 isn't scripted, so a server that had received it would have answered with this
    // text. Its absence shows that the statement didn't get through.
    EXPECT_EQ(out.find("tds_fake: no answer"), std::string::npos) << out;
    // This log covers both clients, tedious and tsql: neither got as far as sending a login.
    for (const json& e : self_signed.log()) EXPECT_NE(e["event"], "login");
}

TEST(SqlServerFakePeer, TediousSignsInWithNtlmv2AndAWrongNtlmPasswordIsRefused) {
    TFP_NEED_TEDIOUS();
    tdsfake::TdsFake fake(tfp_script());
    const json requests = json::array({{{"sql", tfp_statements()[0]["sql"]}}});
    // The domain makes tedious use NTLM, and the fake knows the account under the joined name
    // CORP\jane.
    const json ok = tfp_tedious(
        fake,
        {{"user", "jane"}, {"domain", "CORP"}, {"password", "J4ne!pw"}, {"requests", requests}});
    ASSERT_EQ(ok.value("connected", false), true) << ok.dump();
    EXPECT_EQ(tfp_rows(ok["results"][0]), tfp_expected(tfp_statements()[0]));
    // The password differs from the right one in its last letter alone, so the fake has to verify
    // the NTLM response itself rather than just see that one came.
    const json bad = tfp_tedious(
        fake,
        {{"user", "jane"}, {"domain", "CORP"}, {"password", "J4ne!pX"}, {"requests", requests}});
    EXPECT_EQ(bad.value("connected", true), false);
    std::vector<json> logins;
    for (const json& e : fake.log())
        if (e["event"] == "login") logins.push_back(e);
    // Refused logins are logged as well, in the order they came: index 0 is the good one and index
    // 1 the bad one.
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0]["sign_in"], "ntlm");
    EXPECT_EQ(logins[0]["user"], "CORP\\jane");
    EXPECT_EQ(logins[0]["ok"], true);
    EXPECT_EQ(logins[1]["ok"], false);
}

TEST(SqlServerFakePeer, TediousCancelsASlowStatementAndTheConnectionGoesOn) {
    TFP_NEED_TEDIOUS();
    json script = tfp_script();
    // The client gives up after 300 ms, the reply would need 4000 ms. The wide gap keeps a slow
    // machine from changing the outcome.
    script["statements"].push_back({{"sql", "SELECT slow"},
                                    {"delay_ms", 4000},
                                    {"columns", {{{"name", "v"}, {"type", "int"}}}},
                                    {"rows", {{1}}}});
    tdsfake::TdsFake fake(script);
    const json requests =
        json::array({{{"sql", "SELECT slow"}}, {{"sql", tfp_statements()[0]["sql"]}}});
    const json out = tfp_tedious(fake, {{"user", "sa"},
                                        {"password", kTfpPassword},
                                        {"request_timeout", 300},
                                        {"requests", requests}});
    ASSERT_EQ(out["results"].size(), 2u) << out.dump();
    EXPECT_EQ(out["results"][0]["error"]["code"], "ETIMEOUT") << out.dump();
    EXPECT_TRUE(out["results"][0]["rows"].empty());
    // The second request runs on the connection that was just cancelled. It reads its own rows
    // only if the cancelled statement's reply was properly ended first.
    EXPECT_TRUE(out["results"][1]["error"].is_null()) << out.dump();
    EXPECT_EQ(tfp_rows(out["results"][1]), tfp_expected(tfp_statements()[0]));
    bool attention = false;
    // The attention event is the client's cancel signal. Seeing it in the log shows that tedious
    // really cancelled at the server rather than just stopped waiting.
    for (const json& e : fake.log()) attention = attention || e["event"] == "attention";
    EXPECT_TRUE(attention);
}

TEST(SqlServerFakePeer, TediousReadsSeveralResultSetsThenTheErrorAfterThem) {
    TFP_NEED_TEDIOUS();
    json script = tfp_script();
    const json cols = {{{"name", "v"}, {"type", "int"}}};
    // Two result sets, an informational message and then an error, all in one reply. "after_rows"
    // puts the error behind the rows, so they have to be delivered before it.
    script["statements"].push_back(
        {{"sql", "SELECT two"},
         {"result_sets",
          {{{"columns", cols}, {"rows", {{1}, {2}}}}, {{"columns", cols}, {"rows", {{3}}}}}},
         {"info", {{"number", 5701}, {"message", "just so you know"}}},
         {"error", {{"number", 208}, {"message", "Invalid object name 'x'."}, {"severity", 16}}},
         {"after_rows", true}});
    // The connection breaks in the middle of the rows, so the client can't take what it has for a
    // whole result.
    script["statements"].push_back({{"sql", "SELECT half"},
                                    {"drop", "mid_reply"},
                                    {"columns", cols},
                                    {"rows", {{1}, {2}, {3}, {4}}}});
    tdsfake::TdsFake fake(script);
    const json requests = json::array({{{"sql", "SELECT two"}}, {{"sql", "SELECT half"}}});
    const json out =
        tfp_tedious(fake, {{"user", "sa"}, {"password", kTfpPassword}, {"requests", requests}});
    ASSERT_EQ(out["results"].size(), 2u) << out.dump();
    // The rows of both sets come back in one list, 1 and 2 from the first and 3 from the second.
    EXPECT_EQ(tfp_rows(out["results"][0]), (TfpRows{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(out["results"][0]["error"]["message"], "Invalid object name 'x'.") << out.dump();
    ASSERT_FALSE(out["server_errors"].empty());
    // The error is first in the list: the informational message 5701 isn't counted among the
    // errors.
    EXPECT_EQ(out["server_errors"][0]["number"], 208);
    // The connection dropped half-way through the reply.
    EXPECT_FALSE(out["results"][1]["error"].is_null()) << out.dump();
}

TEST(SqlServerFakePeer, TediousReadsAGeneratedPolygonGrid) {
    TFP_NEED_TEDIOUS();
    json script = tfp_script();
    // The fake makes the rows itself from a count, so the script stays small. 2500 rows give two
    // and a half grid rows of 1000 squares.
    script["statements"].push_back(
        {{"sql", "SELECT id, wkb, name FROM grid"}, {"generate", {{"rows", 2500}}}});
    tdsfake::TdsFake fake(script);
    const json out =
        tfp_tedious(fake, {{"user", "sa"},
                           {"password", kTfpPassword},
                           {"requests", {{{"sql", "SELECT id, wkb, name FROM grid"}}}}});
    ASSERT_EQ(out["results"].size(), 1u) << out.dump().substr(0, 2000);
    const TfpRows rows = tfp_rows(out["results"][0]);
    ASSERT_EQ(rows.size(), 2500u);
    // Row 1001 is the first square of the grid's second row: (0, 0.01)-(0.01, 0.02).
    const std::string x0 = "0000000000000000", x1 = "7b14ae47e17a843f", y2 = "7b14ae47e17a943f";
    EXPECT_EQ(rows[1000][0], "1001");
    // After the header come five points as x, y pairs: (0, 0.01), (0.01, 0.01), (0.01, 0.02), (0,
    // 0.02) and the first again, which closes the ring. x1 stands for 0.01 both as an x and as a
    // y, so the constants must be read in pairs.
    EXPECT_EQ(rows[1000][1],
              "01030000000100000005000000" + x0 + x1 + x1 + x1 + x1 + y2 + x0 + y2 + x0 + x1);
    EXPECT_EQ(rows[1000][2], "cell 1001");
    EXPECT_EQ(rows[2499][0], "2500");
}

// Asks a SQL Server Browser for an instance; empty when no answer comes.
std::string tfp_browser_ask(const std::string& host, std::uint16_t port,
                            const std::string& instance) {
    // A datagram socket, as the browser service speaks UDP. There is no connection, so an unknown
    // instance shows only as silence.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    // The request is the byte 4, the instance name and a closing zero byte. The zero is added as a
    // counted string because appending "\0" as a literal would add nothing.
    const std::string ask = "\x04" + instance + std::string(1, '\0');
    ::sendto(fd, ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::string answer;
    // Waits at most one second. On a time-out poll returns 0, the answer stays empty, and the
    // socket is still closed below.
    if (::poll(&p, 1, 1000) == 1) {
        char buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // recv gives -1 on an error, which must not be turned into a size.
        if (n > 0) answer.assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

TEST(SqlServerFakeHarness, TheBrowserAnswersKnownInstancesWithTheTcpPort) {
    json script = tfp_script();
    // One known instance; the name "OTHER", asked for below, is left out on purpose.
    script["browser"] = {{"SQLEXPRESS", true}};
    tdsfake::FakeOptions options{script, tdsfake::random_loopback(), true};
    tdsfake::TdsFake fake(options);
    ASSERT_TRUE(fake.browser_port().has_value());
    const std::string answer = tfp_browser_ask(fake.host(), *fake.browser_port(), "SQLEXPRESS");
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ(answer[0], '\x05');
    const std::string text = answer.substr(3);
    // Bytes 1 and 2 hold the length of the text, low byte first: 0x2C and 0x01 would mean 300. The
    // casts keep a byte above 127 from turning negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(answer[1]) | (static_cast<unsigned char>(answer[2]) << 8),
              text.size());
    EXPECT_NE(text.find(";InstanceName;SQLEXPRESS;"), std::string::npos) << text;
    EXPECT_NE(text.find(";tcp;" + std::to_string(fake.port()) + ";;"), std::string::npos) << text;
    // This call waits out its full second, since the server stays silent for a name it doesn't
    // know.
    EXPECT_EQ(tfp_browser_ask(fake.host(), *fake.browser_port(), "OTHER"), "");
    std::vector<std::string> asked;
    for (const json& e : fake.log())
        if (e["event"] == "browser") asked.push_back(e["instance"]);
    // The unanswered question is in the log too, so the silence was the server's choice and not a
    // lost datagram.
    EXPECT_EQ(asked, (std::vector<std::string>{"SQLEXPRESS", "OTHER"}));
}

TEST(SqlServerFakeHarness, LogRecordsStatementsAndParamsAndStopLeavesNoProcess) {
    TFP_NEED_TEDIOUS();
    json script = tfp_script();
    script["statements"].push_back({{"sql", "SELECT @p1"},
                                    {"columns", {{{"name", "v"}, {"type", "nvarchar(10)"}}}},
                                    {"rows", {{"x"}}}});
    tdsfake::TdsFake fake(script);
    EXPECT_TRUE(std::filesystem::exists(fake.ca_file()));
    EXPECT_TRUE(std::filesystem::exists(fake.other_ca_file()));
    EXPECT_EQ(fake.address("sa", "gis", "encrypt=true"),
              "mssql://sa@127.0.0.1:" + std::to_string(fake.port()) + "/gis?ca=" + fake.ca_file() +
                  "&encrypt=true");
    // The statement uses just @p1; the other four parameters are there for the log, one for each
    // further type, with a null at the end.
    const json requests =
        json::array({{{"sql", "SELECT @p1"},
                      {"params",
                       {{{"name", "p1"}, {"type", "NVarChar"}, {"value", "héllo"}},
                        {{"name", "p2"}, {"type", "Int"}, {"value", -42}},
                        {{"name", "p3"}, {"type", "Float"}, {"value", 2.5}},
                        {{"name", "p4"}, {"type", "Bit"}, {"value", true}},
                        {{"name", "p5"}, {"type", "NVarChar"}, {"value", nullptr}}}}},
                     {{"sql", "SELECT nothing FROM nowhere"}, {"batch", true}}});
    const json out =
        tfp_tedious(fake, {{"user", "sa"}, {"password", kTfpPassword}, {"requests", requests}});
    ASSERT_EQ(out["results"].size(), 2u) << out.dump();
    // Not scripted: error 50000 naming the statement.
    EXPECT_EQ(out["results"][1]["error"]["message"],
              "tds_fake: no answer scripted for: SELECT nothing FROM nowhere");
    const auto statements = fake.statements();
    ASSERT_GE(statements.size(), 3u);  // tedious's SET batch first
    // Counted from the end, because tedious sends a batch of its own first and the number of those
    // isn't this test's concern.
    EXPECT_EQ(statements[statements.size() - 2], "SELECT @p1");
    EXPECT_EQ(statements.back(), "SELECT nothing FROM nowhere");
    bool seen = false;
    for (const json& e : fake.log())
        if (e["event"] == "rpc" && e["sql"] == "SELECT @p1")
            seen = e["params"] == json::array({"héllo", -42, 2.5, true, nullptr});
    EXPECT_TRUE(seen);
    // Process id and directory are noted while the fake still runs, to have something to look for
    // after stop().
    const pid_t pid = fake.pid();
    const std::string dir = fake.dir();
    ASSERT_GT(pid, 0);
    fake.stop();
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for still exists in this sense, so ESRCH shows that stop() also collected it.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(SqlServerFakeHarness, TheProbeAndSetBatchesAreAnsweredAndTimesFallThrough) {
    TFP_NEED_TEDIOUS();
    json script = tfp_script();
    // These three settings feed the probe's answer: 10.50.1600.1 gives the major version 10,
    // followed by the schema and the level. Neither the probe nor the SET batch is among the
    // scripted statements; the fake answers both by itself.
    script["version"] = "10.50.1600.1";
    script["default_schema"] = "sales";
    script["compatibility_level"] = 100;
    const json cols = {{{"name", "v"}, {"type", "int"}}};
    // This entry serves one request and is then used up; the next entry with the same SQL takes
    // over. The order of the two therefore matters.
    script["statements"].push_back(
        {{"sql", "SELECT again"}, {"drop", "before_reply"}, {"times", 1}});
    script["statements"].push_back({{"sql", "SELECT again"}, {"columns", cols}, {"rows", {{5}}}});
    tdsfake::TdsFake fake(script);
    const std::string probe =
        "SELECT CAST(SERVERPROPERTY('ProductMajorVersion') AS INT), SCHEMA_NAME(), (SELECT "
        "CAST(compatibility_level AS INT) FROM sys.databases WHERE database_id = DB_ID())";
    const json first =
        tfp_tedious(fake, {{"user", "sa"},
                           {"password", kTfpPassword},
                           {"requests",
                            {{{"sql", "SET NOCOUNT ON; SET LOCK_TIMEOUT 30000;"}, {"batch", true}},
                             {{"sql", probe}},
                             {{"sql", "SELECT again"}}}}});
    ASSERT_EQ(first["results"].size(), 3u) << first.dump();
    EXPECT_TRUE(first["results"][0]["error"].is_null()) << first.dump();
    EXPECT_EQ(tfp_rows(first["results"][1]), (TfpRows{{"10", "sales", "100"}}));
    EXPECT_FALSE(first["results"][2]["error"].is_null()) << first.dump();  // dropped
    // A second run with a new connection, as the first one was dropped. The count of uses belongs
    // to the server, not to the session, so the drop doesn't happen again.
    const json second = tfp_tedious(
        fake,
        {{"user", "sa"}, {"password", kTfpPassword}, {"requests", {{{"sql", "SELECT again"}}}}});
    ASSERT_EQ(second["results"].size(), 1u) << second.dump();
    EXPECT_EQ(tfp_rows(second["results"][0]), TfpRows{{"5"}});
}

TEST(SqlServerFakeHarness, ASilentServerAcceptsAndNeverAnswers) {
    json script = tfp_script();
    script["silent"] = true;
    tdsfake::TdsFake fake(script);
    // A bare socket instead of a client library, so the test sees exactly what the server sends
    // and has no client time-out to wait for.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(fake.port());
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // A PRELOGIN with no options: a server would answer it at once.
    const char prelogin[9] = {
        0x12, 0x01, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00, static_cast<char>(0xFF)};
    // MSG_NOSIGNAL makes a closed connection show as a failed send; otherwise SIGPIPE would end
    // the whole test program.
    ASSERT_EQ(::send(fd, prelogin, sizeof prelogin, MSG_NOSIGNAL), 9);
    pollfd p{fd, POLLIN, 0};
    // 0 means that nothing happened for 300 ms. A server that closed the connection would also
    // make the socket readable and give 1, so this checks that it stays open as well.
    EXPECT_EQ(::poll(&p, 1, 300), 0);
    ::close(fd);
    const auto log = fake.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["event"], "connection");
}

// Each case fails at start with its reason: bad scripts, and any address
// that is not a loopback one (the server listens nowhere else).
TEST(SqlServerFakeHarness, ABadStartFailsWithTheReason) {
    // The type "money" is unknown to the fake, and it must be refused at start rather than when
    // the statement is first asked for.
    json money = tfp_script();
    money["statements"].push_back(
        {{"sql", "x"}, {"columns", {{{"name", "v"}, {"type", "money"}}}}});
    json two_texts = tfp_script();
    two_texts["statements"].push_back({{"sql", "x"},
                                       {"columns", {{{"name", "a"}, {"type", "int"}}}},
                                       {"rows", {{"a", "b"}}}});  // an object, not rows
    // Where a case gives just the script, the other options keep their defaults, so the script is
    // the one thing that can be wrong.
    const struct {
        tdsfake::FakeOptions options;
        const char* reason;
    } cases[] = {
        {{money}, "unknown column type in script: money"},
        {{two_texts}, "must be a list of lists"},
        {{tfp_script(), "0.0.0.0"}, "not a loopback address: 0.0.0.0"},
        {{tfp_script(), "192.168.1.1"}, "not a loopback address: 192.168.1.1"},
        {{tfp_script(), "::"}, "not a loopback address: ::"},
    };
    for (const auto& c : cases) {
        try {
            // The constructor is expected to throw. If it returns, the next line reports the case
            // by its reason, and the fake is stopped at the end of the block.
            tdsfake::TdsFake fake(c.options);
            ADD_FAILURE() << "started for " << c.reason;
        } catch (const std::runtime_error& e) {
            // Looks for the reason as a part of the message, so the text around it may change
            // freely.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

}  // namespace
