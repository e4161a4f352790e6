#pragma once
// The 3-D scene writer (Wavefront OBJ, data/obj) as the engine's 3-D export
// reaches it: above data, formats are reached through data/io.
#include "data/obj/obj.hpp"
