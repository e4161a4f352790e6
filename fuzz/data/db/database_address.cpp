// Sorting hostile database addresses: never throws, always names the
// database, and the written form of an address (what projects store) sorts
// again into the same kind carrying the same text, with no password left in
// it to take out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "check.hpp"
#include "data/db/address.hpp"
#include "data/db/session_passwords.hpp"

namespace db = orvella::data::db;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto kind = db::connection::parse_address(text);
    fuzz::check(!db::connection::database_name(kind).empty());
    (void)db::url::first_path_segment(text);
    // Several "@", or one inside the query, leave it open where the user
    // information ends (an item removed before it may bare it): the written
    // form of such an address is only checked to sort into the same kind.
    if (kind.is_file()) return 0;
    const std::size_t at = text.find('@');
    if (at != std::string::npos && (at != text.rfind('@') || at > text.find('?'))) {
        fuzz::check(db::connection::parse_address(kind.address()).kind.index() ==
                    kind.kind.index());
        db::SessionPasswords::set_or_clear(kind.password_key(), "fuzz", std::string("x"));
        db::SessionPasswords::forget_tagged("fuzz");
        return 0;
    }
    const std::string written = kind.address();
    // A tagged marker under the key (replacing whatever the first sorting
    // kept there): sorting the written form again must find no password of
    // its own to put in its place. Dropping the tag keeps the table small.
    const std::string& key = kind.password_key();
    db::SessionPasswords::set_or_clear(key, "fuzz", std::string("\x01marker"));
    const auto again = db::connection::parse_address(written);
    fuzz::check(again.kind.index() == kind.kind.index());
    fuzz::check(again.password_key() == key);
    fuzz::check(db::SessionPasswords::has_tag(key, "fuzz"));
    db::SessionPasswords::forget_tagged("fuzz");
    return 0;
}
