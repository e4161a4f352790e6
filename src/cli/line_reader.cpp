// Lines of bounded length from a descriptor.
#include <stdexcept>

#include "cli/mcp.hpp"

namespace orvella::cli {

LineReader::LineReader(int fd, std::size_t buffer_bytes) : fd_(fd), buffer_(buffer_bytes) {}
std::string_view LineReader::buffered() const {
    throw std::logic_error("Placeholder until its writer lands");
}
void LineReader::consume(std::size_t) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<std::size_t> LineReader::fill() {
    throw std::logic_error("Placeholder until its writer lands");
}
LineRead read_line_limited(LineReader&, std::uint64_t, bool) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string line_error_reply(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::cli
