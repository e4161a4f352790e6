// The secret-taking text pieces on hostile input: nothing throws; settings
// written back read back as the same settings; every cleaning of an address
// with one "@" at most is final (the cleaned text, cleaned again, is the same
// and gives no password); the quick road of URL cleaning agrees with the two
// steps it stands for.
#include "data/db/credentials.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "check.hpp"

namespace db = orvella::data::db;
namespace cred = orvella::data::db::credentials;

namespace {

void check_settings(std::string_view text) {
    const cred::KeyValues pairs = cred::parse_key_values(text);
    fuzz::check(cred::parse_key_values(cred::write_key_values(pairs)) == pairs);
}

// Several "@", or one inside the query, leave it open where the user
// information ends, and the rules that find it may read a cleaned address
// another way than its original:
// such addresses are only checked for agreement of the two roads.
bool one_at_sign(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return true;
    // An "@" after the query's start may end user information once an item
    // before it has gone.
    return at == text.rfind('@') && at < text.find('?');
}

void check_url(std::string_view text) {
    const auto split = db::split_url_credentials(text);
    std::string composed(text);
    if (split) {
        if (one_at_sign(text)) {
            const auto again = db::split_url_credentials(split->address);
            fuzz::check(again && again->address == split->address && !again->password);
        }
        composed = split->address;
    }
    cred::strip_secret_params(composed);
    std::string twice = composed;
    cred::strip_secret_params(twice);
    fuzz::check(twice == composed);
    const auto quick = cred::url_without_secrets(text);
    fuzz::check(quick.value_or(std::string(text)) == composed);
    if (const auto name = db::url_database_name(text))
        fuzz::check(!name->empty() && orvella::base::text::is_valid_utf8(*name));
}

void check_postgres(std::string_view text) {
    const auto shown = cred::redact_postgres_address(text);
    if (!shown || !one_at_sign(text)) return;
    fuzz::check(cred::redact_postgres_address(*shown) == shown);
    const std::string_view settings =
        shown->starts_with("postgres:") && !shown->starts_with("postgres://")
            ? std::string_view(*shown).substr(9)
            : std::string_view(*shown);
    fuzz::check(!cred::split_postgres_password(settings, cred::kPostgresSecretSettings).password);
}

void check_sqlserver(std::string_view text) {
    const auto split = cred::split_password(text);
    fuzz::check(split.has_value() == cred::is_mssql_address(text));
    if (!split || !one_at_sign(text)) return;
    const auto again = cred::split_password(split->address);
    fuzz::check(again && again->address == split->address && !again->password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::check(orvella::base::text::is_valid_utf8(db::percent_decode(text)));
    check_settings(text);
    check_url(text);
    check_postgres(text);
    check_sqlserver(text);
    return 0;
}
