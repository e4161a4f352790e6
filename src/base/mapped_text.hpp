#pragma once
// A text file read into private pages for a reader that moves forward: the
// pages it has passed can be given back, so that reading a large file costs
// little more memory than what is built from it. Pages given back read as
// zeros, so a reader gives back only what it will never look at again.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/result.hpp"

namespace orvella::base {

class MappedText {
public:
    // Reads the file and checks that it is UTF-8. Errors are of the input/output kind: the system's message, or
    // "stream did not contain valid UTF-8".
    static Outcome<MappedText, IoError> open(const std::string& path);

    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&& other) noexcept;
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
    ~MappedText();

    std::string_view text() const { return {base_, size_}; }
    // Lets go of the whole pages before `offset`, once at least `step` bytes
    // have gathered since the last time.
    void release_before(std::size_t offset, std::size_t step = std::size_t{8} << 20);
    // Whether any page has been given back (and so reads as zeros).
    bool gave_back() const { return released_ > 0; }

private:
    MappedText() = default;
    const char* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
    std::size_t released_ = 0;
};

}  // namespace orvella::base
