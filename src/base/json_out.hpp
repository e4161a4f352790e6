#pragma once
// Writing JSON text straight into a caller-owned buffer, value by value, with
// no tree in between: documents with millions of values are written at the
// speed of appending bytes.
//
// Two layouts: compact (no white space at all) and indented (two spaces per
// level, each member or element on a line of its own, ": " after a key, the
// closing bracket on its own line at the enclosing level, "{}" and "[]" when
// empty). Texts are escaped minimally: quote and backslash, the short escapes
// \b \t \n \f \r, "\u00xx" for the other bytes below 0x20; everything else,
// "/" and non-ASCII included, is copied as it is. Floats use the shortest text
// that reads back as the same value and are written null when not finite.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::base::json {

enum class Style : std::uint8_t { Compact, Indented };

// The caller keeps the calls well formed: inside an object every value follows
// a key(), inside an array and at the top no key() is called, and every begin
// is matched by its end.
class Writer {
  public:
    explicit Writer(std::string& out, Style style = Style::Compact);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Inside an object, before each member's value.
    void key(std::string_view k);

    void string(std::string_view s);
    void boolean(bool b);
    void null();
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    // Shortest 64-bit text with ".0" when whole; null when not finite.
    void f64(double v);
    // Shortest text that reads back as the same 32-bit float; null when not finite.
    void f32(float v);
    // A value already written as compact JSON text, copied as it is.
    void raw(std::string_view json);

    std::string& buffer() { return out_; }
    // Hands the buffer to `sink` (which takes its bytes away, say into a
    // file) whenever it holds `threshold` bytes or more at the end of an
    // object or array, and empties it; `size` still counts every byte.
    void flush_to(std::function<void(std::string_view)> sink, std::size_t threshold);
    // Hands what is left to the sink.
    void flush();
    // Ends the writing with `TooLarge` once more than `max_bytes` have been
    // written (checked at the end of each object and array), so a text that
    // is too large fails early instead of being built whole.
    void limit(std::size_t max_bytes) { limit_ = max_bytes; }
    struct TooLarge {};
    // Bytes in the buffer so far.
    std::size_t size() const { return flushed_ + out_.size(); }

  private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void new_line(std::size_t level);
    void append_quoted(std::string_view s);
    void null_text();

    std::string& out_;
    Style style_;
    // Per open container: true while nothing has been written into it yet.
    std::vector<bool> first_;
    // A key was written and its value is due: no separator before it.
    bool after_key_ = false;
    std::function<void(std::string_view)> sink_;
    std::size_t threshold_ = 0;
    std::size_t flushed_ = 0;
    std::size_t limit_ = static_cast<std::size_t>(-1);

    void after_close();
};

}  // namespace orvella::base::json
