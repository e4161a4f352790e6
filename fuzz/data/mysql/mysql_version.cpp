// Hostile server version texts: never crash, and the reading keeps its
// promises (MariaDB exactly when the text names it; a major version only
// from digits before the first separator).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "check.hpp"
#include "data/mysql/client.hpp"

namespace mysql = orvella::data::mysql;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const mysql::ServerVersion v = mysql::read_version(text);
    const bool named =
        orvella::base::text::ascii_lowercase(text).find("mariadb") != std::string::npos;
    fuzz::check(v.is_mariadb == named);
    const std::string_view head = text.substr(0, text.find_first_of("-."));
    if (v.major != 0) {
        // Some digit stands before the first separator.
        fuzz::check(head.find_first_of("0123456789") != std::string_view::npos);
    }
    if (text.find_first_of("-.") == std::string_view::npos) fuzz::check(v.minor == 0);
    return 0;
}
