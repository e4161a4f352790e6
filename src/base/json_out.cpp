/*
 * Builds JSON text by appending to a string the caller owns, compact or indented by two spaces a
 * level. A stack holds one flag per open array or object, true until its first member is written,
 * and from it come commas, line breaks and indentation. In an object, a key call comes before its
 * value and writes the separator for both. Closing a container is also the point where the size
 * limit is checked and finished text may be handed to a sink.
 */
#include "base/json_out.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "base/numtext.hpp"
#include "base/text.hpp"

namespace orvella::base::json {

namespace {

// For each byte: 0 when it is copied as it is, otherwise the letter of its
// short escape, 'u' for the "\u00xx" form, or 'h' above ASCII (copied once
// the text is known to be UTF-8).
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 0x20; ++b) t[b] = 'u';
    // The short forms overwrite the 'u' set by the loop above, so they have to come after it.
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    for (int b = 0x80; b < 0x100; ++b) t[b] = 'h';
    return t;
}();

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

Writer::Writer(std::string& out, Style style) : out_(out), style_(style) {}

void Writer::new_line(std::size_t level) {
    out_.push_back('\n');
    out_.append(level * 2, ' ');
}

void Writer::before_value() {
    // The key has already written the comma and line break, so its value follows directly.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;  // the top-level value
    // An element of an array.
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
    if (style_ == Style::Indented) new_line(first_.size());
}

void Writer::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    first_.push_back(true);
}

void Writer::close(char bracket) {
    // Read before the pop: an empty container closes on the same line, as []. Otherwise the
    // bracket gets its own line at the outer level, since the stack is already shorter.
    const bool empty = first_.empty() || first_.back();
    if (!first_.empty()) first_.pop_back();
    if (!empty && style_ == Style::Indented) new_line(first_.size());
    out_.push_back(bracket);
}

void Writer::begin_object() {
    open('{');
}
void Writer::end_object() {
    close('}');
    after_close();
}
void Writer::begin_array() {
    open('[');
}
void Writer::end_array() {
    close(']');
    after_close();
}

// Scalars and keys don't come through here, so the buffer can outgrow the threshold until a
// container closes. Text still below the threshold at the end stays in the buffer until flush is
// called.
void Writer::after_close() {
    if (size() > limit_) throw TooLarge{};
    if (sink_ && out_.size() >= threshold_) flush();
}

void Writer::flush_to(std::function<void(std::string_view)> sink, std::size_t threshold) {
    sink_ = std::move(sink);
    threshold_ = threshold;
}

void Writer::flush() {
    if (!sink_ || out_.empty()) return;
    flushed_ += out_.size();
    // The sink sees a view of the buffer that is emptied right afterwards, so it must use or copy
    // the bytes during the call.
    sink_(out_);
    out_.clear();
}

void Writer::key(std::string_view k) {
    if (!first_.empty()) {
        if (!first_.back()) out_.push_back(',');
        first_.back() = false;
        if (style_ == Style::Indented) new_line(first_.size());
    }
    append_quoted(k);
    out_.push_back(':');
    if (style_ == Style::Indented) out_.push_back(' ');
    after_key_ = true;
}

void Writer::append_quoted(std::string_view s) {
    const std::size_t start = out_.size();
    out_.push_back('"');
    // A text held in memory with broken UTF-8 would make a document no
    // reader accepts: it is checked at its first byte above ASCII, and its
    // broken bytes are written as U+FFFD.
    bool checked = false;
    std::string mended;
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        while (p < end && kEscapes[static_cast<unsigned char>(*p)] == 0) ++p;
        out_.append(run, p);
        if (p == end) break;
        const auto b = static_cast<unsigned char>(*p);
        const char e = kEscapes[b];
        if (e == 'h') {
            if (!checked) {
                checked = true;
                if (!text::is_valid_utf8(s)) {
                    mended = text::decode_lossy(s);
                    // Drops all that was copied except the opening quote, then starts over on the
                    // mended copy. The flag stays set, so this happens at most once per text.
                    out_.resize(start + 1);
                    p = mended.data();
                    end = p + mended.size();
                    continue;
                }
            }
            out_.push_back(static_cast<char>(b));
            ++p;
            continue;
        }
        ++p;
        if (e == 'u') {
            const char u[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
            out_.append(u, sizeof u);
        } else {
            const char short_escape[2] = {'\\', e};
            out_.append(short_escape, sizeof short_escape);
        }
    }
    out_.push_back('"');
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(s);
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::null() {
    before_value();
    null_text();
}

void Writer::null_text() {
    out_ += "null";
}

void Writer::u64(std::uint64_t v) {
    before_value();
    // The longest 64-bit values take 20 characters, so the conversion always fits.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
    before_value();
    // JSON has no NaN or infinity, so these become null. Calling null() here would run
    // before_value a second time and add a stray comma in an array.
    std::isfinite(v) ? append_json_float(out_, v) : null_text();
}

void Writer::f32(float v) {
    before_value();
    std::isfinite(v) ? append_json_f32(out_, v) : null_text();
}

// The text goes in unchecked and keeps its own layout, so the caller must pass one complete JSON
// value.
void Writer::raw(std::string_view json) {
    before_value();
    out_.append(json);
}

}  // namespace orvella::base::json
