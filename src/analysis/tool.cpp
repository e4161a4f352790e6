/*
 * Answers true for four single vector-layer tags; RasterLayer, the plural layer kinds and all the
 * rest fall to false.
 */
#include "analysis/tool.hpp"

namespace orvella::analysis {

bool ParamKind::names_layer() const {
    switch (tag) {
        case ParamKindTag::Layer:
        case ParamKindTag::PolygonLayer:
        case ParamKindTag::PointLayer:
        case ParamKindTag::VectorLayer:
            return true;
        default:
            return false;
    }
}

}  // namespace orvella::analysis
