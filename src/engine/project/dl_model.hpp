#pragma once
// A trained pixel classifier: a small multilayer perceptron that gives each
// pixel of a raster one class of a list, from the values of some of its
// bands.
//
// For one pixel, input i is (value of band `bands[i]` - `mean[i]`) / `std[i]`;
// each layer computes y(o) = b[o] + sum over i of w[o * inp + i] * x(i); every
// layer but the last replaces its outputs by max(0, y) and feeds the next; the
// last layer's outputs go through a softmax and `classes[o]` names output o.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvella::engine {

// One fully connected layer.
struct Dense {
    std::size_t inp = 0;  // number of inputs
    std::size_t out = 0;  // number of outputs
    // `out` rows of `inp` weights, row after row: input i to output o is
    // w[o * inp + i].
    std::vector<float> w;
    std::vector<float> b;  // one bias per output

    bool operator==(const Dense&) const = default;
};

struct Mlp {
    std::vector<std::size_t> bands;    // per input, the 0-based raster band that feeds it
    std::vector<float> mean;           // per input, subtracted from the band value
    std::vector<float> std;            // per input, the divisor after the subtraction
    std::vector<Dense> layers;         // input side first
    std::vector<std::string> classes;  // in the order of the last layer's outputs

    bool operator==(const Mlp&) const = default;
};

struct DlModel {
    std::string name;
    Mlp model;
    // The fraction of held-out samples the trained network classified
    // correctly; 1 when training held none out.
    double accuracy = 0.0;
    // Not saved: the training epochs that produced the model; 0 when read.
    std::uint64_t epochs = 0;

    bool operator==(const DlModel&) const = default;
};

}  // namespace orvella::engine
