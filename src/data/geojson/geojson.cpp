#include "data/geojson/geojson.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json.hpp"
#include "base/mapped_text.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/geojson/geojson_crs.hpp"
#include "data/read/limits.hpp"
#include "data/read/rules.hpp"
#include "data/value_convert.hpp"

namespace orvella::data::geojson {

namespace {

using nlohmann::json;

constexpr std::string_view kMissingType = "GeoJSON: missing \"type\"";

}  // namespace

namespace {

// A file read forward through a fixed buffer refilled with read(2), offered to
// the member walker with the operations of a JSON reader. It counts the bytes
// taken and follows their line and column, so that messages name places in the
// whole file. A value is gathered into a string of its own (its bytes may span
// refills) and read from there by the JSON reader; the file itself is never
// held whole.
class FileCursor {
  public:
    // A few bytes must always fit behind the current one (see `lookahead`).
    static constexpr std::size_t kMinBuffer = 16;
    // Offered values have at least this much buffered (when the file and
    // the buffer hold it).
    static constexpr std::size_t kOfferWindow = std::size_t{64} << 10;

    // A byte order mark at the start of the file is taken at once: it counts
    // as bytes taken but not as columns, as when it is cut off a whole text.
    FileCursor(int fd, std::size_t buffer_size) : fd_(fd), buf_(std::max(buffer_size, kMinBuffer)) {
        if (fill(3) && base::text::skip_bom(std::string_view(buf_.data(), 3)).empty()) {
            begin_ = 3;
            count_ = 3;
        }
    }

    std::uint64_t index() const { return count_; }
    const std::optional<std::error_code>& io_error() const { return io_error_; }

    std::optional<unsigned char> peek() {
        if (begin_ == end_ && !fill(1)) return std::nullopt;
        return static_cast<unsigned char>(buf_[begin_]);
    }
    std::optional<unsigned char> peek_after_whitespace() {
        for (;;) {
            auto c = peek();
            if (!c || !base::json::is_space(*c)) return c;
            eat();
        }
    }
    // Takes the byte `peek` has shown.
    void eat() {
        const char c = buf_[begin_++];
        ++count_;
        if (c == '\n') {
            ++place_.line;
            place_.column = 0;
        } else {
            ++place_.column;
        }
    }

    std::string error(std::string_view message) const { return at(message, place_); }
    std::string peek_error(std::string_view message) {
        base::json::Position p = place_;
        if (auto c = peek()) {
            if (*c == '\n') {
                ++p.line;
                p.column = 0;
            } else {
                ++p.column;
            }
        }
        return at(message, p);
    }

    base::Result<void> enter_level() {
        if (remaining_ <= 1) return base::fail(peek_error("recursion limit exceeded"));
        --remaining_;
        return {};
    }
    void leave_level() { ++remaining_; }

    base::Result<void> finish() {
        if (peek_after_whitespace()) return base::fail(peek_error("trailing characters"));
        return {};
    }

    // One value, arrays and objects counted against the nesting limit.
    base::Result<json> read_value() {
        peek_after_whitespace();
        const base::json::Position origin = place_;
        const std::uint64_t start = count_;
        if (auto early = gather()) return base::fail(std::move(*early));
        const std::size_t taken = value_.size();
        lookahead();
        base::json::Reader r(value_, remaining_, origin);
        auto v = r.read_value();
        if (!v) return v;
        settle(origin, start, r.index(), taken);
        return v;
    }

    // Offers the bytes buffered from the next one after white space on to
    // `take`, given them and their offset; the bytes it says it read are
    // taken. A short window is made whole first, and a window of less than
    // half the buffer once more when `take` turns it down (the value may
    // reach past it): every such move of the buffered bytes follows half a
    // buffer of bytes taken.
    template <class Take>
    std::size_t offer(Take&& take) {
        if (!peek_after_whitespace()) return 0;
        const std::size_t small = std::min(buf_.size() / 2, kOfferWindow);
        if (end_ - begin_ < small) fill(buf_.size());
        std::size_t used = take(std::string_view(buf_.data() + begin_, end_ - begin_), count_);
        if (used == 0 && !at_end_ && end_ - begin_ < buf_.size() / 2) {
            fill(buf_.size());
            used = take(std::string_view(buf_.data() + begin_, end_ - begin_), count_);
        }
        if (used == 0) return 0;
        const char* p = buf_.data() + begin_;
        const char* const end = p + used;
        const char* last = nullptr;
        std::size_t lines = 0;
        while (const void* nl = std::memchr(p, '\n', std::size_t(end - p))) {
            last = static_cast<const char*>(nl);
            p = last + 1;
            ++lines;
        }
        if (last) {
            place_.line += lines;
            place_.column = std::size_t(end - (last + 1));
        } else {
            place_.column += used;
        }
        begin_ += used;
        count_ += used;
        return used;
    }

    // A member's key, its opening quote being the next byte.
    base::Result<std::string> read_key() {
        auto v = read_value();
        if (!v) return base::fail(std::move(v.error()));
        return std::move(v->get_ref<std::string&>());
    }

  private:
    // How far a value reaches: a string to its closing quote, an array or
    // object to the bracket that closes it, anything else up to the next
    // separator. Loose on purpose: the JSON reader judges the gathered bytes,
    // and any fault it finds lies inside them.
    struct Gather {
        enum class Mode { Start, Scalar, String, Nested, NestedString } mode = Mode::Start;
        bool escaped = false;
        int depth = 0;
        int depth_limit = 0;

        // The bytes that matter inside an array or object.
        static constexpr auto kStructural = [] {
            std::array<bool, 256> t{};
            for (unsigned char c : {'"', '[', ']', '{', '}'}) t[c] = true;
            return t;
        }();

        static bool ends_scalar(unsigned char c) {
            return base::json::is_space(c) || c == ',' || c == ']' || c == '}' || c == ':' ||
                   c == '[' || c == '{' || c == '"';
        }
        // The bytes of [p, p + n) that belong to the value, and whether it ends there.
        std::pair<std::size_t, bool> feed(const char* p, std::size_t n) {
            std::size_t i = 0;
            while (i < n) {
                const auto c = static_cast<unsigned char>(p[i]);
                switch (mode) {
                    case Mode::Start:
                        if (c == '"') {
                            mode = Mode::String;
                        } else if (c == '[' || c == '{') {
                            mode = Mode::Nested;
                            if (++depth >= depth_limit) return {i + 1, true};
                        } else if (ends_scalar(c)) {
                            return {i, true};
                        } else {
                            mode = Mode::Scalar;
                        }
                        ++i;
                        break;
                    case Mode::Scalar:
                        if (ends_scalar(c)) return {i, true};
                        ++i;
                        break;
                    case Mode::String:
                    case Mode::NestedString:
                        if (escaped) {
                            escaped = false;
                            ++i;
                            break;
                        }
                        while (i < n && p[i] != '"' && p[i] != '\\') ++i;
                        if (i == n) break;
                        if (p[i++] == '\\') {
                            escaped = true;
                        } else if (mode == Mode::String) {
                            return {i, true};
                        } else {
                            mode = Mode::Nested;
                        }
                        break;
                    case Mode::Nested:
                        if (!kStructural[c]) {
                            while (++i < n && !kStructural[static_cast<unsigned char>(p[i])]) {
                            }
                            break;
                        }
                        ++i;
                        if (c == '"') {
                            mode = Mode::NestedString;
                        } else if (c == '[' || c == '{') {
                            // The reader refuses this bracket: nothing after it matters.
                            if (++depth >= depth_limit) return {i, true};
                        } else if ((c == ']' || c == '}') && --depth == 0) {
                            return {i, true};
                        }
                        break;
                }
            }
            return {n, false};
        }
    };

    static std::string at(std::string_view message, base::json::Position p) {
        std::string out(message);
        out += " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
        return out;
    }

    // At least `want` bytes in the buffer, unless the file ends first.
    bool fill(std::size_t want) {
        if (end_ - begin_ >= want) return true;
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        while (end_ < want && !at_end_ && end_ < buf_.size()) {
            const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
            if (n < 0) {
                if (errno == EINTR) continue;
                io_error_ = std::error_code(errno, std::generic_category());
                at_end_ = true;
            } else if (n == 0) {
                at_end_ = true;
            } else {
                end_ += static_cast<std::size_t>(n);
            }
        }
        return end_ - begin_ >= want;
    }

    // Gathers the value at the next byte into `value_`, taking its bytes. A
    // fault found early (a long value that is already wrong) ends it there.
    std::optional<std::string> gather() {
        // A rare huge value does not keep its room for the rest of the walk.
        if (value_.capacity() > (std::size_t{8} << 20)) value_ = std::string();
        value_.clear();
        Gather g;
        g.depth_limit = remaining_;
        std::size_t next_check = std::size_t{1} << 20;
        const base::json::Position origin = place_;
        for (;;) {
            if (begin_ == end_ && !fill(1)) break;
            const auto [used, done] = g.feed(buf_.data() + begin_, end_ - begin_);
            value_.append(buf_.data() + begin_, used);
            begin_ += used;
            if (done) break;
            if (value_.size() >= next_check) {
                if (auto e = early_fault(origin)) return e;
                next_check *= 2;
            }
        }
        return std::nullopt;
    }

    // The JSON reader looks at most four bytes past its place (a \u escape),
    // so a verdict reached inside the gathered bytes with the next four
    // following them is the verdict on the whole file.
    void lookahead() {
        fill(4);
        value_.append(buf_.data() + begin_, std::min<std::size_t>(4, end_ - begin_));
    }

    std::optional<std::string> early_fault(base::json::Position origin) {
        const std::size_t taken = value_.size();
        lookahead();
        std::optional<std::string> out;
        base::json::Reader skim(value_, remaining_, origin);
        if (!skim.skip_value() && skim.index() <= taken) {
            base::json::Reader full(value_, remaining_, origin);
            auto v = full.read_value();
            if (!v && full.index() <= taken) out = std::move(v.error());
        }
        value_.resize(taken);
        return out;
    }

    // After a value of `used` bytes read from `taken` gathered ones: the count
    // and place move to its end, and bytes gathered beyond it go back in front
    // of the buffer.
    void settle(base::json::Position origin, std::uint64_t start, std::size_t used,
                std::size_t taken) {
        count_ = start + used;
        place_ = origin;
        const std::string_view v = std::string_view(value_).substr(0, used);
        std::size_t line_start = 0, newlines = 0;
        for (std::size_t nl = v.find('\n'); nl != std::string_view::npos;
             nl = v.find('\n', nl + 1)) {
            ++newlines;
            line_start = nl + 1;
        }
        if (newlines > 0) {
            place_.line += newlines;
            place_.column = used - line_start;
        } else {
            place_.column += used;
        }
        if (used < taken) {
            const std::size_t back = taken - used;
            const std::size_t rest = end_ - begin_;
            if (back <= begin_) {
                begin_ -= back;
            } else {
                std::vector<char> grown(std::max(buf_.size(), back + rest));
                std::memcpy(grown.data() + back, buf_.data() + begin_, rest);
                buf_ = std::move(grown);
                begin_ = 0;
                end_ = back + rest;
            }
            std::memcpy(buf_.data() + begin_, value_.data() + used, back);
        }
    }

    int fd_;
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;
    bool at_end_ = false;
    std::optional<std::error_code> io_error_;
    std::uint64_t count_ = 0;
    base::json::Position place_;
    int remaining_ = base::json::kDepthLimit;
    std::string value_;  // the value being read, with the bytes after it
};

// A file walked forward from disk: a regular file only, read in sequence.
base::IoResult<base::ReadHandle> open_walk_file(const std::string& path) {
    auto file = base::ReadHandle::open(path);
    if (file) ::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

// "invalid type: <found>, expected <what>", placed after the value just read.
template <class Cursor>
std::string invalid_type(const Cursor& r, const json& found, std::string_view what) {
    return r.error("invalid type: " + base::json::describe(found) + ", expected " +
                   std::string(what));
}

base::Result<std::string> read_key(base::json::Reader& r) {
    r.eat();
    auto key = r.read_string();
    if (!key) return base::fail(std::move(key.error()));
    return std::string(*key);
}
base::Result<std::string> read_key(FileCursor& r) {
    return r.read_key();
}

constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";

// A key (the opening quote next) and the colon after it.
template <class Cursor>
base::Result<void> key_and_colon(Cursor& r) {
    if (auto k = read_key(r); !k) return base::fail(std::move(k.error()));
    const auto c = r.peek_after_whitespace();
    if (!c) return base::fail(r.peek_error("EOF while parsing an object"));
    if (*c != ':') return base::fail(r.peek_error("expected `:`"));
    r.eat();
    return {};
}

// Reads over one value with the checks and messages of the JSON reader's
// `read_value`, keeping only its kind: an array or object comes back empty.
// Only one member at a time is held, so a document that is one huge array is
// not.
template <class Cursor>
base::Result<json> skim_value(Cursor& r) {
    auto c = r.peek_after_whitespace();
    if (!c || (*c != '[' && *c != '{')) return r.read_value();
    const bool outer_object = *c == '{';
    std::vector<bool> open;  // true for an object
    for (;;) {
        c = r.peek_after_whitespace();
        if (!c) return base::fail(r.peek_error("EOF while parsing a value"));
        if (*c == '[' || *c == '{') {
            const bool object = *c == '{';
            if (auto e = r.enter_level(); !e) return base::fail(std::move(e.error()));
            r.eat();
            const auto p = r.peek_after_whitespace();
            if (!p) return base::fail(r.peek_error(object ? kEofObject : kEofList));
            if (*p == (object ? '}' : ']')) {
                r.eat();
                r.leave_level();
            } else if (object && *p != '"') {
                return base::fail(r.peek_error("key must be a string"));
            } else {
                if (object) {
                    if (auto k = key_and_colon(r); !k) return base::fail(std::move(k.error()));
                }
                open.push_back(object);
                continue;
            }
        } else if (auto v = r.read_value(); !v) {
            return base::fail(std::move(v.error()));
        }
        // A value has ended: close the containers that end with it.
        for (;;) {
            if (open.empty()) return outer_object ? json::object() : json::array();
            const bool object = open.back();
            const unsigned char close = object ? '}' : ']';
            const auto p = r.peek_after_whitespace();
            if (!p) return base::fail(r.peek_error(object ? kEofObject : kEofList));
            if (*p == close) {
                r.eat();
                r.leave_level();
                open.pop_back();
                continue;
            }
            if (*p != ',')
                return base::fail(
                    r.peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`"));
            r.eat();
            const auto q = r.peek_after_whitespace();
            if (!q) return base::fail(r.peek_error("EOF while parsing a value"));
            if (*q == close) return base::fail(r.peek_error("trailing comma"));
            if (object) {
                if (*q != '"') return base::fail(r.peek_error("key must be a string"));
                if (auto k = key_and_colon(r); !k) return base::fail(std::move(k.error()));
            }
            break;
        }
    }
}

// The message the JSON reader gives for the whole document at the cursor,
// found without building it; nothing when the document reads.
template <class Cursor>
std::optional<std::string> document_fault(Cursor& r) {
    if (auto v = skim_value(r); !v) return std::move(v.error());
    if (auto end = r.finish(); !end) return std::move(end.error());
    return std::nullopt;
}

// The top-level walk shared by whole texts and files. `element` reads one
// element of "features" (white space before it not yet skipped), given the
// index where the previous element (or the opening bracket) ended.
// `wrong_kind` tells a failure on a value of the wrong kind (the text may
// still be JSON of another shape) from text that is not JSON.
template <class Cursor, class Element>
base::Result<void> walk_members(Cursor& r, json& members, std::string_view expect_top,
                                std::string_view expect_features,
                                const std::function<void()>& on_features_start, bool& wrong_kind,
                                Element&& element) {
    wrong_kind = false;
    auto c = r.peek_after_whitespace();
    if (!c) return base::fail(r.peek_error("EOF while parsing a value"));
    if (*c != '{') {
        auto v = skim_value(r);
        if (!v) return base::fail(std::move(v.error()));
        wrong_kind = true;
        return base::fail(invalid_type(r, *v, expect_top));
    }
    if (auto e = r.enter_level(); !e) return e;
    r.eat();
    members = json::object();
    bool first = true;
    for (;;) {
        c = r.peek_after_whitespace();
        if (!c) return base::fail(r.peek_error("EOF while parsing an object"));
        if (*c == '}') {
            if (!first) return base::fail(r.peek_error("trailing comma"));
            r.eat();
            break;
        }
        if (*c != '"') return base::fail(r.peek_error("key must be a string"));
        auto key = read_key(r);
        if (!key) return base::fail(std::move(key.error()));
        c = r.peek_after_whitespace();
        if (!c) return base::fail(r.peek_error("EOF while parsing an object"));
        if (*c != ':') return base::fail(r.peek_error("expected `:`"));
        r.eat();
        if (*key == "features") {
            c = r.peek_after_whitespace();
            if (!c) return base::fail(r.peek_error("EOF while parsing a value"));
            if (*c != '[') {
                auto v = skim_value(r);
                if (!v) return base::fail(std::move(v.error()));
                wrong_kind = true;
                return base::fail(invalid_type(r, *v, expect_features));
            }
            if (on_features_start) on_features_start();
            if (auto e = r.enter_level(); !e) return e;
            r.eat();
            std::uint64_t from = r.index();
            c = r.peek_after_whitespace();
            if (!c) return base::fail(r.peek_error("EOF while parsing a list"));
            if (*c == ']') {
                r.eat();
            } else {
                for (;;) {
                    if (auto e = element(from); !e) return e;
                    from = r.index();
                    c = r.peek_after_whitespace();
                    if (!c) return base::fail(r.peek_error("EOF while parsing a list"));
                    if (*c == ']') {
                        r.eat();
                        break;
                    }
                    if (*c != ',') return base::fail(r.peek_error("expected `,` or `]`"));
                    r.eat();
                    c = r.peek_after_whitespace();
                    if (c && *c == ']') return base::fail(r.peek_error("trailing comma"));
                }
            }
            r.leave_level();
        } else {
            auto v = r.read_value();
            if (!v) return base::fail(std::move(v.error()));
            members[*key] = std::move(*v);
        }
        first = false;
        c = r.peek_after_whitespace();
        if (!c) return base::fail(r.peek_error("EOF while parsing an object"));
        if (*c == '}') {
            r.eat();
            break;
        }
        if (*c != ',') return base::fail(r.peek_error("expected `,` or `}`"));
        r.eat();
        c = r.peek_after_whitespace();
        if (c && *c == '}') return base::fail(r.peek_error("trailing comma"));
    }
    r.leave_level();
    return r.finish();
}

}  // namespace

namespace {

// The walk of `stream_members`, telling a value of the wrong kind apart (see
// walk_members).
base::Result<void> walk_text(std::string_view text, const MemberSink& sink, json& members,
                             std::string_view expect_top, std::string_view expect_features,
                             bool& wrong_kind) {
    const std::string_view body = base::text::skip_bom(text);
    const std::size_t lead = text.size() - body.size();
    base::json::Reader r(body);
    return walk_members(
        r, members, expect_top, expect_features, sink.on_features_start, wrong_kind,
        [&](std::uint64_t) -> base::Result<void> {
            r.peek_after_whitespace();
            const std::size_t start = r.index();
            const std::size_t taken = sink.take_feature ? sink.take_feature(body.substr(start)) : 0;
            if (taken > 0) {
                while (r.index() < start + taken) r.eat();
            } else {
                if (auto s = r.skip_value(); !s) return s;
                if (sink.on_feature) {
                    sink.on_feature(body.substr(start, r.index() - start), lead + start);
                }
            }
            return {};
        });
}

}  // namespace

base::Result<void> stream_members(std::string_view text, const MemberSink& sink, json& members,
                                  std::string_view expect_top, std::string_view expect_features) {
    bool wrong_kind = false;
    return walk_text(text, sink, members, expect_top, expect_features, wrong_kind);
}

std::optional<DataError> stream_file_members(const std::string& path, const FileMemberSink& sink,
                                             json& members, std::string_view expect_top,
                                             std::string_view expect_features,
                                             std::size_t buffer_size) {
    const auto file = open_walk_file(path);
    if (!file) return DataError::io(file.error());
    FileCursor r(file->fd(), buffer_size);
    base::Result<void> walked;
    bool wrong_kind = false;
    try {
        walked = walk_members(
            r, members, expect_top, expect_features, sink.on_features_start, wrong_kind,
            [&](std::uint64_t from) -> base::Result<void> {
                if (sink.take_feature && r.offer([&](std::string_view rest, std::uint64_t at) {
                        return sink.take_feature(rest, from, at);
                    }) > 0) {
                    return {};
                }
                auto v = r.read_value();
                if (!v) return base::fail(std::move(v.error()));
                if (sink.on_feature) sink.on_feature(*v, from, r.index() - from);
                return {};
            });
    } catch (const std::bad_alloc&) {
        walked = base::fail(std::string("out of memory while reading JSON"));
    }
    if (r.io_error()) return DataError::io(*r.io_error());
    if (!walked) return DataError::message("GeoJSON: " + walked.error());
    return std::nullopt;
}

base::Result<TableRead> read_value(const json& value, std::string name, std::uint64_t input_bytes) {
    const json* type = member(value, "type");
    if (!type || !type->is_string()) return base::fail(std::string(kMissingType));
    GeoJsonCollector collector(input_bytes);
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "Feature") {
        collector.add_feature(value);
    } else if (t == "FeatureCollection") {
        if (const json* f = member(value, "features"); f && f->is_array()) {
            for (const json& feature : *f) collector.add_feature(feature);
        }
    } else {
        json wrapped = json::object();
        wrapped["type"] = "Feature";
        wrapped["geometry"] = value;
        wrapped["properties"] = json::object();
        collector.add_feature(wrapped);
    }
    auto read = std::move(collector).finish(std::move(name));
    if (read) apply_crs_member(member(value, "crs"), *read);
    return read;
}

namespace {

// A walk over a whole text that failed.
struct FailedWalk {
    std::string message;  // the walk's own message
    bool wrong_kind;      // see walk_members
};

// Reads the text by walking its members; a failed walk is handed back with
// what was collected let go. `in_use` (when given) is told the text of each
// feature before it is read: nothing in front of it is looked at again, as
// the collector copies what it keeps and the other members are read into
// values of their own.
std::variant<base::Result<TableRead>, FailedWalk> walk_read(
    std::string_view text, std::string name, std::uint64_t input_bytes,
    const std::function<void(std::string_view)>& in_use) {
    GeoJsonCollector collector(input_bytes);
    json members;
    MemberSink sink;
    sink.on_features_start = [&collector, input_bytes] {
        collector = GeoJsonCollector(input_bytes);
    };
    sink.on_feature = [&](std::string_view raw, std::uint64_t) {
        if (in_use) in_use(raw);
        collector.add_raw_feature(raw);
    };
    sink.take_feature = [&](std::string_view rest) {
        if (in_use) in_use(rest);
        return collector.take_feature(rest);
    };
    bool wrong_kind = false;
    auto walked =
        walk_text(text, sink, members, "a GeoJSON object", "an array of features", wrong_kind);
    if (!walked) return FailedWalk{std::move(walked.error()), wrong_kind};
    const json* type = member(members, "type");
    if (!type || !type->is_string())
        return base::Result<TableRead>(base::fail(std::string(kMissingType)));
    if (type->get_ref<const std::string&>() == "FeatureCollection") {
        auto read = std::move(collector).finish(std::move(name));
        if (read) apply_crs_member(member(members, "crs"), *read);
        return read;
    }
    collector = GeoJsonCollector();
    return read_value(members, std::move(name), input_bytes);
}

// The answer after a failed walk, from the whole text (intact). Text that is
// not JSON gets the JSON reader's message, found in one pass that builds
// nothing; only JSON of another shape (a bare geometry, say) is read whole,
// and that read gives the reader's message itself when the text is no JSON
// after all.
base::Result<TableRead> after_failed_walk(std::string_view text, const FailedWalk& failed,
                                          std::string name, std::uint64_t input_bytes) {
    text = base::text::skip_bom(text);
    if (!failed.wrong_kind) {
        base::json::Reader r(text);
        if (auto fault = document_fault(r)) return base::fail("GeoJSON: " + *fault);
        return base::fail("GeoJSON: " + failed.message);
    }
    auto whole = base::json::parse(text);
    if (!whole) return base::fail("GeoJSON: " + whole.error());
    return read_value(*whole, std::move(name), input_bytes);
}

std::variant<TableRead, DataError> as_variant(base::Result<TableRead> r) {
    if (!r) return DataError::message(std::move(r.error()));
    return std::move(*r);
}

}  // namespace

base::Result<TableRead> read(std::string_view text, std::string name) {
    const std::uint64_t bytes = text.size();
    auto walked = walk_read(text, name, bytes, {});
    if (auto* done = std::get_if<base::Result<TableRead>>(&walked)) return std::move(*done);
    return after_failed_walk(text, std::get<FailedWalk>(walked), std::move(name), bytes);
}

std::variant<TableRead, DataError> read_file(const std::string& path, std::string name,
                                             std::size_t release_step) {
    std::optional<FailedWalk> failed;
    {
        auto opened = base::MappedText::open(path);
        if (!opened) return DataError::io(opened.error());
        base::MappedText& map = *opened;
        const std::uint64_t bytes = map.text().size();
        auto walked =
            walk_read(map.text(), name, bytes, [&map, release_step](std::string_view feature) {
                map.release_before(feature, release_step);
            });
        if (auto* done = std::get_if<base::Result<TableRead>>(&walked))
            return as_variant(std::move(*done));
        // Nothing given back: the text is whole, and the answer comes from it.
        failed = std::move(std::get<FailedWalk>(walked));
        if (!map.gave_back())
            return as_variant(after_failed_walk(map.text(), *failed, std::move(name), bytes));
    }
    // The pages passed were given back while reading and read as zeros now:
    // the walk's message may be placed wrongly. Text that is not JSON has the
    // file walked again from disk for the JSON reader's message; only JSON of
    // another shape has the file read whole again.
    if (!failed->wrong_kind) {
        const auto file = open_walk_file(path);
        if (!file) return DataError::io(file.error());
        FileCursor r(file->fd(), kWalkBufferSize);
        auto fault = document_fault(r);
        if (r.io_error()) return DataError::io(*r.io_error());
        if (fault) return DataError::message("GeoJSON: " + *fault);
        return DataError::message("GeoJSON: " + failed->message);
    }
    auto again = base::MappedText::open(path);
    if (!again) return DataError::io(again.error());
    return as_variant(
        after_failed_walk(again->text(), *failed, std::move(name), again->text().size()));
}

}  // namespace orvella::data::geojson
