#pragma once
// The codecs of raster layers and their style.
// Declared here, defined in doc_raster.cpp; see doc.hpp for the engine. The
// `embedded` file content uses the Base64 codec of layer sources (doc_data.hpp).
#include "engine/project/doc.hpp"
#include "map/style/raster_source.hpp"
#include "map/style/raster_style.hpp"

namespace orvella::base::record {

template <>
struct Codec<map::RasterStyle> {
    static void read(In& in, map::RasterStyle& v);
    static void write(Out& out, const map::RasterStyle& v);
};
template <>
struct Codec<map::RasterRenderer> {
    static void read(In& in, map::RasterRenderer& v);
    static void write(Out& out, const map::RasterRenderer& v);
};
template <>
struct Codec<map::Stretch> {
    static void read(In& in, map::Stretch& v);
    static void write(Out& out, const map::Stretch& v);
};
template <>
struct Codec<map::Resampling> {
    static void read(In& in, map::Resampling& v);
    static void write(Out& out, const map::Resampling& v);
};
template <>
struct Codec<map::RasterMask> {
    static void read(In& in, map::RasterMask& v);
    static void write(Out& out, const map::RasterMask& v);
};
template <>
struct Codec<map::RasterLayer> {
    static void read(In& in, map::RasterLayer& v);
    static void write(Out& out, const map::RasterLayer& v);
};
template <>
struct Codec<map::ZarrTime> {
    static void read(In& in, map::ZarrTime& v);
    static void write(Out& out, const map::ZarrTime& v);
};
// One entry of a unique-value raster renderer: [value, colour].
template <>
struct Codec<map::UniqueValue> {
    static void read(In& in, map::UniqueValue& v);
    static void write(Out& out, const map::UniqueValue& v);
};

}  // namespace orvella::base::record
