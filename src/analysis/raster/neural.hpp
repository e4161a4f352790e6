#pragma once
// The setup of a small fully connected pixel classifier network: its layers
// with their starting weights drawn from a seeded generator, zeroed gradient
// arrays for training, and the standardising of input samples. Everything is
// in 32-bit floats and follows from the generator state alone, so a network
// starts the same on every machine.
#include <cstdint>
#include <span>
#include <vector>

namespace orvella::analysis::neural {

// One layer: n_in inputs to n_out outputs, the weights (n_in x n_out, in the
// order they were drawn) and one bias per output.
struct NetworkLayer {
    std::uint32_t n_in = 0;
    std::uint32_t n_out = 0;
    std::vector<float> weights;
    std::vector<float> biases;

    bool operator==(const NetworkLayer&) const = default;
};

// One layer's gradients, shaped like its weights and biases.
struct LayerGradients {
    std::vector<float> weights;
    std::vector<float> biases;

    bool operator==(const LayerGradients&) const = default;
};

// A layer for each pair of consecutive sizes (none for fewer than two), in
// order. Each weight advances `state` one xorshift step (base/xorshift.hpp) and is
// ((state >> 40) x 2^-23 - 1) x sqrt(2 / n_in), all in 32-bit floats: a
// value in [-1, 1) scaled for the layer's inputs. Biases start at 0. The
// state carries over from layer to layer and is left where the last weight
// put it.
std::vector<NetworkLayer> init_weights(std::span<const std::uint32_t> sizes, std::uint64_t& state);

// Zero-filled gradients for every layer.
std::vector<LayerGradients> zero_gradients(std::span<const NetworkLayer> layers);

// Each sample with component k made (x_k - means_k) / deviations_k for k
// below the smallest of the three lengths, in 32-bit floats; every result
// has that many components.
std::vector<std::vector<float>> standardize_samples(std::span<const std::vector<float>> samples,
                                                    std::span<const float> means,
                                                    std::span<const float> deviations);

}  // namespace orvella::analysis::neural
