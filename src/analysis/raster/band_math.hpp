#pragma once
// Band math: one value per pixel from an arithmetic expression over a
// raster's bands, such as (b4-b3)/(b4+b3). The language is small: decimal
// numbers, band references b1, b2, ... (B as well), + - * / with the usual
// precedence and left-to-right grouping, parentheses and a leading minus.
// White space is dropped wherever it stands before anything else is read.
// The expression is parsed once into a tree, the tree is flattened into a
// program of postfix steps, and the program runs over blocks of pixels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "base/result.hpp"
#include "data/raster.hpp"

namespace orvella::analysis::band_math {

// Characters an expression may hold once its white space is gone.
inline constexpr std::size_t kMaxExpressionChars = 2000;
// How deep parentheses and leading minus signs may nest.
inline constexpr unsigned kMaxDepth = 50;
// Pixels `evaluate` hands the program at a time (the program runs fastest
// on blocks of exactly this many).
inline constexpr std::size_t kBlockPixels = 256;
// Characters of the input an error message quotes at most.
inline constexpr std::size_t kQuotedChars = 40;
// In the characters `parse` reads, a byte of invalid UTF-8 stands as
// kInvalidByte + the byte: no character of the language, so it is refused
// as an unexpected character, named as \xNN.
inline constexpr char32_t kInvalidByte = 0x110000;

// The parsed expression. A node owns its children.
struct BandExpr {
    struct Number {
        double value = 0.0;
    };
    // A 0-based band index (b1 is 0).
    struct Band {
        std::size_t index = 0;
    };
    struct Negate {
        std::unique_ptr<BandExpr> child;
    };
    // op is '+', '-', '*' or '/'.
    struct Operator {
        char op = '+';
        std::unique_ptr<BandExpr> left;
        std::unique_ptr<BandExpr> right;
    };
    std::variant<Number, Band, Negate, Operator> node;

    // The value for one pixel whose band values (widened to 64 bits) are
    // `bands`, in 64-bit floats: a band beyond them is NaN, and a division by
    // zero (of either sign) is NaN.
    double eval(std::span<const double> bands) const;
};

// A tree and how many characters it was read from.
struct Parsed {
    BandExpr expr;
    std::size_t consumed = 0;
};

// The expression's characters (Unicode scalar values; invalid UTF-8 bytes as
// above) without its White_Space, decoded in one pass; "the expression is
// too long" as soon as more than kMaxExpressionChars are kept.
base::Result<std::u32string> expression_scalars(std::string_view utf8);

// Reads one expression from the start of `chars` (white space already
// removed) for a raster of `band_count` bands, its factors nested `depth`
// levels deep, and stops at the first character that cannot continue it
// (which the caller judges). The errors: "the expression nests too deeply",
// "a parenthesis isn't closed", "bands are written b1, b2…", "the raster has
// no band {k}", "'{run}' isn't a number", "unexpected '{c}' in the
// expression" (a blank where the text ends).
base::Result<Parsed> parse(std::u32string_view chars, std::uint64_t band_count, unsigned depth = 0);

// A tree flattened into postfix steps. Numbers and band values are read in
// place by the step that uses them; every other step writes its result into
// a slot of a stack whose depth is known once compiled. Each step is a loop
// over a block of pixels doing, per pixel, the double operation the tree
// walk does, in the same order, so the values are the tree's bit for bit.
class Program {
  public:
    explicit Program(const BandExpr& expr);

    // Doubles per pixel of a block the stack needs.
    std::size_t stack_depth() const { return depth_; }
    // The band indices the program reads, ascending, each once.
    const std::vector<std::size_t>& bands_read() const { return bands_read_; }

    // out[i] = the tree's eval for pixel i of a block of `count` pixels,
    // whose band b value is bands[b][i] (a band beyond `bands` is NaN);
    // `stack` holds at least stack_depth() x count doubles.
    void run(std::span<const double* const> bands, std::size_t count, std::span<double> stack,
             double* out) const;

  private:
    enum class Code : std::uint8_t { Negate, Add, Subtract, Multiply, Divide };
    enum class From : std::uint8_t { Slot, Band, Number };
    // Where a step's operand (or the program's result) comes from.
    struct Operand {
        From from = From::Number;
        std::size_t index = 0;  // slot or band
        double value = 0.0;     // number
    };
    struct Step {
        Code code = Code::Add;
        Operand left;
        Operand right;  // unused by Negate
        std::size_t slot = 0;
    };
    Operand compile(const BandExpr& expr, std::size_t height);
    template <class Count>
    void run_steps(std::span<const double* const> bands, Count count, std::span<double> stack,
                   double* out) const;

    std::vector<Step> steps_;
    std::vector<std::size_t> bands_read_;
    Operand result_;
    std::size_t depth_ = 0;
};

// The expression over every pixel of `raster`: width x height values in the
// raster's sample order. A pixel any of whose bands (all of them, used or
// not) has no valid sample (`rasterops::valid_sample`), or whose value is
// not finite, is ANALYSIS_NODATA; a finite value beyond the 32-bit range
// becomes an infinity. The text's errors come back before any pixel is
// computed: those of `expression_scalars` and `parse`, and "unexpected '{c}'
// in the expression" for the first character left over. Rows are shared
// out over `options.threads`; the values never depend on it.
base::Result<std::vector<float>> evaluate(const data::RasterGrid& raster,
                                          std::string_view expression,
                                          rasterops::RowOptions options = {});

// The same pixel rule for a parsed tree, walking the tree pixel by pixel on
// the calling thread: the reference the program is held to.
std::vector<float> evaluate_tree(const data::RasterGrid& raster, const BandExpr& expr);

}  // namespace orvella::analysis::band_math
