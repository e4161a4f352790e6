// Every curve type as well-known text, in 2-D, with Z and with M: the
// fixtures the readers of curved geometries are compared with GDAL on.
#pragma once
#include <string>
#include <vector>

namespace orvella::tests {

inline std::vector<std::string> curve_wkt() {
    return {
        "CIRCULARSTRING (0 0,1 1,2 0)",
        "CIRCULARSTRING Z (10 10 5,10.5 10.1 5,11 10 5,12 9 6,13 10 7)",
        "CIRCULARSTRING M (0 0 1,2 0 2,0 0 3)",
        "COMPOUNDCURVE ((0 0,1 0),CIRCULARSTRING (1 0,2 1,3 0),(3 0,3 -1))",
        "CURVEPOLYGON (CIRCULARSTRING (0 0,1 1,2 0,1 -1,0 0))",
        "CURVEPOLYGON (COMPOUNDCURVE ((0 0,2 0),CIRCULARSTRING (2 0,3 1,2 2),(2 2,0 2,0 0)),"
        "(0.5 0.5,1 0.5,1 1,0.5 0.5))",
        "MULTICURVE ((5 5,6 6),CIRCULARSTRING (7 7,8 8,9 7))",
        "MULTISURFACE (CURVEPOLYGON (CIRCULARSTRING (20 20,22 20,20 20)),"
        "((30 30,31 30,31 31,30 30)))",
    };
}

}  // namespace orvella::tests
