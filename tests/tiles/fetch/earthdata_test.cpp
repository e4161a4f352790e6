// The Earthdata token: which hosts get it, the login host and the sign-in
// failure wording.
#include "tiles/fetch/earthdata.hpp"

#include <gtest/gtest.h>

namespace orvella::tiles::earthdata {
namespace earthdata_test_cases {

// The held token is state shared by set_token, has_token, bearer_header and login_message, so it
// outlives a test. Clearing it in a destructor also covers a test that leaves early.
struct TokenGuard {
    ~TokenGuard() { clear_token(); }
};

TEST(Earthdata, ServiceHosts) {
    // Service hosts are matched strictly: plain http, a port (even 443, the https default) or user
    // information gives false although the host itself would match. The name has to match at a
    // dot, so evilearthdata.nasa.gov fails.
    const std::pair<const char*, bool> cases[] = {
        {"https://data.lpdaac.earthdatacloud.nasa.gov/x/f.hdf", true},
        {"HTTPS://Archive.PODAAC.earthdata.nasa.gov/f.nc", true},
        {"https://e4ftl01.cr.usgs.gov/MOLT/f.hdf", true},
        {"https://n5eil01u.ecs.nsidc.org?x", true},
        {"https://goldsmr4.gesdisc.eosdis.nasa.gov#a", true},
        {"http://data.lpdaac.earthdatacloud.nasa.gov/f", false},
        {"https://data.lpdaac.earthdatacloud.nasa.gov:443/f", false},
        {"https://user@e4ftl01.cr.usgs.gov/f", false},
        {"https://evilearthdata.nasa.gov/f", false},
        {"https://earthdata.nasa.gov.evil.test/f", false},
        {"https://[::1]/f", false},
        {"https:///f", false},
    };
    for (const auto& [address, want] : cases)
        EXPECT_EQ(is_earthdata_host(address), want) << address;
}

TEST(Earthdata, LoginHost) {
    // The login host is read more loosely than a service host: user information, a port, a
    // trailing dot and a subdomain are accepted here. The dot boundary still counts, so xurs
    // fails.
    const std::pair<const char*, bool> cases[] = {
        {"https://urs.earthdata.nasa.gov/oauth/authorize?x=1", true},
        {"https://user@URS.earthdata.nasa.gov.:443/", true},
        {"https://a.urs.earthdata.nasa.gov", true},
        {"https://xurs.earthdata.nasa.gov", false},
        {"https://e4ftl01.cr.usgs.gov", false},
    };
    for (const auto& [address, want] : cases) EXPECT_EQ(is_login_host(address), want) << address;
}

TEST(Earthdata, BearerOnlyWithTokenAndOnlyToServiceHosts) {
    TokenGuard guard;
    clear_token();
    EXPECT_FALSE(bearer_header("https://e4ftl01.cr.usgs.gov/f"));
    set_token("abc");
    EXPECT_TRUE(has_token());
    EXPECT_EQ(bearer_header("https://e4ftl01.cr.usgs.gov/f"),
              std::optional<std::string>("Bearer abc"));
    // The token is still held at this point, so the missing header comes from the scheme alone.
    EXPECT_FALSE(bearer_header("http://e4ftl01.cr.usgs.gov/f"));
    EXPECT_FALSE(bearer_header("https://tiles.example.com/f"));
    clear_token();
    EXPECT_FALSE(has_token());
    EXPECT_FALSE(bearer_header("https://e4ftl01.cr.usgs.gov/f"));
}

// The token is written into a header line: blanks around it go, a token
// that would break the line (or add headers) is not held, nor an empty one.
TEST(Earthdata, TokensThatCantBeSentAreNotHeld) {
    TokenGuard guard;
    set_token("  abc.def-_=  ");
    EXPECT_EQ(bearer_header("https://e4ftl01.cr.usgs.gov/f"),
              std::optional<std::string>("Bearer abc.def-_="));
    for (const char* bad : {"abc\r\nX-Injected: 1", "a b", "tok\x7f", "", "   ", "caf\xc3\xa9"}) {
        // A good token goes in before each bad one, which shows that a refused token also drops
        // the one held before it instead of leaving it in use.
        set_token("good");
        set_token(bad);
        EXPECT_FALSE(has_token()) << bad;
        EXPECT_FALSE(bearer_header("https://e4ftl01.cr.usgs.gov/f")) << bad;
    }
}

TEST(Earthdata, LoginMessageNamesTheFile) {
    TokenGuard guard;
    clear_token();
    // The name is the last segment of the path, found after the query and fragment are set aside.
    // Otherwise the slash in sig=x/y would give "y" instead of "f.hdf".
    EXPECT_EQ(login_message("https://e4ftl01.cr.usgs.gov/a/b/f.hdf?sig=x/y#z"),
              "f.hdf: NASA asks for an Earthdata Login token for this file: give one in Web Data "
              "\u203a NASA "
              "Earthaccess (or earthdata.login)");
    // Holding a token is enough to switch the wording from asking for one to saying it was not
    // accepted.
    set_token("t");
    EXPECT_EQ(login_message("https://e4ftl01.cr.usgs.gov/a/g.nc"),
              "g.nc: Earthdata Login didn't accept the token (it may have expired, or the dataset "
              "needs its EULA "
              "accepted on Earthdata Login)");
}

}  // namespace earthdata_test_cases
}  // namespace orvella::tiles::earthdata
