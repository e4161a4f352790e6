/*
 * Evaluates an arithmetic expression over the bands of a raster, giving one float per pixel. The
 * text is first turned into characters without white space, then parsed by recursive descent into
 * a tree, which is compiled into a flat list of steps. Those steps run over blocks of pixels held
 * as columns of doubles, and blocks are grouped into larger runs that are shared out between
 * threads. A pixel for which some band has no valid sample, or whose result isn't finite, comes
 * out as no-data. The tree can also be evaluated directly, one pixel at a time, so a change to the
 * arithmetic has to be made on both paths.
 */
#include "analysis/raster/band_math.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "analysis/parallel.hpp"
#include "analysis/raster/pixels.hpp"
#include "base/order.hpp"
#include "base/text.hpp"

namespace orvella::analysis::band_math {
namespace {

// Stands for a value that can't be worked out. It passes through the later arithmetic unchanged in
// kind, and `stored` finally turns it into no-data.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Pixels one program run covers, and pixels one task takes on.
constexpr std::size_t kBlock = kBlockPixels;
// Blocks are counted from the start of each run, so when this is a multiple of kBlock only the
// last run of a raster can hold a partial block.
constexpr std::size_t kChunk = std::size_t{1} << 16;

double divided(double left, double right) {
    // Dividing first lets the quotient be worked out for many pixels at
    // once; it is the same quotient either way.
    const double quotient = left / right;
    // NaN rather than the infinity IEEE division would give, because an infinity can turn finite
    // again: 1/(1/0) would come out as 0 and be stored as a real value. A divisor of -0.0 compares
    // equal to 0.0 and is caught too.
    return right == 0.0 ? kNan : quotient;
}

// Used by the tree walk only; the compiled steps have their own lambdas for the same four
// operations. Any character other than the first three divides, so a new operator needs its own
// case here.
double applied(char op, double left, double right) {
    switch (op) {
        case '+':
            return left + right;
        case '-':
            return left - right;
        case '*':
            return left * right;
        default:
            return divided(left, right);
    }
}

// A pixel's value as the result holds it.
float stored(double value) {
    // Tested as a double, so NaN and both infinities become no-data before the narrowing to float.
    return std::isfinite(value) ? base::f64_to_f32(value) : ANALYSIS_NODATA;
}

// ASCII digits only, which is what lets the parser narrow them to char and subtract U'0'.
bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// One character of the expression as a message shows it.
std::string shown(char32_t c) {
    std::string utf8;
    if (c >= kInvalidByte && c < kInvalidByte + 256) {
        // The byte on its own is invalid UTF-8 again, shown as \xNN.
        utf8 += static_cast<char>(c - kInvalidByte);
    } else {
        base::text::append_utf8(utf8, c);
    }
    // Quoting is left to the text helper, limited to one character, so that a control or invalid
    // character can't upset the message.
    return base::text::quoted_prefix(utf8, 1);
}

std::string unexpected(std::u32string_view chars, std::size_t at) {
    // At the end of the input there is no character to show, so a space stands in. It can't be
    // confused with a typed one, since `expression_scalars` has already dropped white space.
    const std::string what = at < chars.size() ? shown(chars[at]) : std::string(" ");
    return "unexpected '" + what + "' in the expression";
}

BandExpr make(decltype(BandExpr::node) node) {
    return BandExpr{std::move(node)};
}

// A node holds its children through pointers because a BandExpr can't contain another one by
// value.
std::unique_ptr<BandExpr> boxed(BandExpr expr) {
    return std::make_unique<BandExpr>(std::move(expr));
}

// Each grammar level calls the one that binds tighter: expression (+ and -), term (* and /), then
// factor. All of them advance the shared `pos_` past what they have read and stop at the first
// character they can't use, so it is up to the caller to check that nothing is left over.
class Parser {
  public:
    Parser(std::u32string_view chars, std::uint64_t band_count)
        : chars_(chars), band_count_(band_count) {}

    std::size_t position() const { return pos_; }

    base::Result<BandExpr> expression(unsigned depth) {
        return grouped(depth, U'+', U'-', &Parser::term);
    }

  private:
    base::Result<BandExpr> term(unsigned depth) {
        return grouped(depth, U'*', U'/', &Parser::factor);
    }

    // One level of the grammar: an operand of the level below, then any
    // number of further ones each introduced by `first` or `second`, grouped
    // from the left.
    base::Result<BandExpr> grouped(unsigned depth, char32_t first, char32_t second,
                                   base::Result<BandExpr> (Parser::*operand)(unsigned)) {
        // `depth` is handed down unchanged: a long chain such as b1+b2+b3 doesn't count as nesting
        // here, although each operator puts the tree so far one level deeper on the left.
        auto left = (this->*operand)(depth);
        if (!left) return left;
        while (pos_ < chars_.size() && (chars_[pos_] == first || chars_[pos_] == second)) {
            const char op = static_cast<char>(chars_[pos_++]);
            auto right = (this->*operand)(depth);
            if (!right) return right;
            // The tree so far becomes the left child, which gives left grouping: 8-3-2 is built as
            // (8-3)-2 and gives 3, not 8-(3-2), which is 7.
            left = make(BandExpr::Operator{op, boxed(std::move(*left)), boxed(std::move(*right))});
        }
        return left;
    }

    base::Result<BandExpr> factor(unsigned depth) {
        // Bounds the recursion of the parser. A parenthesis and a unary minus each add one level,
        // so a long run of "(" or "-" ends in an error rather than in stack exhaustion.
        if (depth > kMaxDepth) return base::fail("the expression nests too deeply");
        if (pos_ >= chars_.size()) return base::fail(unexpected(chars_, pos_));
        const char32_t c = chars_[pos_];
        if (c == U'(') {
            ++pos_;
            auto inner = expression(depth + 1);
            if (!inner) return inner;
            if (pos_ >= chars_.size() || chars_[pos_] != U')')
                return base::fail("a parenthesis isn't closed");
            ++pos_;
            return inner;
        }
        if (c == U'-') {
            ++pos_;
            // The minus takes a single factor, so it binds tighter than any binary operator:
            // -b1+b2 is (-b1)+b2. It may also follow an operator, as in b1--b2.
            auto child = factor(depth + 1);
            if (!child) return child;
            return make(BandExpr::Negate{boxed(std::move(*child))});
        }
        if (c == U'b' || c == U'B') return band();
        if (is_digit(c) || c == U'.') return number();
        return base::fail(unexpected(chars_, pos_));
    }

    base::Result<BandExpr> band() {
        ++pos_;
        const std::size_t from = pos_;
        std::uint64_t k = 0;
        bool fits = true;
        for (; pos_ < chars_.size() && is_digit(chars_[pos_]); ++pos_) {
            const std::uint64_t digit = chars_[pos_] - U'0';
            // Tests whether k * 10 + digit would overflow before working it out. With k at
            // 1844674407370955161 a further 5 still fits and a 6 doesn't. Once `fits` is false k
            // stays put, but the remaining digits are still read past.
            if (k > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
            if (fits) k = k * 10 + digit;
        }
        if (pos_ == from || !fits) return base::fail("bands are written b1, b2…");
        // Bands are written from 1 and kept from 0: "b12" needs at least 12 bands and yields index
        // 11, while "b0" is refused.
        if (k < 1 || k > band_count_)
            return base::fail("the raster has no band " + std::to_string(k));
        return make(BandExpr::Band{static_cast<std::size_t>(k - 1)});
    }

    base::Result<BandExpr> number() {
        std::string run;
        std::size_t points = 0;
        bool whole_part_nonzero = false;
        // Takes digits and points only, with no sign or exponent. In "1e5" the number ends after
        // the 1, and the e is left for the caller to refuse.
        for (; pos_ < chars_.size() && (is_digit(chars_[pos_]) || chars_[pos_] == U'.'); ++pos_) {
            const char c = static_cast<char>(chars_[pos_]);
            if (c == '.') ++points;
            if (c >= '1' && c <= '9' && points == 0) whole_part_nonzero = true;
            run += c;
        }
        double value = 0.0;
        const char* end = run.data() + run.size();
        const auto [stop, ec] = std::from_chars(run.data(), end, value);
        // Needs at least one digit and at most one point: "5." and ".5" are numbers, "." and
        // "1.2.3" are not. An out-of-range result still counts as read, because the text itself
        // was well formed.
        const bool read = points <= 1 && run.size() > points && stop == end &&
                          (ec == std::errc() || ec == std::errc::result_out_of_range);
        if (!read)
            return base::fail("'" + base::text::quoted_prefix(run, kQuotedChars) +
                              "' isn't a number");
        // Out of range is beyond the largest double when the whole part is at
        // least 1, and below the smallest one otherwise.
        if (ec == std::errc::result_out_of_range)
            value = whole_part_nonzero ? std::numeric_limits<double>::infinity() : 0.0;
        return make(BandExpr::Number{value});
    }

    std::u32string_view chars_;
    std::uint64_t band_count_;
    std::size_t pos_ = 0;
};

// Where an operand's values are: a column of the block, or one value for
// every pixel.
struct Source {
    // When null, `value` applies to every pixel of the block.
    const double* column = nullptr;
    double value = 0.0;
};

// Each pixel of a block is worked out on its own (a step may write over its
// left operand, pixel by pixel), which the compiler is told so that it
// works through the block in vector registers.
#if defined(__GNUC__) && !defined(__clang__)
#define BAND_MATH_EACH_PIXEL _Pragma("GCC ivdep")
#else
#define BAND_MATH_EACH_PIXEL
#endif

// `Count` is std::size_t, or a constant for whole blocks (then the loops
// have a trip count the compiler knows).
template <class F, class Count>
void each_pixel(F f, Source left, Source right, Count count, double* out) {
    // Turns a constant count into a plain integer the loops can use, while the compiler still
    // knows its value.
    const std::size_t n = count;
    if (left.column && right.column) {
        BAND_MATH_EACH_PIXEL
        for (std::size_t i = 0; i < n; ++i) out[i] = f(left.column[i], right.column[i]);
    } else if (left.column) {
        const double r = right.value;
        BAND_MATH_EACH_PIXEL
        for (std::size_t i = 0; i < n; ++i) out[i] = f(left.column[i], r);
    } else if (right.column) {
        const double l = left.value;
        BAND_MATH_EACH_PIXEL
        for (std::size_t i = 0; i < n; ++i) out[i] = f(l, right.column[i]);
    } else {
        // Neither side changes from pixel to pixel, so the operation is done once and the answer
        // repeated.
        std::fill_n(out, n, f(left.value, right.value));
    }
}

using WholeBlock = std::integral_constant<std::size_t, kBlock>;

// What one block of pixels needs, lent to every block a task runs.
struct Workspace {
    // `bands` points into this storage, so it must not be resized once those pointers have been
    // taken.
    std::vector<double> columns;  // one column of kBlock per band (read or not)
    std::vector<const double*> bands;
    std::vector<double> stack;
    std::vector<double> values;
    std::vector<unsigned char> valid;
};

// Whether every band of each pixel of the block of `count` pixels from
// `begin` has a valid sample, and the values of the bands the program reads
// (`read[b]` set) as doubles. A band that ends early has none past its end.
template <class Count>
void load_block(const data::RasterGrid& raster, std::span<const unsigned char> read,
                std::size_t begin, Count count, std::optional<float> nodata, Workspace& w) {
    const std::size_t n = count;
    // Every pixel starts as valid and each band can only clear the flag. A raster without bands
    // therefore leaves them all valid.
    std::fill_n(w.valid.begin(), n, 1);
    for (std::size_t b = 0; b < raster.bands.size(); ++b) {
        const std::vector<float>& samples = raster.bands[b].samples;
        double* column = w.columns.data() + b * kBlock;
        unsigned char* valid = w.valid.data();
        // The band covers the whole block, so the loop needs no bounds test for each sample.
        if (samples.size() >= begin + n) {
            const float* from = samples.data() + begin;
            // The no-data value passed as a fresh local lets the compiler see
            // whether there is one once, outside the loop.
            const auto load = [&]<bool kValues>(std::optional<float> none_or_value,
                                                std::bool_constant<kValues>) {
                BAND_MATH_EACH_PIXEL
                for (std::size_t i = 0; i < n; ++i) {
                    // Combined with &= rather than a branch, so the loop stays simple enough to
                    // run in vector registers.
                    valid[i] &=
                        static_cast<unsigned char>(rasterops::valid_sample(from[i], none_or_value));
                    if constexpr (kValues) column[i] = from[i];
                }
            };
            const auto load_with = [&](auto values) {
                if (nodata) {
                    load(std::optional<float>(*nodata), values);
                } else {
                    load(std::nullopt, values);
                }
            };
            if (read[b]) {
                load_with(std::true_type{});
            } else {
                // A band the expression doesn't use is still tested: no-data there makes the pixel
                // no-data in the result. Only the copying of its values is skipped.
                load_with(std::false_type{});
            }
            continue;
        }
        // The comparison comes first because the subtraction is unsigned and would wrap to a huge
        // count for a band that ends before the block begins.
        const std::size_t have = samples.size() > begin ? samples.size() - begin : 0;
        for (std::size_t i = 0; i < n; ++i) {
            const bool there = i < have;
            valid[i] &= static_cast<unsigned char>(
                there && rasterops::valid_sample(samples[begin + i], nodata));
            // The 0.0 past the band's end only gives the program something defined to compute
            // with; the pixel is already marked invalid, so the outcome is never stored.
            if (read[b]) column[i] = there ? samples[begin + i] : 0.0;
        }
    }
}

// The block's values as the result holds them.
template <class Count>
void store_block(const Workspace& w, Count count, float* out) {
    const std::size_t n = count;
    const double* values = w.values.data();
    const unsigned char* valid = w.valid.data();
    // The program computes invalid pixels along with the rest, and their values are thrown away
    // here.
    for (std::size_t i = 0; i < n; ++i) out[i] = valid[i] ? stored(values[i]) : ANALYSIS_NODATA;
}

}  // namespace

double BandExpr::eval(std::span<const double> bands) const {
    // The case numbers are positions in the node variant: number, band, negation, then operator as
    // the default. Reordering the variant's alternatives means changing them here.
    switch (node.index()) {
        case 0:
            return std::get<Number>(node).value;
        case 1: {
            const std::size_t index = std::get<Band>(node).index;
            // A band beyond the given values counts as NaN, just as in `run_steps`, so a tree that
            // didn't come from `parse` is handled the same way on both paths.
            return index < bands.size() ? bands[index] : kNan;
        }
        case 2:
            return -std::get<Negate>(node).child->eval(bands);
        default: {
            const Operator& o = std::get<Operator>(node);
            const double left = o.left->eval(bands);
            const double right = o.right->eval(bands);
            return applied(o.op, left, right);
        }
    }
}

// White space is dropped wherever it stands, so "b 1" reads as b1 and "1 2" as 12, and it doesn't
// count towards the length limit. Invalid UTF-8 isn't refused here: each such byte becomes
// kInvalidByte plus its value, which the parser later reports as unexpected.
base::Result<std::u32string> expression_scalars(std::string_view utf8) {
    std::u32string out;
    // Whether one more character still fits.
    const auto kept = [&out](char32_t c) {
        out.push_back(c);
        // Compared after the character is added, so an expression of exactly kMaxExpressionChars
        // passes and the next character fails.
        return out.size() <= kMaxExpressionChars;
    };
    for (std::string_view rest = utf8; !rest.empty();) {
        const base::text::Decoded d = base::text::decode_one(rest);
        // At least one byte is taken each time round, or the loop would never end on a decoder
        // answer of length 0.
        const std::size_t len = d.len == 0 ? 1 : d.len;
        if (d.valid) {
            if (!base::text::is_white_space(d.cp) && !kept(d.cp))
                return base::fail("the expression is too long");
        } else {
            for (std::size_t i = 0; i < len; ++i) {
                // Through unsigned char, since a plain char may be negative for bytes from 0x80
                // and would then land below kInvalidByte.
                if (!kept(kInvalidByte + static_cast<unsigned char>(rest[i])))
                    return base::fail("the expression is too long");
            }
        }
        rest.remove_prefix(len);
    }
    return out;
}

// Succeeds even when only the front of `chars` is an expression; the caller compares the consumed
// count with the length. A `depth` above 0 leaves that much less nesting for the expression.
base::Result<Parsed> parse(std::u32string_view chars, std::uint64_t band_count, unsigned depth) {
    Parser parser(chars, band_count);
    auto expr = parser.expression(depth);
    if (!expr) return base::fail(std::move(expr.error()));
    return Parsed{std::move(*expr), parser.position()};
}

Program::Program(const BandExpr& expr) {
    result_ = compile(expr, 0);
    // `compile` notes a band at each mention, so b1/(b1+b2) leaves 0, 0, 1, which becomes 0, 1.
    std::sort(bands_read_.begin(), bands_read_.end());
    bands_read_.erase(std::unique(bands_read_.begin(), bands_read_.end()), bands_read_.end());
}

// The operand holding the value of `expr`, the values below it on the stack
// being `height` deep.
Program::Operand Program::compile(const BandExpr& expr, std::size_t height) {
    // Numbers and bands need no step or stack slot; the operand points straight at them. An
    // expression that is just "b1" compiles to no steps at all.
    if (const auto* n = std::get_if<BandExpr::Number>(&expr.node))
        return {From::Number, 0, n->value};
    if (const auto* b = std::get_if<BandExpr::Band>(&expr.node)) {
        bands_read_.push_back(b->index);
        return {From::Band, b->index, 0.0};
    }
    Step step;
    step.slot = height;
    if (const auto* n = std::get_if<BandExpr::Negate>(&expr.node)) {
        step.code = Code::Negate;
        step.left = compile(*n->child, height);
    } else {
        const auto& o = std::get<BandExpr::Operator>(expr.node);
        step.code = o.op == '+'   ? Code::Add
                    : o.op == '-' ? Code::Subtract
                    : o.op == '*' ? Code::Multiply
                                  : Code::Divide;
        // The left side may use the slot this step writes to, and the right side starts one higher
        // so that it can't overwrite the left result. For (b1-b2)/(b1+b2) the difference goes to
        // slot 0, the sum to slot 1, and the quotient back to slot 0, a depth of 2.
        step.left = compile(*o.left, height);
        step.right = compile(*o.right, height + 1);
    }
    depth_ = std::max(depth_, height + 1);
    // Added after both children, so the steps stand in an order where each finds its operands
    // already worked out.
    steps_.push_back(step);
    return {From::Slot, height, 0.0};
}

template <class Count>
void Program::run_steps(std::span<const double* const> bands, Count count, std::span<double> stack,
                        double* out) const {
    const auto source = [&](const Operand& o) -> Source {
        switch (o.from) {
            case From::Slot:
                // Slots lie `count` values apart, not kBlock: in a block of 100 pixels slot 1
                // starts at 100. The writing side below has to use the same spacing.
                return {stack.data() + o.index * std::size_t{count}, 0.0};
            case From::Band:
                if (o.index < bands.size()) return {bands[o.index], 0.0};
                return {nullptr, kNan};
            default:
                return {nullptr, o.value};
        }
    };
    for (const Step& step : steps_) {
        // This may be the very column `left` reads from, but never the right one, whose slot is
        // always higher.
        double* to = stack.data() + step.slot * std::size_t{count};
        const Source left = source(step.left);
        const Source right = source(step.right);
        switch (step.code) {
            case Code::Negate:
                if (left.column) {
                    const std::size_t n = count;
                    BAND_MATH_EACH_PIXEL
                    for (std::size_t i = 0; i < n; ++i) to[i] = -left.column[i];
                } else {
                    std::fill_n(to, std::size_t{count}, -left.value);
                }
                break;
            case Code::Add:
                each_pixel([](double l, double r) { return l + r; }, left, right, count, to);
                break;
            case Code::Subtract:
                each_pixel([](double l, double r) { return l - r; }, left, right, count, to);
                break;
            case Code::Multiply:
                each_pixel([](double l, double r) { return l * r; }, left, right, count, to);
                break;
            case Code::Divide:
                each_pixel([](double l, double r) { return divided(l, r); }, left, right, count,
                           to);
                break;
        }
    }
    // The result may be a stack slot, a band's column or a single number, so it is copied out
    // rather than computed in place.
    const Source result = source(result_);
    if (result.column) {
        std::copy_n(result.column, std::size_t{count}, out);
    } else {
        std::fill_n(out, std::size_t{count}, result.value);
    }
}

// `stack` needs room for stack_depth() * count values and `out` for `count`. Both branches do the
// same work; the first only fixes the count at compile time.
void Program::run(std::span<const double* const> bands, std::size_t count, std::span<double> stack,
                  double* out) const {
    if (count == kBlock) return run_steps(bands, WholeBlock{}, stack, out);
    run_steps(bands, count, stack, out);
}

base::Result<std::vector<float>> evaluate(const data::RasterGrid& raster,
                                          std::string_view expression,
                                          rasterops::RowOptions options) {
    auto chars = expression_scalars(expression);
    if (!chars) return base::fail(std::move(chars.error()));
    auto parsed = parse(*chars, raster.band_count(), 0);
    if (!parsed) return base::fail(std::move(parsed.error()));
    // Refuses whatever the parser stopped at: "b1)" is consumed up to 2 of its 3 characters, and
    // the message names the ")".
    if (parsed->consumed < chars->size()) return base::fail(unexpected(*chars, parsed->consumed));

    const Program program(parsed->expr);
    const std::optional<float> nodata = raster.nodata_f32();
    // Widened before multiplying, so that the product is worked out as a std::size_t.
    const std::size_t pixels = std::size_t{raster.width} * raster.height;
    const std::size_t band_count = raster.band_count();
    std::vector<float> out(pixels);
    std::vector<unsigned char> read(band_count);
    for (const std::size_t b : program.bands_read())
        if (b < band_count) read[b] = 1;
    // Blocks ending at or before the shortest band are whole in every band.
    std::size_t shortest = std::numeric_limits<std::size_t>::max();
    // Without bands this stays at the largest value, and only the pixel count decides whether a
    // block is whole.
    for (const data::RasterBand& band : raster.bands)
        shortest = std::min(shortest, band.samples.size());

    // Each run has a workspace of its own and writes only its own stretch of `out`; the raster,
    // the program and `read` are just read. That is why runs need no locking between them.
    const auto chunk = [&](std::size_t run) {
        Workspace w;
        w.columns.resize(band_count * kBlock);
        for (std::size_t b = 0; b < band_count; ++b)
            w.bands.push_back(w.columns.data() + b * kBlock);
        w.stack.resize(program.stack_depth() * kBlock);
        w.values.resize(kBlock);
        w.valid.resize(kBlock);
        const std::size_t end = std::min(pixels, (run + 1) * kChunk);
        for (std::size_t begin = run * kChunk; begin < end; begin += kBlock) {
            const std::size_t count = std::min(kBlock, end - begin);
            // Loading with a fixed count needs every band to reach the block's end as well.
            // `program.run` looks at the count alone, since by then a short band's column has been
            // filled up.
            const bool whole = count == kBlock && shortest >= begin + kBlock;
            if (whole) {
                load_block(raster, read, begin, WholeBlock{}, nodata, w);
            } else {
                load_block(raster, read, begin, count, nodata, w);
            }
            program.run(w.bands, count, w.stack, w.values.data());
            if (whole) {
                store_block(w, WholeBlock{}, out.data() + begin);
            } else {
                store_block(w, count, out.data() + begin);
            }
        }
    };
    const unsigned threads = rasterops::threads_of(options);
    // Rounded up so the remainder gets a run: 65537 pixels make 2 runs, the second with one pixel,
    // and 0 pixels make none.
    parallel_runs((pixels + kChunk - 1) / kChunk, threads, chunk);
    return out;
}

// Walks the tree again for each pixel on the calling thread, with the same rules for validity and
// storing as `evaluate`. The band indices in the tree aren't checked beforehand; one out of range
// ends up as no-data through `eval`.
std::vector<float> evaluate_tree(const data::RasterGrid& raster, const BandExpr& expr) {
    const std::optional<float> nodata = raster.nodata_f32();
    const std::size_t pixels = std::size_t{raster.width} * raster.height;
    std::vector<float> out(pixels);
    std::vector<double> values(raster.band_count());
    for (std::size_t i = 0; i < pixels; ++i) {
        bool valid = true;
        // Stops at the first band without a valid sample. `values` may then still hold numbers
        // from an earlier pixel, which does no harm because `eval` is skipped for this one.
        for (std::size_t b = 0; b < values.size() && valid; ++b) {
            const std::vector<float>& samples = raster.bands[b].samples;
            valid = i < samples.size() && rasterops::valid_sample(samples[i], nodata);
            if (valid) values[b] = samples[i];
        }
        out[i] = valid ? stored(expr.eval(values)) : ANALYSIS_NODATA;
    }
    return out;
}

}  // namespace orvella::analysis::band_math
