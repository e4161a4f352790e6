#pragma once
// The encoding side of the LAZ entropy coder, for tests and benchmarks that
// make compressed files: it mirrors the decoder of data/las/arithmetic.hpp
// symbol for symbol and shares its models (built with `compress` set).
#include <cstdint>
#include <vector>

#include "data/las/arithmetic.hpp"

namespace orvella::data::las::lazenc {

class ArithmeticEncoder {
  public:
    ArithmeticEncoder();
    void encode_bit(ArithmeticBitModel& m, std::uint32_t bit);
    void encode_symbol(ArithmeticModel& m, std::uint32_t sym);
    void write_bits(std::uint32_t bits, std::uint32_t value);  // 1 to 32 bits
    void write_short(std::uint32_t value);
    void write_int(std::uint32_t value);
    void write_int64(std::uint64_t value);
    // Flushes the interval and the decoder's trailing read-ahead; the bytes
    // are complete afterwards.
    void done();
    const std::vector<std::uint8_t>& bytes() const { return out_; }

  private:
    void propagate_carry();
    void renorm();
    std::vector<std::uint8_t> out_;
    std::uint32_t base_ = 0, length_ = kAcMaxLength;
};

// The encoder's mirror of IntegerDecompressor (same parameters, same models).
class IntegerCompressor {
  public:
    explicit IntegerCompressor(std::uint32_t bits = 16, std::uint32_t contexts = 1,
                               std::uint32_t bits_high = 8, std::uint32_t range = 0);
    void init();
    void compress(ArithmeticEncoder& enc, std::int32_t prediction, std::int32_t real,
                  std::uint32_t context = 0);
    std::uint32_t k() const { return k_; }

    std::uint32_t contexts = 1, bits_high = 8, corr_bits = 0, corr_range = 0;
    std::int32_t corr_min = 0, corr_max = 0;

  private:
    void write_corrector(ArithmeticEncoder& enc, std::int32_t c, ArithmeticModel& model);
    std::uint32_t k_ = 0;
    std::vector<ArithmeticModel> m_bits_;
    std::vector<ArithmeticModel> m_corrector_;
    ArithmeticBitModel m_corrector0_;
    bool initialised_ = false;
};

}  // namespace orvella::data::las::lazenc
