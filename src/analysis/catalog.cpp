// The built-in tools: one row per tool, in listing order. Each row carries its
// own run function, so a tool's implementation replaces one cell of the table.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/runs.hpp"
#include "analysis/tools.hpp"
#include "base/json.hpp"

namespace orvella::analysis {

namespace {

// The fallback is JSON text, which default_value parses when the key is absent: 100 becomes a
// number, while a text default needs its own quotes inside the literal. An empty fallback means no
// default. The kind's choice list stays empty, so a Choice parameter has to come from choice()
// instead.
ParamSpec param(ParamKindTag tag, const char* name, const char* label, bool required,
                const char* fallback = "", const char* help = "") {
    return ParamSpec{ParamKind{tag, {}}, name, label, fallback, help, required};
}

// A choice is never marked required, because check_params fills in the fallback when the key is
// absent or the value is blank. The fallback must be a quoted JSON string spelled like one of the
// choices: an unquoted word does not parse and leaves no default. It is the fallback, not the
// position in the list, that sets the default.
ParamSpec choice(const std::vector<std::string>& choices, const char* name, const char* label,
                 const char* fallback, const char* help = "") {
    return ParamSpec{ParamKind{ParamKindTag::Choice, choices}, name, label, fallback, help, false};
}

// The order of the rows matters beyond the listing: match_builtin returns the first row whose id
// or name fits, ignoring case, so a later row with the same id could not be found by it.
std::vector<ToolSpec> build_table() {
    using enum ParamKindTag;
    // These two names only make the bare bool argument of param() readable in the rows.
    constexpr bool required = true;
    constexpr bool optional = false;
    // Shared by the buffer and selectByLocation rows, so both accept the same spellings.
    const std::vector<std::string> units = {"Kilometers", "Meters", "Miles", "Feet"};
    // Has no fallback, so when the caller names no output the key stays absent from the checked
    // parameters and the run function has to allow for that.
    const ParamSpec output = param(Text, "output", "Output Name", optional);
    const char* extent_help = "xmin,ymin,xmax,ymax in degrees; the input's extent when empty.";

    std::vector<ToolSpec> t;
    // One slot for each of the 21 rows below, so the vector does not reallocate while it fills. A
    // count that falls behind costs only a reallocation, as no pointer to a row is taken before
    // the table is complete.
    t.reserve(21);
    // The distance is required and still has a default. check_params fills defaults in before it
    // tests for missing values, so parameters with only an input pass, with distance 100, units
    // Kilometers and dissolve None. The required flag then only catches a distance sent as null or
    // as an empty string.
    t.push_back({"buffer",
                 "Buffer",
                 "Analysis › Proximity",
                 "Creates polygons around input features at a given distance.",
                 {param(Layer, "input", "Input Features", required),
                  param(Number, "distance", "Distance", required, "100"),
                  choice(units, "units", "Units", R"("Kilometers")"),
                  choice({"None", "All"}, "dissolve", "Dissolve", R"("None")"), output},
                 run_buffer});
    // The layer tags describe what the parameter expects. check_params tests only that a required
    // layer value is present, not that it names a polygon layer.
    t.push_back({"clip",
                 "Clip",
                 "Analysis › Extract",
                 "Extracts the parts of input features that fall inside clip polygons.",
                 {param(Layer, "input", "Input Features", required),
                  param(PolygonLayer, "clip", "Clip Features", required), output},
                 run_clip});
    // Unlike clip, both inputs are tagged as polygon layers, since erasing is offered for polygon
    // features alone.
    t.push_back({"erase",
                 "Erase",
                 "Analysis › Overlay",
                 "Removes the parts of polygon features that overlap erase polygons.",
                 {param(PolygonLayer, "input", "Input Features", required),
                  param(PolygonLayer, "erase", "Erase Features", required), output},
                 run_erase});
    // Without a field the key is simply absent, and an empty string is passed on as it came, so
    // the run function can receive either form for "no field".
    t.push_back({"dissolve",
                 "Dissolve",
                 "Data Management › Generalization",
                 "Merges polygons that share a field value into one feature per value.",
                 {param(PolygonLayer, "input", "Input Features", required),
                  param(Field, "field", "Dissolve Field", optional), output},
                 run_dissolve});
    // The id and the display name differ here, and find_tool accepts both. A group sent as "none"
    // reaches the run function as "None", because settle_choice puts back the table's own
    // spelling.
    t.push_back({"convexHull",
                 "Minimum Bounding Geometry",
                 "Data Management › Features",
                 "Encloses each feature, or all features, in its convex hull.",
                 {param(Layer, "input", "Input Features", required),
                  choice({"All", "None"}, "group", "Group Option", R"("All")"), output},
                 run_convex_hull});
    t.push_back({"featureToPoint",
                 "Feature To Point",
                 "Data Management › Features",
                 "Creates a point inside each input feature.",
                 {param(Layer, "input", "Input Features", required), output},
                 run_feature_to_point});
    // The empty fallbacks of x and y are there only because help is the last argument; neither
    // field has a default, so leaving one out is an error. The coordinate system has two blank
    // forms: an absent key becomes EPSG:4326, but an explicit empty string is kept, since only
    // Choice values are refilled when blank.
    t.push_back({"xyTableToPoint",
                 "XY Table To Point",
                 "Data Management › Features",
                 "Creates points from a table's x and y coordinate fields.",
                 {param(Layer, "input", "Input Table", required),
                  param(CoordinateField, "x", "X Field", required, "",
                        "Longitude or easting: numbers, or text holding them. A single comma is "
                        "the decimal separator (1,234 is 1.234)."),
                  param(CoordinateField, "y", "Y Field", required, "",
                        "Latitude or northing, read as the X field is."),
                  param(Text, "crs", "Coordinate System", optional, R"("EPSG:4326")",
                        "The coordinates' system, as EPSG:<code> or WKT; longitude/latitude "
                        "(EPSG:4326) when empty."),
                  output},
                 run_xy_table_to_point});
    // The unit of the tolerance is fixed by the label, with no units parameter as in buffer. An
    // absent tolerance becomes the number 25, that is 25 km.
    t.push_back({"simplify",
                 "Simplify",
                 "Cartography › Generalization",
                 "Removes vertices that deviate less than a tolerance (Douglas–Peucker).",
                 {param(Layer, "input", "Input Features", required),
                  param(Number, "tolerance", "Tolerance (km)", required, "25"), output},
                 run_simplify});
    // No parameter is required, so an empty object is a complete request: it is filled in as
    // spacing 30, radius 500 and area World.
    t.push_back({"tissot",
                 "Tissot's Indicatrix",
                 "Cartography › Projections",
                 "Geodesic circles on a grid that show how the map's projection distorts scale, "
                 "area and angles.",
                 {param(Number, "spacing", "Grid Spacing (degrees)", optional, "30"),
                  param(Number, "radius", "Circle Radius (km)", optional, "500"),
                  choice({"World", "Map Extent"}, "area", "Area", R"("World")",
                         "Map Extent fills the view: for a country or a state, use a smaller "
                         "spacing and radius."),
                  output},
                 run_tissot});
    // The input layer is optional because only the Input Layer choice of area calls for one. A row
    // cannot make one parameter depend on another, so a request for that area without a layer
    // still passes check_params. The sizes in the help follow from the factor of four: from
    // resolution 5 to 9 is four steps, 33,000 / 256 or about 130 km², and three more give 130 /
    // 64, about 2 km².
    t.push_back(
        {"a5Grid",
         "A5 Grid",
         "Analysis › DGGS",
         "A5's equal-area pentagonal cells at a resolution, over the map's extent, a "
         "layer or the world, as polygons with their ids.",
         {param(Number, "resolution", "Resolution (0–30)", optional, "5",
                "Each step divides a cell into about four: resolution 5 cells are about "
                "33,000 km², 9 about 130 km², 12 about 2 km²."),
          choice({"Map Extent", "Input Layer", "World"}, "area", "Area", R"("Map Extent")",
                 "Input Layer covers its polygons (or the extent of its points and lines)."),
          param(Layer, "input", "Input Layer", optional),
          choice({"Overlapping", "Center"}, "containment", "Cells", R"("Overlapping")",
                 "Overlapping covers the area without gaps; Center keeps the cells whose "
                 "centre is inside."),
          output},
         run_a5_grid});
    // The range 0 to 30 appears in the label only: check_params does not test numbers, so 31
    // reaches the run function. The field has no default, and counting does not depend on it.
    t.push_back({"a5Aggregate",
                 "Aggregate Points to A5",
                 "Analysis › DGGS",
                 "Counts a layer's points by the A5 cell holding them (cells of equal area, so the "
                 "count is a density), with a field's sum and mean.",
                 {param(PointLayer, "input", "Input Points", required),
                  param(Number, "resolution", "Resolution (0–30)", optional, "9"),
                  param(NumericField, "field", "Field to Sum and Average", optional, "",
                        "A feature's value counts once in each cell: a multipoint's, however many "
                        "of its points fall in the cell."),
                  output},
                 run_a5_aggregate});
    // There is no output name, as the result is a selection and not a new layer. Invert is a
    // Choice of No and Yes, so a JSON true is read as the text "true", matches neither and is
    // refused.
    t.push_back({"selectByLocation",
                 "Select Layer By Location",
                 "Data Management › Layers and Table Views",
                 "Selects features that intersect features in another layer.",
                 {param(Layer, "input", "Input Features", required),
                  param(Layer, "select", "Selecting Features", required),
                  param(Number, "distance", "Search Distance", optional, "0"),
                  choice(units, "units", "Units", R"("Kilometers")"),
                  choice({"No", "Yes"}, "invert", "Invert", R"("No")")},
                 run_select_by_location});
    // The where clause has no default, so it must be sent. The missing test catches null and the
    // empty string, but a clause made only of spaces passes it.
    t.push_back({"selectByAttributes",
                 "Select Layer By Attribute",
                 "Data Management › Layers and Table Views",
                 "Selects features with a SQL where clause, e.g. pop_est > 1000000.",
                 {param(Layer, "input", "Input Rows", required),
                  param(Text, "where", "Where Clause", required)},
                 run_select_by_attributes});
    // The keys are polygons and points, with no input key as in most other rows; the run function
    // gets the parameters under exactly these names.
    t.push_back({"countPoints",
                 "Summarize Within",
                 "Analysis › Summarize",
                 "Counts the points that fall inside each polygon.",
                 {param(PolygonLayer, "polygons", "Input Polygons", required),
                  param(PointLayer, "points", "Input Summary Features", required), output},
                 run_count_points});
    // The results are added as fields, so the row offers no output name.
    t.push_back({"calculateGeometry",
                 "Calculate Geometry Attributes",
                 "Data Management › Features",
                 "Adds geodesic area (km²), length (km) or centroid coordinates as fields.",
                 {param(Layer, "input", "Input Features", required)},
                 run_calculate_geometry});
    // The statistics field is tagged numeric, while the case field may be of any type because it
    // only forms the groups. With no default, an absent case field stays absent.
    t.push_back({"summaryStatistics",
                 "Summary Statistics",
                 "Analysis › Statistics",
                 "Count, sum, mean, min, max and standard deviation of a field, optionally per "
                 "case field.",
                 {param(Layer, "input", "Input Table", required),
                  param(NumericField, "field", "Statistics Field", required),
                  param(Field, "case", "Case Field", optional)},
                 run_summary_statistics});
    // The expression is optional here, unlike the where clause of selectByAttributes: without it
    // no key is added.
    t.push_back({"exportFeatures",
                 "Export Features",
                 "Conversion",
                 "Copies the (selected) features of a layer to a new layer.",
                 {param(Layer, "input", "Input Features", required),
                  param(Text, "where", "Expression", optional), output},
                 run_export_features});
    // With the default power 2, a point at distance 2 weighs 1/4 and one at distance 3 weighs 1/9;
    // with power 0 each weighs 1, which is the plain average. Extent and pixel size have no fixed
    // default because both depend on the input: by the help's rule, an extent 30 degrees across
    // gives cells of 0.1 degree.
    t.push_back({"idwInterpolation",
                 "IDW Interpolation",
                 "Analysis › Interpolation",
                 "Interpolates a raster surface from feature values by inverse distance weighting, "
                 "as QGIS does.",
                 {param(VectorLayer, "input", "Vector Layer", required, "",
                        "Points, or lines and polygons whose vertices are used as points."),
                  param(NumericField, "field", "Interpolation Attribute", required),
                  param(Number, "power", "Distance Coefficient P", optional, "2",
                        "How fast a point's weight falls off with distance (weight = "
                        "1/distanceᴾ). 0 averages every point."),
                  param(Text, "extent", "Extent", optional, "", extent_help),
                  param(Number, "pixelSize", "Pixel Size (°)", optional, "",
                        "The output cell size in degrees; 300 cells across the extent when empty."),
                  output},
                 run_idw_interpolation});
    // Operation and keepAll are choices between whole phrases, not flags, so true or false is
    // refused for either. The prefix becomes join_ only when its key is absent; an explicit empty
    // string is kept, as Text values are not refilled.
    t.push_back(
        {"spatialJoin",
         "Spatial Join",
         "Analysis › Overlay",
         "Joins attributes from a join layer to a target layer based on their spatial "
         "relationship.",
         {param(Layer, "target", "Target Features", required, "",
                "The features that receive joined attributes."),
          param(Layer, "join", "Join Features", required, "",
                "The features whose attributes are joined."),
          choice({"Intersects", "Contains", "Within"}, "match", "Match Option", R"("Intersects")",
                 "The spatial relationship between target and join features."),
          choice({"Join one to one", "Join one to many"}, "operation", "Join Operation",
                 R"("Join one to one")",
                 "One to one joins the first match and counts total matches; one to many "
                 "creates a row for each match."),
          choice({"Keep all", "Keep only matching"}, "keepAll", "Target Records", R"("Keep all")",
                 "Whether target features without matching join features are kept."),
          param(Text, "prefix", "Field Prefix", optional, R"("join_")",
                "Prefix added to join feature fields to avoid collision."),
          output},
         run_spatial_join});
    // Nugget, sill and range carry their defaults in the help text alone, so an absent one adds no
    // key. The sill and range defaults depend on the data and could not be written as a constant
    // here. Only the model and the neighbour count are filled in from the table, as Spherical and
    // 12; the limit of 32 is not tested by check_params.
    t.push_back({"kriging",
                 "Ordinary Kriging",
                 "Analysis › Interpolation",
                 "Interpolates a 2-band raster surface (Prediction and Variance) from point "
                 "features using Ordinary Kriging.",
                 {param(VectorLayer, "input", "Vector Layer", required, "",
                        "Points (or bounding-box centres for lines and polygons) with values to "
                        "interpolate."),
                  param(NumericField, "field", "Interpolation Attribute", required),
                  choice({"Spherical", "Exponential", "Gaussian"}, "model", "Variogram Model",
                         R"("Spherical")",
                         "Spatial autocorrelation model: Spherical, Exponential, or Gaussian."),
                  param(Number, "neighbours", "Max Neighbors", optional, "12",
                        "Number of nearest points to solve with (default 12, max 32)."),
                  param(Number, "nugget", "Nugget", optional, "",
                        "Micro-scale variance/measurement error at zero distance (default 0)."),
                  param(Number, "sill", "Sill", optional, "",
                        "Total asymptotic variance (defaults to sample variance)."),
                  param(Number, "range", "Range (Degrees)", optional, "",
                        "Spatial correlation distance in degrees (defaults to 1/3 extent "
                        "diagonal)."),
                  param(Text, "extent", "Extent", optional, "", extent_help),
                  param(Number, "pixelSize", "Pixel Size (°)", optional, "",
                        "The output cell size in degrees; up to 250 cells across the extent when "
                        "empty."),
                  output},
                 run_kriging});
    // The default band is the JSON string "1", not the number 1. Since the parameter is Text,
    // check_params also lets a number or an array such as [1, 2] through unchanged, so the run
    // function can meet all three forms. The output parameter is written out instead of using the
    // shared one because it carries its own help.
    t.push_back({"zonalStats",
                 "Zonal Statistics",
                 "Analysis › Raster",
                 "Calculates raster summary statistics for each polygon feature.",
                 {param(RasterLayer, "raster", "Input Raster", required, "",
                        "The raster containing pixel values to summarize."),
                  param(PolygonLayer, "polygons", "Zone Polygons", required, "",
                        "Polygon layer defining the zones."),
                  param(Text, "bands", "Bands", optional, R"("1")",
                        "1-based band number(s) (e.g. 1 or [1, 2]); defaults to band 1."),
                  param(Text, "stats", "Statistics", optional, R"("All")",
                        "Statistical operations: All, Mean, Min, Max, Sum, Count, StdDev "
                        "(comma-separated or array); defaults to All."),
                  param(Text, "prefix", "Field Prefix", optional, "",
                        "Prefix for generated fields; defaults to raster/band name."),
                  param(Text, "output", "Output Name", optional, "", "Output polygon layer name.")},
                 run_zonal_stats});
    return t;
}

const std::vector<ToolSpec>& table() {
    // The vector is const and never grows after this, so the addresses of its rows stay fixed. The
    // pointers that find_tool returns and the range test in is_builtin both rest on that.
    static const std::vector<ToolSpec> tools = build_table();
    return tools;
}

}  // namespace

// The span looks straight into the static table, so callers may keep pointers to its rows.
std::span<const ToolSpec> builtin_tools() {
    return table();
}

// Membership goes by address, not by id: a copy of a built-in row is not built in.
bool is_builtin(const ToolSpec& spec) {
    const auto& tools = table();
    // std::less orders any two pointers, even into different arrays, where a plain < gives no
    // specified result. The test covers the first row up to, but not including, the end.
    const std::less<const ToolSpec*> before;
    return !before(&spec, tools.data()) && before(&spec, tools.data() + tools.size());
}

std::string kind_text(const ParamKind& kind) {
    switch (kind.tag) {
        case ParamKindTag::Layer:
            return "Layer";
        case ParamKindTag::PolygonLayer:
            return "PolygonLayer";
        case ParamKindTag::PointLayer:
            return "PointLayer";
        case ParamKindTag::Field:
            return "Field";
        case ParamKindTag::NumericField:
            return "NumericField";
        case ParamKindTag::CoordinateField:
            return "CoordinateField";
        case ParamKindTag::Number:
            return "Number";
        case ParamKindTag::Text:
            return "Text";
        case ParamKindTag::Choice:
            // Choice is the one kind whose text depends on its contents, so it leaves the switch
            // for the code below.
            break;
        case ParamKindTag::RasterLayer:
            return "RasterLayer";
        case ParamKindTag::VectorLayer:
            return "VectorLayer";
        case ParamKindTag::RasterLayers:
            return "RasterLayers";
        case ParamKindTag::VectorLayers:
            return "VectorLayers";
        case ParamKindTag::Bool:
            return "Bool";
        case ParamKindTag::Path:
            return "Path";
    }
    // The quoted choices are joined in table order, with the separator before every item but the
    // first; an empty list gives Choice([]).
    std::string out = "Choice([";
    for (std::size_t i = 0; i < kind.choices.size(); ++i) {
        if (i > 0) out += ", ";
        out += base::json::quote_debug(kind.choices[i]);
    }
    out += "])";
    return out;
}

}  // namespace orvella::analysis
