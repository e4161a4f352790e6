// PostgreSQL addresses and password files on hostile input: nothing throws;
// what an address resolves to is handed to libpq without an empty value and
// always names the files libpq must not look for by itself; a password-file
// match is a piece of the file.
//
// The input is the address, then a NUL byte, then the password file's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "data/postgis/settings.hpp"

namespace pg = orvella::data::postgres;

namespace {

std::optional<std::string> fixed_environment(std::string_view name) {
    if (name == "PGUSER") return std::string("fuzz");
    if (name == "PGSSLROOTCERT") return std::string("/etc/fuzz-ca.pem");
    if (name == "PGPASSFILE") return std::string(pg::kNoFile);
    return std::nullopt;
}

void check_address(std::string_view address) {
    const pg::Environment env = fixed_environment;
    auto resolved = pg::resolve_settings(address, true, env);
    if (!resolved) {
        fuzz::check(resolved.error().text().starts_with("the connection: "));
        return;
    }
    const auto& s = resolved->settings;
    fuzz::check(!s.hosts.empty() || !s.host_addresses.empty());
    fuzz::check(s.user.has_value() && s.connect_timeout.has_value());
    if (resolved->tls.kind == pg::PostgresTls::Kind::RootFile)
        fuzz::check(!resolved->tls.root_file.empty());
    bool passfile = false;
    bool rootcert = false;
    for (const auto& [key, value] : pg::libpq_keywords(s, resolved->tls)) {
        fuzz::check(!value.empty());
        passfile = passfile || (key == "passfile" && value == pg::kNoFile);
        rootcert = rootcert || key == "sslrootcert";
    }
    fuzz::check(passfile && rootcert);
}

void check_password_file(std::string_view contents) {
    for (std::string_view user : {"u", "*", ""}) {
        const auto password = pg::password_file_lookup(contents, "h", "5432", "db", user);
        if (password) fuzz::check(password->size() <= contents.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    check_address(input.substr(0, nul));
    if (nul != std::string_view::npos) check_password_file(input.substr(nul + 1));
    return 0;
}
