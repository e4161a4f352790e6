/*
 * Checks how the neural code initialises weights, sizes its zero gradients and standardises
 * samples. The weights are compared bit for bit with those of a Python script run as a separate
 * process, which steps the same generator and prints hex words; its text is parsed back into
 * shapes, weight bits and a final state. The remaining tests use small fixed sizes and hand-worked
 * values and need no outside program.
 */
#include "analysis/raster/neural.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_peers.hpp"

namespace orvella::analysis::neural::neural_test {
namespace {

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ, and a result one
// rounding step away fails.
std::vector<std::uint32_t> neural_bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

// The same generator and weight formula in numpy's 32-bit floats: for each
// layer a line "n_in n_out" and then one line of weight bits (hex words), and
// last the state. Arguments: the state, then the layer sizes.
constexpr const char* kNumpyWeights = R"(
import sys
import numpy
state = int(sys.argv[1])
sizes = [int(s) for s in sys.argv[2:]]
mask = (1 << 64) - 1
for n_in, n_out in zip(sizes, sizes[1:]):
    scale = numpy.sqrt(numpy.float32(2) / numpy.float32(n_in))
    bits = []
    for _ in range(n_in * n_out):
        state ^= (state << 13) & mask
        state ^= state >> 7
        state ^= (state << 17) & mask
        w = (numpy.float32(state >> 40) * numpy.float32(2.0 ** -23) - numpy.float32(1)) * scale
        bits.append("%08x" % int(numpy.array([w], dtype=numpy.float32).view(numpy.uint32)[0]))
    print(n_in, n_out)
    print(" ".join(bits))
print(state)
)";

// `shapes` and `weights` have one entry per layer at the same index, the shape being (n_in,
// n_out). `state` is the generator after the last weight was drawn.
struct NumpyNetwork {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shapes;
    std::vector<std::vector<std::uint32_t>> weights;
    std::uint64_t state = 0;
};

// Runs the script with the state in decimal, then parses its output. When the script cannot run,
// the failure is recorded here and an empty network is returned, so the caller's layer count check
// stops the test.
NumpyNetwork numpy_network(std::uint64_t state, const std::vector<std::uint32_t>& sizes) {
    std::vector<std::string> args = {"-c", kNumpyWeights, std::to_string(state)};
    for (std::uint32_t s : sizes) args.push_back(std::to_string(s));
    const auto out = tests::run_peer("python3", args);
    EXPECT_TRUE(out) << out.error();
    NumpyNetwork net;
    if (!out) return net;
    std::istringstream lines(*out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // Two lines a layer, then the state.
    const std::size_t layer_lines = all.empty() ? 0 : all.size() - 1;
    for (std::size_t i = 0; i + 2 <= layer_lines; i += 2) {
        std::istringstream shape(all[i]);
        std::uint32_t n_in = 0, n_out = 0;
        shape >> n_in >> n_out;
        net.shapes.push_back({n_in, n_out});
        std::istringstream words(all[i + 1]);
        std::vector<std::uint32_t> bits;
        std::string word;
        // The script prints eight hex digits a word, so the value fits in 32 bits and the cast
        // drops nothing.
        while (words >> word)
            bits.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
        net.weights.push_back(std::move(bits));
    }
    // The state can use all 64 bits, as in the all-ones case, so it is read as unsigned.
    if (!all.empty()) net.state = std::stoull(all.back());
    return net;
}

TEST(NeuralInit, WeightsEqualNumpysOfTheSameGenerator) {
    struct Case {
        std::uint64_t state;
        std::vector<std::uint32_t> sizes;
    };
    // Between them the cases have a state with every bit set, a layer with a single input, a layer
    // with a single output and a network of three layers.
    const std::vector<Case> cases = {
        {0x9E3779B97F4A7C15ull, {4, 8, 3}},
        {1, {3, 1}},
        {0xFFFFFFFFFFFFFFFFull, {7, 5, 2, 9}},
        {42, {1, 6}},
    };
    for (const Case& c : cases) {
        // A copy, because `init_weights` advances the state it is given, while the script has to
        // start from the untouched `c.state`.
        std::uint64_t state = c.state;
        const std::vector<NetworkLayer> layers = init_weights(c.sizes, state);
        const NumpyNetwork theirs = numpy_network(c.state, c.sizes);
        // This has to stop the test rather than only report: the loop indexes the script's vectors
        // by our layer count.
        ASSERT_EQ(layers.size(), theirs.shapes.size()) << c.state;
        for (std::size_t l = 0; l < layers.size(); ++l) {
            EXPECT_EQ(layers[l].n_in, theirs.shapes[l].first);
            EXPECT_EQ(layers[l].n_out, theirs.shapes[l].second);
            EXPECT_EQ(neural_bits(layers[l].weights), theirs.weights[l]) << c.state << " " << l;
            // Biases start at zero and take no numbers from the generator; the script draws none
            // for them either, and the final states still have to agree.
            EXPECT_EQ(layers[l].biases, std::vector<float>(layers[l].n_out, 0.0f));
        }
        // The state is left where the last weight put it.
        EXPECT_EQ(state, theirs.state) << c.state;
    }
}

TEST(NeuralInit, LayerShapesAndTheCarriedState) {
    std::uint64_t state = 7;
    const std::vector<std::uint32_t> sizes = {4, 8, 3};
    const std::vector<NetworkLayer> layers = init_weights(sizes, state);
    // Three sizes make two layers: 4 x 8 = 32 weights with 8 biases, then 8 x 3 = 24 weights with
    // 3 biases.
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].weights.size(), 32u);
    EXPECT_EQ(layers[0].biases.size(), 8u);
    EXPECT_EQ(layers[1].weights.size(), 24u);
    EXPECT_EQ(layers[1].biases.size(), 3u);
    // The same starting state gives the same network; the state carried
    // from the first layer starts the second.
    std::uint64_t again = 7;
    EXPECT_EQ(init_weights(sizes, again), layers);
    EXPECT_EQ(again, state);
    // Two calls sharing `step` draw 32 and then 24 numbers in one run, as the single call does.
    // Restarting or reseeding between layers would break the equality of the second layer.
    std::uint64_t step = 7;
    const std::vector<std::uint32_t> first = {4, 8};
    const std::vector<std::uint32_t> second = {8, 3};
    const auto a = init_weights(first, step);
    const auto b = init_weights(second, step);
    EXPECT_EQ(a.front(), layers[0]);
    EXPECT_EQ(b.front(), layers[1]);
    EXPECT_EQ(step, state);
    // Every weight lies in [-1, 1) x sqrt(2 / n_in).
    for (const NetworkLayer& layer : layers) {
        // The scale is about 0.7071 for 4 inputs and 0.5 for 8. The upper bound is strict because
        // the generator's top 24 bits, times 2^-23, stay below 2 before 1 is taken off.
        const float scale = std::sqrt(2.0f / static_cast<float>(layer.n_in));
        for (float w : layer.weights) {
            EXPECT_GE(w, -scale);
            EXPECT_LT(w, scale);
        }
    }
    // Fewer than two sizes make no layer and leave the state alone.
    std::uint64_t untouched = 7;
    const std::vector<std::uint32_t> one = {5};
    EXPECT_TRUE(init_weights(one, untouched).empty());
    EXPECT_TRUE(init_weights({}, untouched).empty());
    EXPECT_EQ(untouched, 7u);
}

TEST(NeuralInit, ZeroGradientsFollowTheLayers) {
    std::uint64_t state = 3;
    const std::vector<std::uint32_t> sizes = {4, 8, 3};
    // Only the layer shapes matter here, so the starting state is arbitrary.
    const std::vector<LayerGradients> zero = zero_gradients(init_weights(sizes, state));
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(zero[0].weights, std::vector<float>(32, 0.0f));
    EXPECT_EQ(zero[0].biases, std::vector<float>(8, 0.0f));
    EXPECT_EQ(zero[1].weights, std::vector<float>(24, 0.0f));
    EXPECT_EQ(zero[1].biases, std::vector<float>(3, 0.0f));
    EXPECT_TRUE(zero_gradients({}).empty());
}

// A component becomes (sample - mean) / deviation, and each result is as long as the shortest of
// its sample, the means and the deviations. In "all lengths equal", {1, 9} gives (1 - 1) / 2 = 0
// and (9 - 1) / 4 = 2; in "short means" only (3 - 1) / 2 = 1 is left of three components.
TEST(NeuralStandardize, ComponentsBelowTheShortestLength) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> samples;
        std::vector<float> means;
        std::vector<float> deviations;
        std::vector<std::vector<float>> expected;
    };
    const std::vector<Case> cases = {
        {"all lengths equal", {{3, 5}, {1, 9}}, {1, 1}, {2, 4}, {{1, 1}, {0, 2}}},
        {"short means", {{3, 5, 7}}, {1}, {2, 4, 8}, {{1}}},
        {"short deviations", {{3, 5, 7}}, {1, 1, 1}, {2, 4}, {{1, 1}}},
        {"a short sample", {{3}, {3, 5}}, {1, 1}, {2, 4}, {{1}, {1, 1}}},
        // In 32-bit floats: (0.1f - 0.3f) / 0.7f.
        {"rounded in 32 bits", {{0.1f}}, {0.3f}, {0.7f}, {{(0.1f - 0.3f) / 0.7f}}},
        {"no samples", {}, {1}, {1}, {}},
    };
    for (const Case& c : cases) {
        const auto got = standardize_samples(c.samples, c.means, c.deviations);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(neural_bits(got[i]), neural_bits(c.expected[i])) << c.name << " " << i;
    }
}

}  // namespace
}  // namespace orvella::analysis::neural::neural_test
