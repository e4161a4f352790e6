/*
 * Checks that a worldview is read from text, picked from an environment value, a time zone and a
 * language, and kept as a setting of the process. The two table tests pass plain values, so the
 * machine's own settings don't matter to them. The last test changes the process setting and real
 * environment variables, so it resets the setting by hand and holds guards for the variables.
 */
#include "map/worldview.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

using orvella::map::Worldview;
namespace wv = orvella::map::worldview;

TEST(Worldview, Parse) {
    struct Case {
        std::string text;
        std::optional<Worldview> want;
    };
    // Blanks around the text and letter case don't count, but what remains must be a whole known
    // word: "chinese" and "c h n" give nothing.
    const std::vector<Case> cases = {
        {" China ", Worldview::China},
        {"CN", Worldview::China},
        {"chn", Worldview::China},
        {"DEFAULT", Worldview::Default},
        {"\tdefault\n", Worldview::Default},
        {"auto", std::nullopt},
        {"zh", std::nullopt},
        {"", std::nullopt},
        {"chinese", std::nullopt},
        {"c h n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Worldview::parse(c.text), c.want);
    }
    EXPECT_EQ(Worldview(Worldview::China).name(), "china");
    EXPECT_EQ(Worldview().name(), "default");
}

TEST(Worldview, Choose) {
    using O = std::optional<std::string_view>;
    struct Case {
        O env, zone, lang;
        Worldview want;
    };
    // An env value that parses wins; "auto" and "nonsense" fall through. Then a Chinese zone or a
    // Chinese language is enough, as Berlin with "zh-CN" shows, and the language needs both zh and
    // a CN region. "\xFF" is a literal of its own because the hex escape would otherwise swallow
    // the c of "cn".
    const std::vector<Case> cases = {
        {"CHINA", "Europe/Berlin", "en-US", Worldview::China},
        {"default", "Asia/Shanghai", "zh_CN.UTF-8", Worldview::Default},
        {"auto", "Asia/Shanghai", std::nullopt, Worldview::China},
        {"nonsense", std::nullopt, std::nullopt, Worldview::Default},
        {"\xFF"
         "cn",
         std::nullopt, std::nullopt, Worldview::Default},
        {std::nullopt, "Asia/Hong_Kong", "en-US", Worldview::Default},
        {std::nullopt, "Europe/Berlin", "zh-CN", Worldview::China},
        {std::nullopt, " PRC ", std::nullopt, Worldview::China},
        {std::nullopt, "asia/shanghai", std::nullopt, Worldview::Default},
        {std::nullopt, std::nullopt, "zh_CN.UTF-8", Worldview::China},
        {std::nullopt, std::nullopt, "zh-Hans-CN", Worldview::China},
        {std::nullopt, std::nullopt, "zh-TW", Worldview::Default},
        {std::nullopt, std::nullopt, "zh", Worldview::Default},
        {std::nullopt, std::nullopt, "en-CN", Worldview::Default},
        {std::nullopt, std::nullopt, "zh@cn", Worldview::Default},
        {std::nullopt, std::nullopt, std::nullopt, Worldview::Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env.value_or("-")) + "|" + std::string(c.zone.value_or("-")) +
                     "|" + std::string(c.lang.value_or("-")));
        EXPECT_EQ(wv::choose(c.env, c.zone, c.lang), c.want);
    }
}

TEST(Worldview, ProcessSettingAndDetectFromEnvironment) {
    // Holds only while nothing run earlier in this process has left another setting behind.
    EXPECT_EQ(wv::current(), Worldview::Default);
    wv::set(Worldview::China);
    EXPECT_EQ(wv::current(), Worldview::China);
    wv::set(Worldview::Default);

    // What the test sets is put back as it was afterwards.
    const orvella::tests::ScopedEnv own("ORVELLA_WORLDVIEW", std::nullopt);
    const orvella::tests::ScopedEnv tz("TZ", std::nullopt);
    const orvella::tests::ScopedEnv language("LANGUAGE", std::nullopt);
    ::setenv("ORVELLA_WORLDVIEW", " chn ", 1);
    EXPECT_EQ(Worldview::detect(), Worldview::China);
    ::setenv("ORVELLA_WORLDVIEW", "default", 1);
    ::setenv("TZ", "Asia/Urumqi", 1);
    // The explicit value beats the Chinese zone; once it is unset, the same zone decides.
    EXPECT_EQ(Worldview::detect(), Worldview::Default);
    ::unsetenv("ORVELLA_WORLDVIEW");
    EXPECT_EQ(Worldview::detect(), Worldview::China);
    ::setenv("TZ", ":/usr/share/zoneinfo/Asia/Harbin", 1);
    // The leading colon and the zoneinfo folder are cut off, leaving the bare zone name.
    EXPECT_EQ(wv::system_time_zone(), "Asia/Harbin");
    ::setenv("LANGUAGE", "zh_CN:en", 1);
    EXPECT_EQ(wv::first_preferred_language(), "zh_CN");
}
