#pragma once
// NASA Earthdata Login: the token the user gave, sent only to Earthdata hosts
// over https, and the sign-in failure wording.
#include <optional>
#include <string>
#include <string_view>

namespace orvella::tiles::earthdata {

bool is_earthdata_host(std::string_view address);
bool is_login_host(std::string_view address);
// "Bearer <token>" for an Earthdata https address while a token is held.
std::optional<std::string> bearer_header(std::string_view address);
std::string login_message(std::string_view address);
void set_token(std::string token);
void clear_token();
bool has_token();

}  // namespace orvella::tiles::earthdata
