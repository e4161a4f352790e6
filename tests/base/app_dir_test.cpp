/*
 * Checks which folder app_dir gives for settings, app data and cache. Each kind takes its own
 * override variable first, then its XDG base, then HOME, and has no folder when none of them
 * helps. The environment belongs to the whole process, so a test that sets variables first makes a
 * CleanEnv, then calls setenv, then asks app_dir. The expected folders are compared as text.
 */
#include "base/app_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "scoped_env.hpp"

namespace orvella::base {
namespace {

// Any variable that a test here sets must be in this list. One left out would let the machine's
// own value in and would carry a test's value over to the next.
const char* const kVars[] = {"ORVELLA_CONFIG_DIR",
                             "ORVELLA_APP_DATA_DIR",
                             "ORVELLA_CACHE_DIR",
                             "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME",
                             "XDG_CACHE_HOME",
                             "HOME"};

// Clears every variable the folders depend on and puts the originals back
// afterwards, so the tests see only what they set.
class CleanEnv {
  public:
    CleanEnv() {
        // An empty optional asks the guard to unset the variable, which differs from setting it to
        // an empty string; the table tests both.
        for (const char* v : kVars) cleared_.emplace_back(v, std::nullopt);
    }

  private:
    // A deque builds each guard in place and never moves the ones it holds, so the guard type need
    // not be movable. A vector would have to move them as it grows.
    std::deque<tests::ScopedEnv> cleared_;
};

using Opt = std::optional<std::string>;

// An empty optional as the expected value means that app_dir must give no folder for that kind.
struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    Opt config, app_data, cache;
};

// Text shows differences that path comparison hides: "/h//.config" and "/h/.config" are equal as
// paths, so the case with a trailing separator on HOME needs the strings.
std::optional<std::string> as_text(const std::optional<std::filesystem::path>& p) {
    if (!p) return std::nullopt;
    return p->string();
}

TEST(AppDir, FoldersFromOverridesXdgAndHome) {
    const std::string P = "TimbrelPro Desktop GIS";
    // In the first case the cache is exactly "/tmp/c", while settings fall through to HOME and get
    // ".config" and the product folder added. An override is taken as given, even when relative,
    // but an XDG value must be absolute to count.
    const std::vector<Case> cases = {
        {"cache override used unchanged, nothing appended",
         {{"ORVELLA_CACHE_DIR", "/tmp/c"}, {"HOME", "/home/u"}},
         "/home/u/.config/" + P,
         "/home/u/.local/share/" + P,
         "/tmp/c"},
        {"every override wins over XDG and HOME",
         {{"ORVELLA_CONFIG_DIR", "/o/cfg"},
          {"ORVELLA_APP_DATA_DIR", "/o/data"},
          {"ORVELLA_CACHE_DIR", "/o/cache"},
          {"XDG_CONFIG_HOME", "/x/c"},
          {"XDG_DATA_HOME", "/x/d"},
          {"XDG_CACHE_HOME", "/x/k"},
          {"HOME", "/home/u"}},
         "/o/cfg",
         "/o/data",
         "/o/cache"},
        {"a relative override is kept as it is",
         {{"ORVELLA_CONFIG_DIR", "rel/dir"}},
         "rel/dir",
         std::nullopt,
         std::nullopt},
        {"empty overrides count as unset",
         {{"ORVELLA_CONFIG_DIR", ""},
          {"ORVELLA_APP_DATA_DIR", ""},
          {"ORVELLA_CACHE_DIR", ""},
          {"HOME", "/h"}},
         "/h/.config/" + P,
         "/h/.local/share/" + P,
         "/h/.cache/" + P},
        {"XDG folders joined with the product folder, no cache subfolder",
         {{"XDG_CONFIG_HOME", "/x/c"}, {"XDG_DATA_HOME", "/x/d"}, {"XDG_CACHE_HOME", "/x/k"}},
         "/x/c/" + P,
         "/x/d/" + P,
         "/x/k/" + P},
        {"relative XDG values are ignored",
         {{"XDG_CONFIG_HOME", "c"},
          {"XDG_DATA_HOME", "./d"},
          {"XDG_CACHE_HOME", "k/"},
          {"HOME", "/h"}},
         "/h/.config/" + P,
         "/h/.local/share/" + P,
         "/h/.cache/" + P},
        {"empty XDG values fall back to HOME",
         {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"HOME", "/h"}},
         "/h/.config/" + P,
         "/h/.local/share/" + P,
         "/h/.cache/" + P},
        {"a trailing separator on HOME is not doubled",
         {{"HOME", "/h/"}},
         "/h/.config/" + P,
         "/h/.local/share/" + P,
         "/h/.cache/" + P},
        {"nothing set gives none everywhere", {}, std::nullopt, std::nullopt, std::nullopt},
        {"empty HOME is unset", {{"HOME", ""}}, std::nullopt, std::nullopt, std::nullopt},
        {"settings never look at the data or cache bases",
         {{"XDG_DATA_HOME", "/x/d"}, {"XDG_CACHE_HOME", "/x/k"}},
         std::nullopt,
         "/x/d/" + P,
         "/x/k/" + P},
        {"one kind's override does not move the others",
         {{"ORVELLA_APP_DATA_DIR", "/o/data"}},
         std::nullopt,
         "/o/data",
         std::nullopt},
        {"a product folder name with spaces survives",
         {{"XDG_CONFIG_HOME", "/with space"}},
         "/with space/" + P,
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case and before its variables are set, so nothing from the previous
        // case remains.
        CleanEnv clean;
        for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
        // All three kinds are asked in every case, so a variable that moved the wrong folder would
        // show.
        EXPECT_EQ(as_text(app_dir(AppDir::Config)), c.config);
        EXPECT_EQ(as_text(app_dir(AppDir::AppData)), c.app_data);
        EXPECT_EQ(as_text(app_dir(AppDir::Cache)), c.cache);
    }
}

TEST(AppDir, OverrideNamesByKind) {
    EXPECT_EQ(app_dir_override_name(AppDir::Config), "ORVELLA_CONFIG_DIR");
    EXPECT_EQ(app_dir_override_name(AppDir::AppData), "ORVELLA_APP_DATA_DIR");
    EXPECT_EQ(app_dir_override_name(AppDir::Cache), "ORVELLA_CACHE_DIR");
}

TEST(AppDir, EnvironmentReadAfreshOnEveryCall) {
    CleanEnv clean;
    EXPECT_FALSE(app_dir(AppDir::Cache).has_value());
    setenv("HOME", "/first", 1);
    EXPECT_EQ(as_text(app_dir(AppDir::Cache)), Opt("/first/.cache/TimbrelPro Desktop GIS"));
    setenv("ORVELLA_CACHE_DIR", "/second", 1);
    EXPECT_EQ(as_text(app_dir(AppDir::Cache)), Opt("/second"));
    // The override has to go first, or it would hide the new HOME. The changes between calls would
    // go unseen if app_dir kept its first answer.
    unsetenv("ORVELLA_CACHE_DIR");
    setenv("HOME", "/third", 1);
    EXPECT_EQ(as_text(app_dir(AppDir::Cache)), Opt("/third/.cache/TimbrelPro Desktop GIS"));
}

TEST(AppDir, CreatesNothing) {
    CleanEnv clean;
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/appdir_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::path home = tmpl;
    setenv("HOME", tmpl, 1);
    for (AppDir k : {AppDir::Config, AppDir::AppData, AppDir::Cache}) {
        auto p = app_dir(k);
        ASSERT_TRUE(p.has_value());
        EXPECT_FALSE(std::filesystem::exists(*p)) << p->string();
    }
    // Also catches a parent such as ".config" created on the way, which the check of each full
    // path would miss.
    EXPECT_TRUE(std::filesystem::is_empty(home));
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace orvella::base
