/*
 * Ties each embedded documentation text to its page path in one fixed table and hands that table
 * out as a span. The number in a row selects the embedded block, and the row's position sets the
 * order callers see. Adding, removing or moving a page therefore means changing the CMake list,
 * the declarations, the rows and kPageCount together.
 */
#include "assistant/docs/pages.hpp"

#include <array>
#include <cstddef>

#include "base/embedded.hpp"
#include "base/text.hpp"

namespace orvella::assistant::docs {

// The embedded pages (assets/docs/, embedded by CMake in this order).
namespace embedded {
// One declaration for each number the table uses, 0 to 28.
ORVELLA_EMBEDDED(kDocPage0)
ORVELLA_EMBEDDED(kDocPage1)
ORVELLA_EMBEDDED(kDocPage2)
ORVELLA_EMBEDDED(kDocPage3)
ORVELLA_EMBEDDED(kDocPage4)
ORVELLA_EMBEDDED(kDocPage5)
ORVELLA_EMBEDDED(kDocPage6)
ORVELLA_EMBEDDED(kDocPage7)
ORVELLA_EMBEDDED(kDocPage8)
ORVELLA_EMBEDDED(kDocPage9)
ORVELLA_EMBEDDED(kDocPage10)
ORVELLA_EMBEDDED(kDocPage11)
ORVELLA_EMBEDDED(kDocPage12)
ORVELLA_EMBEDDED(kDocPage13)
ORVELLA_EMBEDDED(kDocPage14)
ORVELLA_EMBEDDED(kDocPage15)
ORVELLA_EMBEDDED(kDocPage16)
ORVELLA_EMBEDDED(kDocPage17)
ORVELLA_EMBEDDED(kDocPage18)
ORVELLA_EMBEDDED(kDocPage19)
ORVELLA_EMBEDDED(kDocPage20)
ORVELLA_EMBEDDED(kDocPage21)
ORVELLA_EMBEDDED(kDocPage22)
ORVELLA_EMBEDDED(kDocPage23)
ORVELLA_EMBEDDED(kDocPage24)
ORVELLA_EMBEDDED(kDocPage25)
ORVELLA_EMBEDDED(kDocPage26)
ORVELLA_EMBEDDED(kDocPage27)
ORVELLA_EMBEDDED(kDocPage28)
}  // namespace embedded

namespace {

// Pastes the number into both names: ORVELLA_DOC(3, ...) reads embedded::kDocPage3 and
// embedded::kDocPage3_size. The number must be written as a literal, since a variable's name would
// be pasted as it stands.
#define ORVELLA_DOC(n, path)                                                              \
    DocPage {                                                                             \
        path, base::text::as_chars({embedded::kDocPage##n, embedded::kDocPage##n##_size}) \
    }

// Built at the first call, which C++ guarantees happens once even with several threads, and
// constant from then on.
const std::array<DocPage, kPageCount>& table() {
    static const std::array<DocPage, kPageCount> pages = {
        ORVELLA_DOC(0, "index.md"),
        ORVELLA_DOC(1, "installation.md"),
        ORVELLA_DOC(2, "getting-started.md"),
        ORVELLA_DOC(3, "user-guide/index.md"),
        ORVELLA_DOC(4, "user-guide/data.md"),
        ORVELLA_DOC(5, "user-guide/web-data.md"),
        ORVELLA_DOC(6, "user-guide/data-formats.md"),
        ORVELLA_DOC(7, "user-guide/maps.md"),
        ORVELLA_DOC(8, "user-guide/cartography.md"),
        ORVELLA_DOC(9, "user-guide/editing.md"),
        ORVELLA_DOC(10, "user-guide/analysis.md"),
        ORVELLA_DOC(11, "user-guide/layouts.md"),
        ORVELLA_DOC(12, "user-guide/sharing.md"),
        ORVELLA_DOC(13, "user-guide/workspace.md"),
        ORVELLA_DOC(14, "user-guide/assistant.md"),
        ORVELLA_DOC(15, "comparison/index.md"),
        ORVELLA_DOC(16, "comparison/kestrix.md"),
        ORVELLA_DOC(17, "comparison/qgis.md"),
        ORVELLA_DOC(18, "cli.md"),
        ORVELLA_DOC(19, "python.md"),
        ORVELLA_DOC(20, "mcp.md"),
        ORVELLA_DOC(21, "plugins.md"),
        ORVELLA_DOC(22, "i18n.md"),
        ORVELLA_DOC(23, "architecture.md"),
        ORVELLA_DOC(24, "contributing.md"),
        ORVELLA_DOC(25, "acknowledgements.md"),
        ORVELLA_DOC(26, "citation.md"),
        ORVELLA_DOC(27, "sponsor.md"),
        ORVELLA_DOC(28, "privacy.md"),
    };
    return pages;
}

#undef ORVELLA_DOC

}  // namespace

// The span refers to the static table, not to a temporary, so callers may keep it after the call.
std::span<const DocPage> pages() {
    return table();
}

}  // namespace orvella::assistant::docs
