// Reads arbitrary bytes as the AWS credentials and config files: the input up
// to its first NUL is the credentials file, the rest the config file (all of
// it is both when there is no NUL). Nothing may crash, a section never gives
// more than 10,000 pairs, and credentials read from a profile are well formed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "tiles/fetch/s3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace s3 = orvella::tiles::s3;
    using fuzz::check;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    const std::string_view credentials =
        nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
    const std::string_view config = nul == std::string_view::npos ? bytes : bytes.substr(nul + 1);

    for (const std::string_view section : {"default", "profile work", "work"}) {
        check(s3::ini_section(credentials, section).size() <= 10'000);
        check(s3::ini_section(config, section).size() <= 10'000);
    }
    for (const std::string_view profile : {"default", "work"}) {
        const auto settings = s3::profile_settings(credentials, config, profile);
        if (settings.credentials) {
            check(!settings.credentials->access_key_id.empty());
            check(!settings.credentials->secret_access_key.empty());
        }
    }
    return 0;
}
