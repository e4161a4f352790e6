#pragma once
// The SQL Server Browser's answer read without the network (the lookup
// itself is tds::instance_port).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvella::data::sqlserver::tds::browser {

// The request for `instance`'s port: CLNT_UCAST_INST, the name, a zero byte.
std::vector<std::uint8_t> request(std::string_view instance);

// The tcp port of `instance` (its name compared ignoring ASCII case) in one
// SVR_RESP datagram; none when the datagram is not one, is cut short, or
// does not list the instance with a usable port.
std::optional<std::uint16_t> port_in_answer(std::span<const std::uint8_t> datagram,
                                            std::string_view instance);

}  // namespace orvella::data::sqlserver::tds::browser
