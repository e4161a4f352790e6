// Text figures depend on font metrics: every test of this program measures
// and draws with the built-in font alone. The variable is set before main, so
// before any font is looked for.
#include <cstdlib>

namespace {
const int kBuiltinFontsOnly = (setenv("ORVELLA_BUILTIN_FONTS", "", 1), 0);
}  // namespace
