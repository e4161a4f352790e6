/*
 * Describes two data-cube commands, a trend over dates and a statistic over dates, as specs filled
 * in field by field. Nothing is computed here: each function returns a fresh spec with its id,
 * ribbon place, parameter text and availability check. Both leave the handler null, and since the
 * catalogue takes specs by their handler, neither is listed while that stays so. The two parameter
 * texts share much of their wording, and the second refers to the first by its id.
 */
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"

namespace orvella::engine::cmd {

// The id set here is also written inside cube.reduce's parameter text, so renaming this command
// means changing that text too.
CommandSpec cube_trend_spec() {
    CommandSpec s;
    s.id = "cube.trend";
    s.label = "Trend Analysis";
    s.ribbon = "Analyze › Image Analysis";
    // Here "minValid" is a count of dates, unlike the share that cube.reduce takes. By the stated
    // default, a stack of 20 dates needs 10 in a cell, while one of 6 needs 4, because half of 6
    // falls below the floor.
    s.params =
        R"~({"layers"?: [raster layers, a date each] | "layer"?: a Zarr layer (or "path" | "url", "variable", "index", "crs" as for zarr.reduce) or a raster of several bands, a date each (default: the active layer) | "collection": a STAC collection (desktop; read in place over an area, in pieces when large; with url, asset, bbox, maxCloud, cellSize and resampling below, and "start", "end"), "url"?: the collection's STAC API (as for stac.addCube), "asset"?: the collection's band, such as NDVI, "bbox"?: [w, s, e, n] | "view" (the collection's area), "maxCloud"?: a collection's cloud cover cap, "cellSize"?: a collection's cell size in the files' units (the overview level nearest it is read), "resampling"?: "nearest" (default: that overview's pixels as stored) | "average" (each cell the mean of the full images' pixels in it, which reads them), "band"?: 1-based (a stack's band), "dates"?: [dates] (a stack's or the bands' dates, in their order; default: read from the layers' names or files, or the bands' names), "start"?, "end"?: dates (a whole number from 1000 to 9999 is a year; an end given as a year or a month takes all of it), "months"?: [1–12] (one season across years), "test"?: "hamedRao" (default) | "yueWang" | "seasonal" | "original", "seasons"?: parts of a year for the seasonal test (default 12), "alpha"?: 0.05 (above 0, below 0.5), "minValid"?: dates a cell needs (default: half of them, at least 4; the seasonal test also needs 4 in seasons of two or more), "per"?: "year" (default) | "decade", "name"?: text, "ran"?: (internal: a trend the app has worked out)} → four raster layers: Sen's slope, the test's Z and p-value, and the slope where p < alpha)~";
    // The input may be a list of layers, a path, an address or a collection, with the active layer
    // just the default. A check on the active layer would refuse calls that name their own input.
    s.enabled = checks::always;
    // The answer is four new raster layers, so the command counts as one that changes the project.
    s.mutating = true;
    // The handler belongs to the data-cube commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

CommandSpec cube_reduce_spec() {
    CommandSpec s;
    s.id = "cube.reduce";
    s.label = "Summarise a Data Cube over Time";
    s.ribbon = "Analyze › Image Analysis";
    // This text leans on cube.trend for "resampling", "start" and "end", so a change to their
    // meaning there has to hold here as well. "minValid" is a share of the group's dates: with 0.5
    // and "by" set to "year", a year of 12 dates leaves a cell empty when fewer than 6 of them
    // have a value. The number of layers follows the grouping, so three calendar years give three
    // layers, or more for "frequency", which makes one for each class as well.
    s.params =
        R"~({"layers"?: [raster layers, a date each] | "layer"?: a Zarr layer or a raster of several bands, a date each (default: the active layer) | "path"?: a Zarr store's folder | "url"?: a Zarr store's address, or a STAC collection's API (as for stac.addCube) | "collection": a STAC collection (desktop; read in place over an area, in pieces when large; with url, asset, bbox, maxCloud, cellSize and resampling below, and "start", "end"), "variable"?, "index"?, "crs"?: a Zarr variable's (as for zarr.reduce), "asset"?: the collection's band, such as NDVI, "bbox"?: [w, s, e, n] | "view" (the collection's area), "maxCloud"?: a collection's cloud cover cap, "cellSize"?: a collection's cell size in the files' units (the overview level nearest it is read), "resampling"?: "nearest" (default) | "average" (as for cube.trend), "band"?: 1-based (a stack's band), "dates"?: [dates] (a stack's or the bands' dates, in their order; default: read from the layers' names or files, or the bands' names), "stat": "mean"|"min"|"max"|"sum"|"std" (the population standard deviation, n)|"count"|"countAbove"|"mode" or "majority" (a categorical cube's most frequent class; the least of those tied)|"modeCount" (how many dates had the mode)|"variety" (how many classes)|"changes" (how many times the class changed from one valued date to the next)|"longestRun" (the class of the longest run of dates in one class; the least of those tied)|"longestRunLength" (how many dates that run lasted)|"frequency" (a layer for each class met: its count of dates)|"countIn" (how many dates in the classes given), "above"?: number (countAbove's threshold), "classes"?: [whole numbers 0–255, at most 256] (countIn's classes), "by"?: "all" (default: one layer) | "year" (a layer for each calendar year) | "month" (a layer for each month of the year, across years), "start"?, "end"?: dates (as for cube.trend), "months"?: [1–12] (a season across years), "minValid"?: 0–1 (a cell with a smaller share of its group's dates is left empty; default 0), "name"?: text} → raster layers of the statistic, one for each group (frequency: one for each class of each group))~";
    // Passes without an active layer for the same reason as cube.trend: the call may name a store,
    // an address or a collection instead.
    s.enabled = checks::always;
    s.mutating = true;
    // The handler belongs to the data-cube commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

}  // namespace orvella::engine::cmd
