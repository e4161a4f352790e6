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
    // Reads the file and checks that it is UTF-8. Errors are of the input/output kind: the system's
    // message, or "stream did not contain valid UTF-8".
    static Outcome<MappedText, IoError> open(const std::string& path);

    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&& other) noexcept;
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
    ~MappedText();

    // The bytes read between two givings back, unless a reader asks for another step.
    static constexpr std::size_t kReleaseStep = std::size_t{8} << 20;

    std::string_view text() const { return {base_, size_}; }
    // Gives back the whole pages that end before `in_use` begins, once at
    // least `step` bytes have gathered since the last time.
    //
    // `in_use` is a view into text() of the oldest record (row, feature,
    // list element) that the caller still works on, from its first byte:
    // everything in front of it must be done with, so that nothing built,
    // kept or still to be looked at points there. It is never the reader's
    // position after the record it is reading: the page that record starts
    // in is kept, and so is everything after. A reader that is done with a
    // record passes the next one (or the rest of the text). A view that is
    // not inside text() (a copy the reader made) gives nothing back.
    void release_before(std::string_view in_use, std::size_t step = kReleaseStep);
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
