/*
 * Builds, updates and converts the record of one sign-in. `from_sign_in` creates it from a token
 * reply, and `renewed` and `signed_out` return changed copies instead of altering the record, so a
 * caller can still compare the old one with the store. Both ways of taking in a reply get the
 * expiry from `token_expiry` and the save time from `utc_text`. `to_json` and
 * `parse_stored_account` are the two directions of the file form, and reading is lenient about
 * everything but the client id.
 */
#include "assistant/chatgpt/account.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/jwt.hpp"
#include "assistant/chatgpt/sign_in_text.hpp"
#include "base/text.hpp"
#include "data/dates.hpp"
#include "engine/params.hpp"

namespace orvella::assistant::chatgpt {
namespace {

// The ceiling `token_expiry` returns when its sum would overflow.
constexpr std::int64_t kLastSecond = std::numeric_limits<std::int64_t>::max();

// Two decimal digits.
void append_two_digits(std::string& out, unsigned value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

bool scopes_allow_plan_use(std::span<const std::string> scopes) {
    return std::ranges::find(scopes, kPlanUseScope) != scopes.end();
}

StoredAccount StoredAccount::from_sign_in(std::string client_id, std::string email,
                                          std::string subject, const TokenReply& reply,
                                          std::int64_t now) {
    StoredAccount a;
    a.client_id = std::move(client_id);
    a.subject = std::move(subject);
    a.email = std::move(email);
    a.id_token = reply.id_token;
    a.access_token = reply.access_token;
    a.refresh_token = reply.refresh_token;
    a.expires_at = token_expiry(reply, now);
    // A sign-in reply that names no scopes counts as granting none, so the account is marked as
    // declined.
    a.scopes = reply.scopes.value_or(std::vector<std::string>{});
    a.plan_declined = !scopes_allow_plan_use(a.scopes);
    a.saved_at = utc_text(now);
    return a;
}

StoredAccount StoredAccount::renewed(const TokenReply& reply, std::int64_t now) const {
    StoredAccount a = *this;
    a.access_token = reply.access_token;
    // Overwriting with an empty value would lose the only refresh token, and the next `refresh`
    // would fail as not renewable.
    if (!reply.refresh_token.empty()) a.refresh_token = reply.refresh_token;
    if (!reply.id_token.empty()) a.id_token = reply.id_token;
    // Unlike at sign-in, a reply without scopes leaves the earlier grant and declined flag alone.
    // An empty list that is present does replace them.
    if (reply.scopes) {
        a.scopes = *reply.scopes;
        a.plan_declined = !scopes_allow_plan_use(a.scopes);
    }
    // Replaced even when the result is 0, because the old expiry belonged to the old access token.
    a.expires_at = token_expiry(reply, now);
    a.saved_at = utc_text(now);
    return a;
}

StoredAccount StoredAccount::signed_out(std::string new_session, bool keep_id_token) const {
    // Starts from an empty record, so a field added later is dropped at sign-out unless it is
    // copied here. The empty access token is what makes `signed_in()` false.
    StoredAccount a;
    a.client_id = client_id;
    a.subject = subject;
    a.email = email;
    a.plan_declined = plan_declined;
    a.session = std::move(new_session);
    if (keep_id_token) a.id_token = id_token;
    return a;
}

nlohmann::json StoredAccount::to_json() const {
    // nlohmann's objects are ordered maps, so the keys come out in byte order.
    nlohmann::json object = nlohmann::json::object();
    object["access_token"] = access_token;
    object["client_id"] = client_id;
    object["email"] = email;
    object["expires_at"] = expires_at;
    object["id_token"] = id_token;
    // Comes from the address in use at the time of writing, not from a field;
    // `parse_stored_account` reads neither this nor `token_type` back.
    object["issuer"] = issuer();
    object["plan_declined"] = plan_declined;
    object["refresh_token"] = refresh_token;
    object["saved_at"] = saved_at;
    object["scopes"] = scopes;
    object["session"] = session;
    object["subject"] = subject;
    object["token_type"] = "Bearer";
    return object;
}

bool StoredAccount::allows_plan_use() const {
    return scopes_allow_plan_use(scopes);
}

AccountKey StoredAccount::key() const {
    // `renewed` leaves all three parts alone, so a selection stays valid across renewals.
    return AccountKey{client_id, subject, session};
}

ProviderRequest StoredAccount::authorize_request(const ProviderRequest& request) const {
    ProviderRequest out = request;
    // Builders may already have put the settings' key there; only one
    // Authorization header may ever leave.
    std::erase_if(out.headers, [](const Header& h) {
        return base::text::eq_ignore_ascii_case(h.first, "Authorization");
    });
    out.headers.emplace_back("Authorization", "Bearer " + access_token);
    return out;
}

Outcome<StoredAccount> parse_stored_account(const nlohmann::json& object) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    // Anything but an object is read as an empty one and so fails at the client id check below.
    const nlohmann::json& o = object.is_object() ? object : kEmpty;
    StoredAccount a;
    a.client_id = std::string(engine::params::get_str(o, "client_id").value_or(""));
    if (a.client_id.empty() || a.client_id == kDefaultClientId)
        return ChatgptError::from_message("the sign-in has no registration");
    a.subject = std::string(engine::params::get_str(o, "subject").value_or(""));
    a.email = std::string(engine::params::get_str(o, "email").value_or(""));
    a.id_token = std::string(engine::params::get_str(o, "id_token").value_or(""));
    a.access_token = std::string(engine::params::get_str(o, "access_token").value_or(""));
    a.refresh_token = std::string(engine::params::get_str(o, "refresh_token").value_or(""));
    // A missing or unreadable expiry becomes 0, which makes `fresh_account` renew before use.
    if (const auto it = o.find("expires_at"); it != o.end())
        a.expires_at = int64_value(*it).value_or(0);
    // The list is taken whole or not at all: `["a", 1]` leaves the scopes empty, and so without
    // plan use. The check also keeps `get` from throwing on an element that isn't a string.
    if (const auto it = o.find("scopes");
        it != o.end() && it->is_array() &&
        std::ranges::all_of(*it, [](const nlohmann::json& s) { return s.is_string(); }))
        a.scopes = it->get<std::vector<std::string>>();
    if (const auto it = o.find("plan_declined"); it != o.end() && it->is_boolean())
        a.plan_declined = it->get<bool>();
    a.saved_at = std::string(engine::params::get_str(o, "saved_at").value_or(""));
    a.session = std::string(engine::params::get_str(o, "session").value_or(""));
    return a;
}

std::int64_t token_expiry(const TokenReply& reply, std::int64_t now) {
    if (reply.expires_in > 0) {
        std::int64_t sum = 0;
        // At second 1000, an `expires_in` of 3600 gives 4600.
        return __builtin_add_overflow(now, reply.expires_in, &sum) ? kLastSecond : sum;
    }
    const auto claims = decode_claims(reply.access_token);
    // Without readable claims the expiry is unknown, not an error; the account is still usable and
    // simply counts as due for renewal.
    if (!claims || !claims->is_object()) return 0;
    const auto exp = claims->find("exp");
    if (exp == claims->end()) return 0;
    return int64_value(*exp).value_or(0);
}

std::string utc_text(std::int64_t seconds) {
    // Floor division, so seconds before 1970 land on the day before.
    std::int64_t days = seconds / 86400;
    std::int64_t second_of_day = seconds % 86400;
    // For -1 the division gives day 0 and remainder -1, which becomes day -1 and second 86399:
    // "1969-12-31T23:59:59Z".
    if (second_of_day < 0) {
        second_of_day += 86400;
        --days;
    }
    const data::CivilDate date = data::civil_from_days(days);
    const std::int64_t year = date.year;
    const auto month = static_cast<unsigned>(date.month);
    const auto day = static_cast<unsigned>(date.day);

    std::string out;
    std::string digits = std::to_string(year < 0 ? -year : year);
    // The sign goes before the padding, so year -5 reads "-0005" and year 33 "0033".
    if (year < 0) out += '-';
    if (digits.size() < 4) out.append(4 - digits.size(), '0');
    out += digits;
    out += '-';
    append_two_digits(out, month);
    out += '-';
    append_two_digits(out, day);
    out += 'T';
    // Second 3661 of a day gives 3661 / 3600 = 1, 61 % 60 = 1 and 3661 % 60 = 1, so "01:01:01".
    append_two_digits(out, static_cast<unsigned>(second_of_day / 3600));
    out += ':';
    append_two_digits(out, static_cast<unsigned>(second_of_day / 60 % 60));
    out += ':';
    append_two_digits(out, static_cast<unsigned>(second_of_day % 60));
    out += 'Z';
    return out;
}

}  // namespace orvella::assistant::chatgpt
