#pragma once
// Symbol layers are not painted with the other layers: for every tile of a
// symbol layer's source, `collect_symbols` turns the features into text and
// icon candidates (where each would stand, with its text, colours, sizes,
// anchor, icon and priority), and the renderer's label placer places and
// draws them for the whole view at once, so labels are neither cut nor
// repeated at tile edges.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tiles/vector/source_tiles.hpp"
#include "tiles/vector/sprite.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::tiles {

struct SymbolIcon {
    SharedIcon image;
    std::optional<float> angle;     // radians, clockwise on the picture
    std::array<float, 2> size{};    // drawn width and height, style pixels
    std::array<float, 2> offset{};  // "icon-offset" × "icon-size"
    bool keep_upright = false;      // the angle is folded upright, and stays so in a turned view
};

// One label or icon to place; coordinates in style pixels of the picture
// (device pixels / max(pixel ratio, 0.1)).
struct SymbolCandidate {
    std::string text;                 // at most 200 characters; may be empty beside an icon
    std::optional<float> text_angle;  // radians, along a line
    std::optional<SymbolIcon> icon;
    float text_padding = 2;
    float icon_padding = 2;
    bool text_optional = false;
    bool icon_optional = false;
    bool text_allow_overlap = false;
    bool icon_allow_overlap = false;
    bool text_ignore_placement = false;
    bool icon_ignore_placement = false;
    double key = 0;                      // placement priority: larger wins
    std::array<float, 2> anchor{};       // block centre offset, fractions of its size
    std::array<float, 2> text_offset{};  // ems
    std::array<float, 2> position{};
    float text_size = 16;
    StyleColor text_color{0, 0, 0, 255};
    float letter_spacing = 0;  // ems
    float max_width = 10;      // ems; 0 on line placement
    float justify = 0;         // 0.5 right, -0.5 left, 0 centre
    std::optional<StyleColor> halo;
    bool bold = false;
    bool italic = false;
};

// What one painting pass collects: the caller owns it.
struct SymbolCollector {
    std::vector<SymbolCandidate> candidates;
    bool pending = false;  // something needed is still loading; never lowered
};

inline constexpr std::size_t kKeptSymbols = 8000;
inline constexpr std::size_t kSymbolTrimAt = 16000;

// Appends the candidates of one tile of a symbol layer (whose zoom range and
// visibility the caller has checked). `key_base` is the layer's index in the
// style times 1,000,000; `sheet` may be null.
void collect_symbols(SymbolCollector& collector, const SourceTile& tile, const StyleLayer& layer,
                     const PaintView& view, float zoom, double key_base, const SpriteSheet* sheet,
                     std::uint32_t width, std::uint32_t height);

// Keeps the `keep` candidates with the greatest keys (total order of
// doubles) when there are more; their order is not defined.
void keep_greatest_symbols(std::vector<SymbolCandidate>& candidates, std::size_t keep);

// Brings an angle (radians) upright: into (-π/2, π/2] with the asymmetric
// bounds the label drawing expects; a non-finite angle gives 0.
float upright_angle(float angle);

}  // namespace orvella::tiles
