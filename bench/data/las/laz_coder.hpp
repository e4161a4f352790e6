#pragma once
// The benchmark makes its LAZ input with the tests' encoder; the encoder's
// sources name the coder header by its path under tests/, which this header
// forwards to.
#include "../../../tests/data/las/laz_coder.hpp"
