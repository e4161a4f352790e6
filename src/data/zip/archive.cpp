#include "data/zip/archive.hpp"

#include <stdexcept>

namespace orvella::data::zip {

base::Result<Archive> Archive::open(std::span<const std::uint8_t>, std::size_t) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::size_t> Archive::find(std::string_view) const {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> Archive::check_member(std::size_t) const {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<std::uint64_t> Archive::read(std::size_t, std::uint64_t, const PieceSink&) const {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::data::zip
