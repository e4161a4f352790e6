/*
 * Fills the caller's buffer by asking getrandom again until no byte is missing.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace orvella::base {

Result<void> random_bytes(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::generic_category().message(errno));
        }
        // One call may deliver fewer bytes than asked, so the next continues behind them.
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace orvella::base
