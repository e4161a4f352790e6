// Verifying id tokens as a whole process, for the comparison script beside it
// (id_token_vs_jose.sh): every token of the file (one a line) is verified
// against the key set (its signature, chosen by kid) and its claims checked
// for the client id and nonce at the current time, as the end of a sign-in
// does. Prints "verified N of M id tokens"; the first refusal's text goes to
// standard error.
//
//   id_token_verify_tool TOKENS_FILE KEY_SET_FILE CLIENT_ID NONCE
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/chatgpt/id_token.hpp"
#include "base/json.hpp"
#include "base/read_file.hpp"

namespace {

using namespace orvella;

constexpr std::uint64_t kFileLimit = 256ull << 20;

std::optional<std::string> whole_file(const char* path) {
    auto read = base::read_capped(path, kFileLimit);
    if (!read) {
        std::fprintf(stderr, "%s: %s\n", path, read.error().message.c_str());
        return std::nullopt;
    }
    if (!*read) std::fprintf(stderr, "%s: larger than 256 MiB\n", path);
    return *read;
}

}  // namespace

int main(int argc, char** argv) {
    namespace chatgpt = orvella::assistant::chatgpt;
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: id_token_verify_tool TOKENS_FILE KEY_SET_FILE CLIENT_ID NONCE\n");
        return 2;
    }
    const auto tokens = whole_file(argv[1]);
    const auto key_text = whole_file(argv[2]);
    if (!tokens || !key_text) return 1;
    const auto key_set = base::json::parse(*key_text);
    if (!key_set) {
        std::fprintf(stderr, "%s: %s\n", argv[2], key_set.error().c_str());
        return 1;
    }
    const std::string_view client_id = argv[3];
    const std::string_view nonce = argv[4];
    const std::int64_t now = std::time(nullptr);

    std::size_t total = 0;
    std::size_t verified = 0;
    std::string first_refusal;
    std::string_view rest = *tokens;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view token = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (token.empty()) continue;
        ++total;
        auto claims = chatgpt::verify_id_token(token, *key_set);
        if (!claims) {
            if (first_refusal.empty()) first_refusal = claims.error().message;
            continue;
        }
        auto identity = chatgpt::check_claims(*claims, client_id, nonce, now);
        if (!identity) {
            if (first_refusal.empty()) first_refusal = identity.error();
            continue;
        }
        ++verified;
    }
    std::printf("verified %zu of %zu id tokens\n", verified, total);
    if (!first_refusal.empty()) std::fprintf(stderr, "first refusal: %s\n", first_refusal.c_str());
    return 0;
}
