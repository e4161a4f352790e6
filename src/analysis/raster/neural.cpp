/*
 * Prepares a fully connected network for training: it draws starting weights, makes matching
 * zeroed gradient arrays and standardises input samples. init_weights builds the layers from a
 * list of sizes and advances the caller's generator state; zero_gradients takes its shapes from
 * such layers. standardize_samples works on its own and touches no shared state.
 */
#include "analysis/raster/neural.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "base/xorshift.hpp"

namespace orvella::analysis::neural {

std::vector<NetworkLayer> init_weights(std::span<const std::uint32_t> sizes, std::uint64_t& state) {
    std::vector<NetworkLayer> layers;
    // Without this return, an empty list would wrap sizes.size() - 1 to a huge reserve.
    if (sizes.size() < 2) return layers;
    layers.reserve(sizes.size() - 1);
    for (std::size_t l = 0; l + 1 < sizes.size(); ++l) {
        NetworkLayer layer;
        layer.n_in = sizes[l];
        layer.n_out = sizes[l + 1];
        // The product of two 32-bit counts always fits in 64 bits.
        const std::uint64_t count = std::uint64_t{layer.n_in} * layer.n_out;
        layer.weights.resize(static_cast<std::size_t>(count));
        // With n_in = 8 the scale is 0.5; with n_in = 0 it is infinite, but the layer then has no
        // weights to scale.
        const float scale = std::sqrt(2.0f / static_cast<float>(layer.n_in));
        for (float& w : layer.weights) {
            // The top 24 bits are exact in a float.
            const auto top = static_cast<float>(base::xorshift64_step(state) >> 40);
            // top runs from 0 to 2^24 - 1, so the bracket runs from -1 to just under 1; top = 2^23
            // gives 0.
            w = (top * 0x1p-23f - 1.0f) * scale;
        }
        layer.biases.assign(layer.n_out, 0.0f);
        layers.push_back(std::move(layer));
    }
    return layers;
}

std::vector<LayerGradients> zero_gradients(std::span<const NetworkLayer> layers) {
    std::vector<LayerGradients> out;
    out.reserve(layers.size());
    for (const NetworkLayer& layer : layers)
        out.push_back({std::vector<float>(layer.weights.size(), 0.0f),
                       std::vector<float>(layer.biases.size(), 0.0f)});
    return out;
}

std::vector<std::vector<float>> standardize_samples(std::span<const std::vector<float>> samples,
                                                    std::span<const float> means,
                                                    std::span<const float> deviations) {
    std::vector<std::vector<float>> out;
    out.reserve(samples.size());
    for (const std::vector<float>& sample : samples) {
        // The shortest length keeps the reads below in bounds: 4, 3 and 3 give 3.
        const std::size_t n = std::min({sample.size(), means.size(), deviations.size()});
        std::vector<float> z(n);
        for (std::size_t k = 0; k < n; ++k) z[k] = (sample[k] - means[k]) / deviations[k];
        out.push_back(std::move(z));
    }
    return out;
}

}  // namespace orvella::analysis::neural
