#pragma once
// The one XML reader of the system. XML documents (KML, GML, GPX, web-service
// capabilities, QGIS projects, workbook sheets, colour-ramp files) come from
// outside and are treated as hostile:
// - entities are never expanded: any ENTITY declaration is refused, no external
//   entity or DTD is ever fetched (the five predefined entities and character
//   references are fine), and the amplification guard of the parser is on as a
//   second line of defence;
// - a document type declaration can be refused altogether; when allowed it is
//   passed over, and attribute defaults it declares are not applied;
// - input size, node count (elements and text runs) and element depth are
//   bounded while reading, each with its own message.
//
// Two layers: an event reader for streaming callers, fed the whole text or
// chunks, and a compact read-only tree built on it. Names are namespace-aware:
// every element and attribute has its namespace URI, local name and prefix.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvella::base::xml {

struct XmlReadOptions {
    // Checked before any byte is parsed (for chunks: against the running total).
    std::uint64_t max_bytes = std::uint64_t{256} * 1024 * 1024;
    // Elements plus text runs; one more gives "nodes limit reached".
    std::uint32_t max_nodes = 25'000'000;
    // Elements open at once; one more gives "the document nests elements more
    // than {max_depth} deep".
    std::uint32_t max_depth = 256;
    // A document type declaration is refused with "XML with DTD detected"
    // unless allowed.
    bool allow_doctype = false;
    // Read the bytes as UTF-8 whatever the document's encoding declaration says
    // (for text already decoded by the caller). Otherwise the encoding comes
    // from the byte-order mark or the declaration: UTF-8, UTF-16, ISO-8859-1
    // and US-ASCII are understood.
    bool force_utf8 = false;
};

// Namespace URI ("" for none), local name and prefix ("" for none).
struct XmlName {
    std::string_view ns;
    std::string_view name;
    std::string_view prefix;
};

struct XmlAttribute {
    std::string_view ns;
    std::string_view name;
    std::string_view prefix;
    std::string_view value;
};

// Receives the events of one document. Views are valid only during the call.
// Text comes as one call per run of character data (CDATA sections, character
// and predefined entity references and text on both sides of a comment or
// processing instruction joined), never split by chunk boundaries. (The tree
// built by parse_tree keeps comments and processing instructions as nodes.) An error
// returned stops the reading with that message.
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    virtual Result<void> start_element(const XmlName& name,
                                       std::span<const XmlAttribute> attributes) = 0;
    virtual Result<void> end_element(const XmlName& name) = 0;
    virtual Result<void> text(std::string_view text) = 0;
};

class TreeBuilder;
class XmlDocument;

// Streaming reader: feed chunks, then finish. After the first error every call
// returns that error again. Parse errors read "{what} at line {} column {}".
class XmlEventReader {
  public:
    XmlEventReader(XmlHandler& handler, const XmlReadOptions& options = {});
    ~XmlEventReader();
    XmlEventReader(const XmlEventReader&) = delete;
    XmlEventReader& operator=(const XmlEventReader&) = delete;

    Result<void> feed(std::string_view chunk);
    Result<void> finish();
    std::uint64_t node_count() const;

  private:
    friend Result<XmlDocument> parse_tree(std::string_view bytes, const XmlReadOptions& options);
    XmlEventReader(TreeBuilder& tree, const XmlReadOptions& options);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole text in one go; the size limit is checked before parsing starts.
Result<void> read_events(std::string_view bytes, XmlHandler& handler,
                         const XmlReadOptions& options = {});

namespace detail {
struct XmlTreeData;
}

class XmlElement;

// A child node of an element: an element, a run of text, or markup (one or
// more comments and processing instructions in a row, their content not
// kept). Text on both sides of markup is two runs.
class XmlNode {
  public:
    bool is_element() const;
    bool is_text() const;
    bool is_markup() const { return !is_element() && !is_text(); }
    // The text of a text node; empty for any other node.
    std::string_view text() const;
    // The element of an element node. For another node it is a handle with no
    // name, attributes or children.
    XmlElement element() const;

  private:
    friend class XmlElement;
    XmlNode(const detail::XmlTreeData* data, std::uint32_t index) : data_(data), index_(index) {}
    const detail::XmlTreeData* data_;
    std::uint32_t index_;
};

class XmlDescendants;

// A handle to an element of a parsed document: small, copyable, valid while
// its document lives. Local names are compared exactly, case included.
class XmlElement {
  public:
    std::string_view ns() const;
    std::string_view name() const;
    std::string_view prefix() const;

    std::size_t attribute_count() const;
    XmlAttribute attribute(std::size_t i) const;
    std::vector<XmlAttribute> attributes() const;
    // The value of the first attribute with this local name, in any namespace.
    std::optional<std::string_view> attr(std::string_view name) const;
    // The value of the attribute with this namespace ("" for none) and local name.
    std::optional<std::string_view> attr(std::string_view ns, std::string_view name) const;

    std::optional<XmlElement> parent() const;
    // Child elements in document order.
    std::vector<XmlElement> children() const;
    std::vector<XmlElement> children(std::string_view name) const;
    std::optional<XmlElement> child(std::string_view name) const;
    std::optional<XmlElement> child(std::string_view ns, std::string_view name) const;
    // Element, text and markup children in document order.
    std::vector<XmlNode> nodes() const;
    // The first child node, if any.
    std::optional<XmlNode> first_node() const;

    // The element's own character data (its text children joined, markup
    // between them passed over).
    std::string text() const;
    // The same without a copy when the own text is at most one run (empty
    // when there is none); none when runs parted by child elements or markup
    // would have to be joined.
    std::optional<std::string_view> text_view() const;
    // All character data of the subtree joined in document order.
    std::string descendant_text() const;
    // The element itself, then every element inside it, in document order.
    XmlDescendants descendants() const;

    bool operator==(const XmlElement& other) const {
        return data_ == other.data_ && index_ == other.index_;
    }

  private:
    friend class XmlNode;
    friend class XmlDocument;
    friend class XmlDescendants;
    XmlElement(const detail::XmlTreeData* data, std::uint32_t index) : data_(data), index_(index) {}
    const detail::XmlTreeData* data_;
    std::uint32_t index_;
};

// Pre-order walk over the elements of a subtree, without recursion or copies.
class XmlDescendants {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = XmlElement;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = XmlElement;

        iterator() = default;
        XmlElement operator*() const { return XmlElement(data_, current_); }
        iterator& operator++();
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& other) const { return current_ == other.current_; }
        // Moves past the current element and everything inside it, to the next
        // element after its end tag: used in place of ++ when a walk has taken
        // an element whole and its inner elements must not be visited again.
        iterator& skip_children();

      private:
        friend class XmlDescendants;
        void advance_from(std::uint32_t next);
        iterator(const detail::XmlTreeData* data, std::uint32_t root, std::uint32_t current)
            : data_(data), root_(root), current_(current) {}
        const detail::XmlTreeData* data_ = nullptr;
        std::uint32_t root_ = 0;
        std::uint32_t current_ = UINT32_MAX;
    };

    iterator begin() const;
    iterator end() const { return iterator(data_, root_, UINT32_MAX); }

  private:
    friend class XmlElement;
    XmlDescendants(const detail::XmlTreeData* data, std::uint32_t root)
        : data_(data), root_(root) {}
    const detail::XmlTreeData* data_;
    std::uint32_t root_;
};

// A parsed document. Movable; element handles stay valid across moves.
class XmlDocument {
  public:
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    ~XmlDocument();

    XmlElement root() const;
    // Elements and text runs (markup nodes are not counted).
    std::size_t node_count() const;

  private:
    friend class TreeBuilder;
    explicit XmlDocument(std::unique_ptr<detail::XmlTreeData> data);
    std::unique_ptr<detail::XmlTreeData> data_;
};

// Builds the tree of a document read under the given options.
Result<XmlDocument> parse_tree(std::string_view bytes, const XmlReadOptions& options = {});

// What a caller of parse_document chooses for its documents.
struct XmlLimits {
    std::uint32_t max_nodes = 25'000'000;
    bool dtd_allowed = false;
};

// The guarded entry point for XML text (UTF-8): leading byte-order marks are
// dropped, check_document scans the text, and then the reader parses it with
// the node limit, the document type choice, elements at most 256 deep and the
// encoding taken as UTF-8.
Result<XmlDocument> parse_document(std::string_view text, const XmlLimits& limits);

// Element depth at which the guard stops a document.
inline constexpr std::uint32_t kGuardDepth = 256;

// A cheap scan before parsing: refuses documents nesting elements more than
// 256 deep, document type declarations that cannot be scanned to their end,
// and (when document types are allowed) entity declarations holding markup.
// Nothing when the text may be parsed, otherwise the message.
std::optional<std::string> check_document(std::string_view text, bool dtd_allowed);

// True when an entity declaration inside the markup declaration text holds a "<".
bool declares_markup_entities(std::string_view declaration);

}  // namespace orvella::base::xml
