#include "assistant/docs/pages.hpp"

#include <array>
#include <cstddef>

#include "base/text.hpp"

namespace orvella::assistant::docs {

// The embedded pages (assets/docs/, embedded by CMake in this order).
namespace embedded {
#define ORVELLA_DOC_PAGE(n)                   \
    extern const unsigned char kDocPage##n[]; \
    extern const std::size_t kDocPage##n##_size;
ORVELLA_DOC_PAGE(0)
ORVELLA_DOC_PAGE(1)
ORVELLA_DOC_PAGE(2)
ORVELLA_DOC_PAGE(3)
ORVELLA_DOC_PAGE(4)
ORVELLA_DOC_PAGE(5)
ORVELLA_DOC_PAGE(6)
ORVELLA_DOC_PAGE(7)
ORVELLA_DOC_PAGE(8)
ORVELLA_DOC_PAGE(9)
ORVELLA_DOC_PAGE(10)
ORVELLA_DOC_PAGE(11)
ORVELLA_DOC_PAGE(12)
ORVELLA_DOC_PAGE(13)
ORVELLA_DOC_PAGE(14)
ORVELLA_DOC_PAGE(15)
ORVELLA_DOC_PAGE(16)
ORVELLA_DOC_PAGE(17)
ORVELLA_DOC_PAGE(18)
ORVELLA_DOC_PAGE(19)
ORVELLA_DOC_PAGE(20)
ORVELLA_DOC_PAGE(21)
ORVELLA_DOC_PAGE(22)
ORVELLA_DOC_PAGE(23)
ORVELLA_DOC_PAGE(24)
ORVELLA_DOC_PAGE(25)
ORVELLA_DOC_PAGE(26)
ORVELLA_DOC_PAGE(27)
ORVELLA_DOC_PAGE(28)
#undef ORVELLA_DOC_PAGE
}  // namespace embedded

namespace {

#define ORVELLA_DOC(n, path)                                                              \
    DocPage {                                                                             \
        path, base::text::as_chars({embedded::kDocPage##n, embedded::kDocPage##n##_size}) \
    }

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

std::span<const DocPage> pages() {
    return table();
}

}  // namespace orvella::assistant::docs
