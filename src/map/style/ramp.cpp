/*
 * Supplies colours along a 0..1 scale, from built-in preset tables or from custom ramps, and picks
 * colours for numbered classes. Custom ramps come in as file records or as value and colour pairs;
 * both routes end in Ramp::create, which checks the stops and fills missing positions, so the
 * lookups can rely on positions that are set and never go down. RampName holds either a preset or
 * a custom ramp and sends each question to the matching side. Preset lookups go through one table
 * indexed by the Preset value, and the treatment stored there decides how its colours are read.
 */
#include "map/style/ramp.hpp"

#include <algorithm>
#include <cmath>

#include "base/numtext.hpp"
#include "base/text.hpp"
#include "map/style/class_colors.hpp"

namespace orvella::map {

namespace {

// Preset colours as 0xRRGGBB, stop 0 first. The two-half presets hold their
// lower (water or sea) half, then their upper (land) half, 17 colours each.
constexpr std::uint32_t kRgbEmber[] = {
    0xFFF3D6, 0xFDC97A, 0xF58A4B, 0xD9483B, 0x8E1B3A,
};
constexpr std::uint32_t kRgbLagoon[] = {
    0xEEF8F6, 0xA6DDD4, 0x52B3B6, 0x227C9D, 0x173F6E,
};
constexpr std::uint32_t kRgbForest[] = {
    0xF4F9E8, 0xC2E39C, 0x7BC06A, 0x358E4C, 0x105533,
};
constexpr std::uint32_t kRgbDusk[] = {
    0xF6EFF7, 0xD4B9DA, 0xB07AB8, 0x7E459A, 0x451D6B,
};
constexpr std::uint32_t kRgbThermal[] = {
    0x2C3E8C, 0x2E9FC0, 0xA8DA6A, 0xF9C73A, 0xD83A2A,
};
constexpr std::uint32_t kRgbDiverging[] = {
    0xB22B35, 0xEE9A80, 0xF5F2EF, 0x8AB8DB, 0x2A5C9C,
};
constexpr std::uint32_t kRgbGreys[] = {
    0xF4F4F4, 0xC4C4C4, 0x8E8E8E, 0x555555, 0x222222,
};
// The order matters here: class_color gives class i the entry i % 10, so moving an entry recolours
// existing classes.
constexpr std::uint32_t kRgbHarbour[] = {
    0x3B7DD8, 0xE87A41, 0x4CAF7A, 0xC94F8C, 0xE3BE3C,
    0x6F5BC9, 0x3FB5C2, 0xA66E4E, 0x8D9B3A, 0xD95D5D,
};
constexpr std::uint32_t kRgbTerrain[] = {
    0x2E7D4F, 0x8FBF6A, 0xE8D98C, 0xB08255, 0x8A6E5C, 0xF7F5F2,
};
constexpr std::uint32_t kRgbAurora[] = {
    0x2B165E, 0x3A4E9A, 0x238A96, 0x3CB67C, 0xA6D84A, 0xF7E63B,
};
constexpr std::uint32_t kRgbViridis[] = {
    0x440154, 0x470D60, 0x48186A, 0x482374, 0x472D7B, 0x453781, 0x424086, 0x3E4989, 0x3B528B,
    0x375B8D, 0x33638D, 0x2F6B8E, 0x2C728E, 0x297A8E, 0x26828E, 0x23898E, 0x21918C, 0x1F978B,
    0x1F9F88, 0x21A685, 0x27AD81, 0x31B57B, 0x3DBC74, 0x4CC26C, 0x5CC863, 0x6ECE58, 0x81D34D,
    0x95D840, 0xAADC32, 0xC0DF25, 0xD5E21A, 0xEAE51A, 0xFDE725,
};
constexpr std::uint32_t kRgbPlasma[] = {
    0x0D0887, 0x220690, 0x310597, 0x3F049C, 0x4C02A1, 0x5901A5, 0x6600A7, 0x7201A8, 0x7E03A8,
    0x8A09A5, 0x9511A1, 0xA01A9C, 0xAA2395, 0xB32C8E, 0xBC3587, 0xC43E7F, 0xCC4778, 0xD24F71,
    0xD9586A, 0xDF6263, 0xE56B5D, 0xEB7556, 0xF07F4F, 0xF48948, 0xF89441, 0xFB9F3A, 0xFDAB33,
    0xFEB72D, 0xFDC328, 0xFCD025, 0xF9DD25, 0xF5EB27, 0xF0F921,
};
constexpr std::uint32_t kRgbInferno[] = {
    0x000004, 0x040312, 0x0B0724, 0x150B37, 0x210C4A, 0x2F0A5B, 0x3D0965, 0x4A0C6B, 0x57106E,
    0x64156E, 0x71196E, 0x7D1E6D, 0x8A226A, 0x972766, 0xA32C61, 0xB0315B, 0xBC3754, 0xC63D4D,
    0xD04545, 0xDA4E3C, 0xE35933, 0xEB6429, 0xF1711F, 0xF67E14, 0xF98C0A, 0xFB9B06, 0xFCAA0F,
    0xFBBA1F, 0xF9C932, 0xF5D949, 0xF2E865, 0xF3F586, 0xFCFFA4,
};
constexpr std::uint32_t kRgbMagma[] = {
    0x000004, 0x030312, 0x0A0822, 0x130D34, 0x1D1147, 0x29115A, 0x36106B, 0x440F76, 0x51127C,
    0x5D177F, 0x6A1C81, 0x762181, 0x832681, 0x902A81, 0x9C2E7F, 0xAA337D, 0xB73779, 0xC23B75,
    0xCF4070, 0xDB476A, 0xE55064, 0xEE5B5E, 0xF4695C, 0xF9785D, 0xFB8761, 0xFD9668, 0xFEA571,
    0xFEB47B, 0xFEC287, 0xFED194, 0xFDE0A1, 0xFCEEB0, 0xFCFDBF,
};
constexpr std::uint32_t kRgbCividis[] = {
    0x00224E, 0x00285B, 0x002E6A, 0x053371, 0x1A386F, 0x273E6E, 0x32436D, 0x3B496C, 0x434E6C,
    0x4B546C, 0x535A6D, 0x5A5F6E, 0x61656F, 0x686A71, 0x6F7073, 0x767676, 0x7D7C78, 0x838179,
    0x8B8778, 0x928D78, 0x9A9376, 0xA29975, 0xAAA073, 0xB3A670, 0xBBAD6D, 0xC3B369, 0xCCBA64,
    0xD4C15F, 0xDDC858, 0xE6D051, 0xEFD748, 0xF8DF3C, 0xFEE838,
};
constexpr std::uint32_t kRgbBatlow[] = {
    0x011959, 0x08255B, 0x0D315D, 0x0F3B5F, 0x114360, 0x134B61, 0x175262, 0x1B5962, 0x226061,
    0x2B655E, 0x356A59, 0x416F53, 0x4D734D, 0x5A7745, 0x677B3E, 0x747E38, 0x828231, 0x8F862D,
    0x9F892B, 0xAF8D2E, 0xBE9035, 0xCD923F, 0xDB954B, 0xE7985A, 0xF19D6B, 0xF8A27E, 0xFCA890,
    0xFDAEA2, 0xFDB4B4, 0xFDBAC4, 0xFCBFD6, 0xFBC6E8, 0xFACCFA,
};
constexpr std::uint32_t kRgbTurbo[] = {
    0x30123B, 0x392A73, 0x4040A2, 0x4456C7, 0x466BE3, 0x4680F6, 0x4294FF, 0x37A8FA, 0x28BCEB,
    0x1CCDD8, 0x18DDC2, 0x1FE9AF, 0x32F298, 0x4EF97D, 0x6DFE62, 0x8BFF4B, 0xA4FC3C, 0xB7F735,
    0xCBED34, 0xDDE037, 0xECD13A, 0xF7C13A, 0xFDAE35, 0xFE992C, 0xFB8122, 0xF56918, 0xEC530F,
    0xE14109, 0xD23105, 0xC12302, 0xAC1701, 0x950D01, 0x7A0403,
};
constexpr std::uint32_t kRgbHaline[] = {
    0x2A186C, 0x2D1A7F, 0x2E1D93, 0x2A25A1, 0x2034A2, 0x16409D, 0x0F4A98, 0x0C5394, 0x0F5B90,
    0x15638E, 0x1C6A8C, 0x22718A, 0x297789, 0x2E7E89, 0x338588, 0x388C88, 0x3C9387, 0x3F9986,
    0x44A184, 0x49A882, 0x4FAF7E, 0x56B77A, 0x5FBE75, 0x6BC46E, 0x78CB68, 0x89D061, 0x9BD55C,
    0xAFD95D, 0xC1DD64, 0xD2E16F, 0xE1E57C, 0xF0EA8A, 0xFDEF9A,
};
constexpr std::uint32_t kRgbVik[] = {
    0x001261, 0x021F69, 0x022B71, 0x023779, 0x034481, 0x055189, 0x0C5E92, 0x1C6D9C, 0x307DA6,
    0x488DB2, 0x619EBD, 0x7AAEC8, 0x94BED2, 0xADCDDD, 0xC6DBE6, 0xDEE6E9, 0xECE5E0, 0xEEDBD0,
    0xE9CCBA, 0xE3BCA5, 0xDCAC90, 0xD69D7C, 0xCF8E68, 0xC98056, 0xC37243, 0xBD6431, 0xB3531F,
    0xA5400F, 0x942F06, 0x832106, 0x741506, 0x670A07, 0x590008,
};
constexpr std::uint32_t kRgbRoma[] = {
    0x7E1700, 0x862C06, 0x8F3C0C, 0x964B12, 0x9D5818, 0xA3651E, 0xA97223, 0xB07F2A, 0xB68C32,
    0xBD9B3C, 0xC4AA4A, 0xCBBA5D, 0xD0CA72, 0xD2D78A, 0xD1E2A1, 0xCBE8B4, 0xC0EAC3, 0xB3E9CD,
    0xA2E5D4, 0x8EDDD7, 0x79D2D7, 0x64C6D5, 0x53B8D1, 0x44ABCC, 0x399DC7, 0x3190C1, 0x2B84BC,
    0x2677B7, 0x226AB1, 0x1E5DAB, 0x194FA5, 0x11409F, 0x033198,
};
constexpr std::uint32_t kRgbBalance[] = {
    0x181C43, 0x20275B, 0x263276, 0x293C93, 0x2548B0, 0x1059BE, 0x0F6ABD, 0x237ABA, 0x3888BA,
    0x4E95BA, 0x65A2BC, 0x7EAEBF, 0x98BAC5, 0xB0C5CD, 0xC7D2D7, 0xDEE0E1, 0xF1ECEB, 0xEADCD8,
    0xE3C9C1, 0xDDB6AA, 0xD8A493, 0xD2927C, 0xCD7F65, 0xC76D50, 0xC05A3C, 0xB9452C, 0xAF3024,
    0xA11D25, 0x901029, 0x7B0E29, 0x650F24, 0x510D1C, 0x3C0912,
};
// 34 entries, split at size() / 2 when read: indexes 0 to 16 are the lower half and 17 to 33 the
// upper. Adding a colour to one half alone would shift the split and mix the two.
constexpr std::uint32_t kRgbOleron[] = {
    0x1A2659, 0x263265, 0x323F72, 0x3F4B7E, 0x4C598C, 0x596699, 0x6774A7, 0x7582B5, 0x8390C3,
    0x909DD0, 0x9FACDE, 0xADBAEA, 0xBAC7F3, 0xC6D2F7, 0xD0DDFA, 0xDBE8FC, 0xE6F2FF, 0x1A4C00,
    0x2F5200, 0x405700, 0x515D02, 0x63640A, 0x756E1A, 0x87792C, 0x99843E, 0xAA9050, 0xBA9C60,
    0xCCAA73, 0xDEB886, 0xECC79A, 0xF4D5AE, 0xF8E2C0, 0xFAEFD3, 0xFDFDE6,
};
constexpr std::uint32_t kRgbTopo[] = {
    0x281A2C, 0x322643, 0x3B325C, 0x413E76, 0x404D8C, 0x3E5F93, 0x3F6F97, 0x437F9A, 0x488F9E,
    0x4D9DA1, 0x55ADA3, 0x61BEA4, 0x76CDA3, 0x96DAA4, 0xB9E5AC, 0xDBF1B9, 0xFBFDCB, 0x0D2514,
    0x153319, 0x1B411D, 0x254F1E, 0x3C5A26, 0x516333, 0x666D3A, 0x7B773E, 0x918140, 0xA48A3F,
    0xBC943E, 0xC8A357, 0xD1B473, 0xDAC68F, 0xE3D8AB, 0xEDEAC7, 0xF9FDE4,
};
constexpr std::uint32_t kRgbDeep[] = {
    0xFDFECC, 0xEDF7C3, 0xDDF2BA, 0xCCECB3, 0xBBE6AC, 0xAAE0A8, 0x98DAA4, 0x87D4A3, 0x78CEA3,
    0x6BC6A3, 0x62BFA4, 0x5AB7A4, 0x55AEA3, 0x51A6A2, 0x4E9EA1, 0x4B96A0, 0x488E9E, 0x46879C,
    0x437F9A, 0x417799, 0x3F6F97, 0x3E6795, 0x3E5F93, 0x3E5691, 0x404D8C, 0x414583, 0x413E76,
    0x3F3869, 0x3B325C, 0x372C4F, 0x322643, 0x2D2037, 0x281A2C,
};

// N is deduced from the table, so a table can gain or lose colours without a count being kept
// elsewhere. The conversion runs at compile time.
template <std::size_t N>
constexpr std::array<Color, N> to_colors(const std::uint32_t (&rgb)[N]) {
    std::array<Color, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = Color::from_rgb24(rgb[i]);
    return out;
}

// These arrays have static storage, which lets kPresets and the spans returned by preset_colors
// point into them for the whole run of the program.
constexpr auto kEmber = to_colors(kRgbEmber);
constexpr auto kLagoon = to_colors(kRgbLagoon);
constexpr auto kForest = to_colors(kRgbForest);
constexpr auto kDusk = to_colors(kRgbDusk);
constexpr auto kThermal = to_colors(kRgbThermal);
constexpr auto kDiverging = to_colors(kRgbDiverging);
constexpr auto kGreys = to_colors(kRgbGreys);
constexpr auto kHarbour = to_colors(kRgbHarbour);
constexpr auto kTerrain = to_colors(kRgbTerrain);
constexpr auto kAurora = to_colors(kRgbAurora);
constexpr auto kViridis = to_colors(kRgbViridis);
constexpr auto kPlasma = to_colors(kRgbPlasma);
constexpr auto kInferno = to_colors(kRgbInferno);
constexpr auto kMagma = to_colors(kRgbMagma);
constexpr auto kCividis = to_colors(kRgbCividis);
constexpr auto kBatlow = to_colors(kRgbBatlow);
constexpr auto kTurbo = to_colors(kRgbTurbo);
constexpr auto kHaline = to_colors(kRgbHaline);
constexpr auto kVik = to_colors(kRgbVik);
constexpr auto kRoma = to_colors(kRgbRoma);
constexpr auto kBalance = to_colors(kRgbBalance);
constexpr auto kOleron = to_colors(kRgbOleron);
constexpr auto kTopo = to_colors(kRgbTopo);
constexpr auto kDeep = to_colors(kRgbDeep);

// One row of the preset table. `colors` is only a view, so whatever it points to must outlive the
// row; `name` and `title` are both accepted when a preset is looked up by text.
struct PresetInfo {
    std::string_view name;
    std::string_view title;
    PresetTreatment treatment;
    std::span<const Color> colors;
};

// Row i must describe the Preset whose numeric value is i: info() indexes by that value and
// RampName::preset casts the row index back to a Preset. Inserting or swapping rows without the
// same change to the enum would give presets each other's names and colours.
constexpr PresetInfo kPresets[kPresetCount] = {
    {"Ember", "Ember", PresetTreatment::Blended, kEmber},
    {"Lagoon", "Lagoon", PresetTreatment::Blended, kLagoon},
    {"Forest", "Forest", PresetTreatment::Blended, kForest},
    {"Dusk", "Dusk", PresetTreatment::Blended, kDusk},
    {"Thermal", "Thermal", PresetTreatment::Blended, kThermal},
    {"Diverging", "Red–Blue", PresetTreatment::Blended, kDiverging},
    {"Greys", "Greys", PresetTreatment::Blended, kGreys},
    {"Harbour", "Harbour (qualitative)", PresetTreatment::NearestStop, kHarbour},
    {"Terrain", "Terrain", PresetTreatment::Blended, kTerrain},
    {"Aurora", "Aurora", PresetTreatment::Blended, kAurora},
    {"Viridis", "Viridis", PresetTreatment::Blended, kViridis},
    {"Plasma", "Plasma", PresetTreatment::Blended, kPlasma},
    {"Inferno", "Inferno", PresetTreatment::Blended, kInferno},
    {"Magma", "Magma", PresetTreatment::Blended, kMagma},
    {"Cividis", "Cividis", PresetTreatment::Blended, kCividis},
    {"Batlow", "Batlow", PresetTreatment::Blended, kBatlow},
    {"Turbo", "Turbo (rainbow)", PresetTreatment::Blended, kTurbo},
    {"Haline", "Haline", PresetTreatment::Blended, kHaline},
    {"Vik", "Vik", PresetTreatment::Blended, kVik},
    {"Roma", "Roma", PresetTreatment::Blended, kRoma},
    {"Balance", "Balance", PresetTreatment::Blended, kBalance},
    {"Oleron", "Oleron", PresetTreatment::TwoHalves, kOleron},
    {"Topo", "Topo (land and sea)", PresetTreatment::TwoHalves, kTopo},
    {"Deep", "Deep (bathymetry)", PresetTreatment::Blended, kDeep},
};

// A value past the table, possible through a cast, reads row 0 (Ember) instead of memory beyond
// the array.
const PresetInfo& info(Preset p) {
    const auto i = static_cast<std::size_t>(p);
    return kPresets[i < kPresetCount ? i : 0];
}

// A position clamped to 0..1, non-finite ones read as 0.
double clamp_unit(double t) {
    // Needed before the clamp, because std::clamp passes NaN through and the callers later convert
    // a product of t to an index. Infinity also gives 0, not 1.
    if (!std::isfinite(t)) return 0.0;
    return std::clamp(t, 0.0, 1.0);
}

// Blends the stops k and k + 1 of an evenly spaced colour list at t (0..1).
Color blended(std::span<const Color> colors, double t) {
    // With 5 colours and t = 0.6, f is 2.4, so stops 2 and 3 are mixed with u = 0.4; a red of 245
    // going to 217 becomes 233.8 before channel_from. The colours' own positions play no part,
    // only their count.
    const std::size_t n = colors.size();
    if (n == 0) return kFallbackGrey;
    const double f = static_cast<double>(n - 1) * t;
    std::size_t k = static_cast<std::size_t>(std::floor(f));
    // At t = 1 with 5 colours k is already 4, the last index. k2 is then held at 4 as well, so the
    // result is the last colour and nothing past the end is read.
    if (k > n - 1) k = n - 1;
    const std::size_t k2 = std::min(k + 1, n - 1);
    const double u = std::clamp(f - static_cast<double>(k), 0.0, 1.0);
    auto mix = [u](std::uint8_t a, std::uint8_t b) {
        const double ad = a;
        return color::channel_from(ad + (static_cast<double>(b) - ad) * u);
    };
    const Color a = colors[k];
    const Color b = colors[k2];
    // Only red, green and blue are mixed; the alpha of the stops is not carried over, unlike in
    // the blends for custom ramps.
    return Color::rgb(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

// Expects t already within 0..1, as RampName::color_at ensures with clamp_unit; a negative or NaN
// t would make the conversion to an index undefined.
Color preset_color_at(Preset p, double t) {
    const PresetInfo& pi = info(p);
    switch (pi.treatment) {
        case PresetTreatment::NearestStop: {
            // std::round takes halves upward here: with 10 colours t = 0.5 gives 4.5 and so entry
            // 5. No in-between colours are made, which keeps unrelated colours from blurring into
            // each other.
            const auto i =
                static_cast<std::size_t>(std::round(static_cast<double>(pi.colors.size() - 1) * t));
            return pi.colors[std::min(i, pi.colors.size() - 1)];
        }
        case PresetTreatment::TwoHalves: {
            // Each half is stretched over its own 0..1 range and blended separately, so no colour
            // mixes the two sides. With 17 colours per half, t = 0.25 gives entry 8 of the lower
            // half and t = 0.75 entry 8 of the upper; t = 0.5 itself is the first upper colour.
            const std::size_t half = pi.colors.size() / 2;
            if (t < 0.5) return blended(pi.colors.first(half), 2.0 * t);
            return blended(pi.colors.subspan(half), 2.0 * t - 1.0);
        }
        case PresetTreatment::Blended:
            break;
    }
    return blended(pi.colors, t);
}

// The colour of a stop list at t, the way value-based files are resampled:
// the first colour before the first stop, the last after the last, the later
// colour where two stops share t's position, a blend of all four channels
// between the two stops around t otherwise.
Color resample_at(const std::vector<RampStop>& stops, double t) {
    // The last stop at or before t.
    std::size_t j = stops.size();
    // Needs a non-empty list in ascending order. Equal positions keep moving j forward, which is
    // what makes the later colour win; j stays at stops.size() when t lies before the first stop.
    for (std::size_t i = 0; i < stops.size(); ++i) {
        if (stops[i].position <= t)
            j = i;
        else
            break;
    }
    if (j == stops.size()) return stops.front().color;
    // The exact match also covers hard steps: with stops at 0.5 in red and again at 0.5 in blue, t
    // = 0.5 returns blue.
    if (j + 1 == stops.size() || stops[j].position == t) return stops[j].color;
    const RampStop& a = stops[j];
    const RampStop& b = stops[j + 1];
    // The divisor is above zero, since b is the first stop beyond t and a lies before t. With
    // stops at 0.2 and 0.6, t = 0.3 gives a weight of 0.25.
    return Color::lerp(a.color, b.color, (t - a.position) / (b.position - a.position));
}

}  // namespace

// These strings are the ones ramp_kind_from_name accepts, so a change to one has to be made in
// both functions.
std::string_view ramp_kind_name(RampKind kind) {
    switch (kind) {
        case RampKind::Sequential:
            return "sequential";
        case RampKind::Diverging:
            return "diverging";
        case RampKind::Qualitative:
            return "qualitative";
    }
    return "sequential";
}

// The match is exact and case-sensitive: "Sequential" gives nothing, and there is no default kind
// on failure.
std::optional<RampKind> ramp_kind_from_name(std::string_view name) {
    if (name == "sequential") return RampKind::Sequential;
    if (name == "diverging") return RampKind::Diverging;
    if (name == "qualitative") return RampKind::Qualitative;
    return std::nullopt;
}

std::string_view preset_name(Preset preset) {
    return info(preset).name;
}
std::string_view preset_title(Preset preset) {
    return info(preset).title;
}
PresetTreatment preset_treatment(Preset preset) {
    return info(preset).treatment;
}
std::span<const Color> preset_colors(Preset preset) {
    return info(preset).colors;
}

// Checks run before positions are filled in, and the order check comes last because it needs every
// position. Any failure returns a message and no ramp; `stops` is taken by value, so filling the
// gaps does not touch the caller's list.
base::Result<Ramp> Ramp::create(std::string_view name, RampKind kind,
                                std::vector<InputStop> stops) {
    const std::string_view trimmed =
        base::text::first_chars(base::text::trim(name), kMaxRampNameChars);
    if (trimmed.empty()) return base::fail("a colour ramp needs a name");
    std::string ramp_name(trimmed);

    // A qualitative ramp only picks colours, so one is enough; the other kinds need two ends to
    // blend between.
    const std::size_t least = kind == RampKind::Qualitative ? 1 : 2;
    if (stops.size() < least || stops.size() > kMaxRampStops) {
        // The 256 in the text is a literal and has to follow kMaxRampStops if that limit changes.
        return base::fail(ramp_name + ": a colour ramp has " + std::to_string(least) +
                          " to 256 stops, not " + std::to_string(stops.size()));
    }
    // Only given positions are tested here, before others are derived from them. The negated
    // condition also turns away NaN and infinities.
    for (const InputStop& s : stops) {
        if (s.position &&
            !(std::isfinite(*s.position) && *s.position >= 0.0 && *s.position <= 1.0)) {
            return base::fail(ramp_name + ": stop position " + base::plain_number(*s.position) +
                              " is outside 0 to 1");
        }
    }

    const std::size_t n = stops.size();
    // The front is set before the back on purpose: with a single stop both are the same element,
    // which gets 0 and is then no longer missing.
    if (!stops.front().position) stops.front().position = 0.0;
    if (!stops.back().position) stops.back().position = 1.0;
    // Runs of missing positions between two given ones are spread evenly.
    std::size_t a = 0;
    // `a` is the last stop seen with a position. For 0, missing, missing, 0.9 the loop stops at b
    // = 3 and sets 0.3 and 0.6. The last stop has a position by now, so no gap is left open at the
    // end.
    for (std::size_t b = 1; b < n; ++b) {
        if (!stops[b].position) continue;
        const double pa = *stops[a].position;
        const double pb = *stops[b].position;
        for (std::size_t k = a + 1; k < b; ++k) {
            stops[k].position =
                pa + static_cast<double>(k - a) * (pb - pa) / static_cast<double>(b - a);
        }
        a = b;
    }
    // Equal neighbours pass, which allows a hard colour step at one position; only a step
    // backwards fails. Writing i + 1 < n keeps a one-stop list out of the loop.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (*stops[i].position > *stops[i + 1].position) {
            return base::fail(ramp_name + ": stop positions must go up from 0 to 1");
        }
    }

    Ramp ramp;
    ramp.name_ = std::move(ramp_name);
    ramp.kind_ = kind;
    ramp.stops_.reserve(n);
    for (const InputStop& s : stops) ramp.stops_.push_back(RampStop{*s.position, s.color});
    return ramp;
}

// Reads the colour texts and leaves the name, count and position checks to create. The first
// unreadable colour among the stops taken fails the whole ramp; stops beyond that number are not
// parsed.
base::Result<Ramp> Ramp::from_file(const CustomRampFile& file) {
    // One more than any ramp may hold, so that the count message still tells
    // that there were too many.
    const std::size_t take = std::min(file.stops.size(), kMaxRampStops + 1);
    std::vector<InputStop> stops;
    stops.reserve(take);
    for (std::size_t i = 0; i < take; ++i) {
        const StopFile& s = file.stops[i];
        const auto c = Color::parse_hex(s.color);
        if (!c) return base::fail("'" + s.color + "' is not a colour (#RRGGBB or #RRGGBBAA)");
        stops.push_back(InputStop{s.pos, *c});
    }
    return create(file.name, file.kind, std::move(stops));
}

// Scales arbitrary data values to positions 0..1. Pairs are filtered, sorted and stripped of
// repeats first, then scaled, then reduced if there are too many, and finally passed to create.
base::Result<Ramp> Ramp::from_values(std::string_view name, RampKind kind,
                                     std::vector<std::pair<double, Color>> pairs) {
    // Must come before the sort: NaN has no consistent order, which std::stable_sort requires, and
    // infinities would spoil the span.
    std::erase_if(pairs, [](const auto& p) { return !std::isfinite(p.first); });
    if (pairs.size() >= 2) {
        // The stable sort keeps pairs with equal values in input order, so the two sides of a hard
        // step do not change places.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<std::pair<double, Color>> kept;
        kept.reserve(pairs.size());
        for (const auto& p : pairs) {
            // Only a repeat of both value and colour is dropped. The same value with another
            // colour stays, as it marks a hard step.
            if (!kept.empty() && kept.back().first == p.first && kept.back().second == p.second)
                continue;
            kept.push_back(p);
        }
        pairs = std::move(kept);
    }
    if (pairs.empty())
        return base::fail(
            std::string(base::text::first_chars(base::text::trim(name), kMaxRampNameChars)) +
            ": the file has no colours");

    // After the sort the ends are the lowest and highest values. Values 0, 50 and 200 become
    // positions 0, 0.25 and 1.
    const double lo = pairs.front().first;
    const double hi = pairs.back().first;
    std::vector<RampStop> stops;
    stops.reserve(pairs.size());
    if (hi > lo) {
        // Halving keeps the span finite for values near the ends of the
        // double range (-1e308 to 1e308 would otherwise give inf / inf).
        const bool halve = !std::isfinite(hi - lo);
        const double span = halve ? hi / 2 - lo / 2 : hi - lo;
        for (const auto& [v, c] : pairs) {
            // Offset and span are halved together, so their ratio stays the same; the clamp below
            // takes off any rounding excess.
            const double off = halve ? v / 2 - lo / 2 : v - lo;
            stops.push_back(RampStop{std::clamp(off / span, 0.0, 1.0), c});
        }
    } else {
        // All values are equal, so there is no span to divide by. These zeros are replaced further
        // down.
        for (const auto& [v, c] : pairs) stops.push_back(RampStop{0.0, c});
    }

    if (kind == RampKind::Qualitative || stops.size() >= 2) {
        if (!(hi > lo)) {
            // Colours that share one value are spread by index instead: three of them land on 0,
            // 0.5 and 1. The minimum of 1 avoids 0 / 0 for a single qualitative colour, which
            // stays at 0.
            const double denom = static_cast<double>(std::max<std::size_t>(stops.size() - 1, 1));
            for (std::size_t i = 0; i < stops.size(); ++i)
                stops[i].position = static_cast<double>(i) / denom;
        }
        if (stops.size() > kMaxRampStops) {
            std::vector<RampStop> resampled;
            resampled.reserve(kMaxRampStops);
            for (std::size_t i = 0; i < kMaxRampStops; ++i) {
                // Sample 0 falls on 0 and sample 255 on 1, so both end colours are kept. The
                // divisor is one less than a limit of 256 samples and must change with
                // kMaxRampStops.
                const double t = static_cast<double>(i) / 255.0;
                resampled.push_back(RampStop{t, resample_at(stops, t)});
            }
            stops = std::move(resampled);
        }
    } else {
        // A single colour of a non-qualitative kind is doubled to meet the two-stop minimum in
        // create, giving a constant ramp. The colour is copied first because the assignment
        // replaces the list it came from.
        const Color c = stops.front().color;
        stops = {RampStop{0.0, c}, RampStop{1.0, c}};
    }

    std::vector<InputStop> input;
    input.reserve(stops.size());
    for (const RampStop& s : stops) input.push_back(InputStop{s.position, s.color});
    // Going through create applies the same name rules as for files, so a blank name fails here
    // even when the colours are fine.
    return create(name, kind, std::move(input));
}

Color Ramp::color_at(double t) const {
    t = clamp_unit(t);
    const std::size_t n = stops_.size();
    if (n == 0) return kFallbackGrey;
    if (kind_ == RampKind::Qualitative) {
        // Picks by index and ignores stop positions: with 4 colours t = 0.4 gives 1.2 and so entry
        // 1, while t = 0.5 gives 1.5 and entry 2.
        const auto i = static_cast<std::size_t>(std::round(t * static_cast<double>(n - 1)));
        return stops_[std::min(i, n - 1)].color;
    }
    // Stops need not begin at 0, so everything up to the first one takes its colour.
    if (t <= stops_.front().position) return stops_.front().color;
    for (std::size_t i = 1; i < n; ++i) {
        const double p = stops_[i].position;
        // Finds the first stop at or after t. With stops at 0, 0.2 and 1, t = 0.6 blends the last
        // two with weight 0.5. Where two stops share t's position the search ends at the earlier
        // one, while resample_at takes the later.
        if (p < t) continue;
        const double prev = stops_[i - 1].position;
        if (p > prev)
            return Color::lerp(stops_[i - 1].color, stops_[i].color, (t - prev) / (p - prev));
        return stops_[i].color;
    }
    // Reached when t lies beyond a last stop placed below 1.
    return stops_.back().color;
}

CustomRampFile Ramp::to_file() const {
    CustomRampFile file;
    file.name = name_;
    file.kind = kind_;
    const std::size_t n = stops_.size();
    bool even = true;
    for (std::size_t i = 0; i < n && even; ++i) {
        // These are the positions create fills in when none are given. A lone stop is expected at
        // 0, which also avoids dividing by zero, and the small tolerance accepts rounding in
        // fractions such as 1/3.
        const double expected = n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
        even = std::abs(stops_[i].position - expected) < 1e-9;
    }
    file.stops = symbology::stop_texts(stops_, even);
    return file;
}

// Surrounding space and ASCII case do not matter, and either text works: "diverging" finds its
// preset by name, "turbo (rainbow)" by title. Custom ramps are not searched.
std::optional<RampName> RampName::preset(std::string_view text) {
    const std::string_view t = base::text::trim(text);
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        const PresetInfo& pi = kPresets[i];
        if (base::text::eq_ignore_ascii_case(pi.name, t) ||
            base::text::eq_ignore_ascii_case(pi.title, t)) {
            return RampName(static_cast<Preset>(i));
        }
    }
    return std::nullopt;
}

std::optional<Preset> RampName::preset_id() const {
    if (const Preset* p = std::get_if<Preset>(&v_)) return *p;
    return std::nullopt;
}

std::string_view RampName::name() const {
    // The custom ramp is tried first because std::get throws if v_ does not hold a Preset.
    if (const Ramp* r = custom()) return r->name();
    return preset_name(std::get<Preset>(v_));
}

Color RampName::color_at(double t) const {
    if (const Ramp* r = custom()) return r->color_at(t);
    // The clamp belongs here since preset_color_at does none; Ramp::color_at does its own.
    return preset_color_at(std::get<Preset>(v_), clamp_unit(t));
}

// Gives the colour of class i out of n. Lists meant for picking are used entry by entry, and other
// ramps are sampled at even steps from end to end.
Color RampName::class_color(std::size_t i, std::size_t n) const {
    if (const Preset* p = std::get_if<Preset>(&v_); p && *p == Preset::Harbour) {
        const auto colors = preset_colors(Preset::Harbour);
        // Colours repeat once there are more classes than entries: class 12 gets the same colour
        // as class 2.
        return colors[i % colors.size()];
    }
    // When the stop count equals the class count, each class takes its own stop unchanged and the
    // positions are ignored. A qualitative ramp is used this way for any n and starts over after
    // its last colour.
    if (const Ramp* r = custom();
        r && (r->stops().size() == n || r->kind() == RampKind::Qualitative)) {
        // Guards the remainder below against a division by zero.
        if (r->stops().empty()) return kFallbackGrey;
        return r->stops()[i % r->stops().size()].color;
    }
    // Five classes sample 0, 0.25, 0.5, 0.75 and 1. An i of n or more goes past 1 and is clamped
    // to the end colour.
    if (n > 1) return color_at(static_cast<double>(i) / static_cast<double>(n - 1));
    // With one class or none, n - 1 cannot serve as a divisor, so a fixed point somewhat past the
    // middle is used.
    return color_at(0.6);
}

}  // namespace orvella::map
