#include "base/xml.hpp"

#include "base/string_hash.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

// The amplification guard is declared only when the library was built with
// DTD support, which the system's expat is.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

namespace orvella::base::xml {

namespace {

constexpr char kSeparator = '\x01';  // cannot occur in XML 1.0 text, so never in a URI
constexpr std::uint32_t kNone = UINT32_MAX;

constexpr std::string_view kDtdDetected = "XML with DTD detected";
constexpr std::string_view kNodesLimit = "nodes limit reached";

std::string nesting_message(std::uint64_t limit) {
    return "the document nests elements more than " + std::to_string(limit) + " deep";
}

// Expat's names come as "uri SEP local SEP prefix", "uri SEP local" or "local".
XmlName split_name(const XML_Char* raw) {
    const std::string_view s(raw);
    XmlName n;
    const std::size_t a = s.find(kSeparator);
    if (a == std::string_view::npos) {
        n.name = s;
        return n;
    }
    n.ns = s.substr(0, a);
    const std::size_t b = s.find(kSeparator, a + 1);
    if (b == std::string_view::npos) {
        n.name = s.substr(a + 1);
    } else {
        n.name = s.substr(a + 1, b - a - 1);
        n.prefix = s.substr(b + 1);
    }
    return n;
}

}  // namespace

struct XmlEventReader::Impl {
    XmlHandler& handler;
    XmlReadOptions options;
    XML_Parser parser = nullptr;
    std::uint64_t fed = 0;
    std::uint64_t nodes = 0;
    std::uint64_t depth = 0;
    std::string pending_text;
    std::vector<XmlAttribute> attributes;
    std::optional<std::string> error;  // sticky once set
    bool stopped = false;              // a callback asked the parser to stop
    bool finished = false;

    Impl(XmlHandler& h, const XmlReadOptions& o) : handler(h), options(o) {}
    ~Impl() {
        if (parser) XML_ParserFree(parser);
    }

    std::string with_position(std::string_view message) const {
        std::string out(message);
        out += " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + " column " +
               std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
        return out;
    }

    void stop(std::string message) {
        if (stopped) return;
        stopped = true;
        error = std::move(message);
        XML_StopParser(parser, XML_FALSE);
    }

    bool count_node() {
        if (nodes >= options.max_nodes) {
            stop(std::string(kNodesLimit));
            return false;
        }
        ++nodes;
        return true;
    }

    // Hands the run of character data gathered so far to the handler.
    bool flush_text() {
        if (pending_text.empty()) return true;
        if (!count_node()) return false;
        auto r = handler.text(pending_text);
        pending_text.clear();
        if (!r) {
            stop(std::move(r.error()));
            return false;
        }
        return true;
    }

    // Callbacks must not let an exception cross the C library.
    template <class F>
    void guarded(F&& body) {
        if (stopped) return;
        try {
            body();
        } catch (const std::bad_alloc&) {
            stop("out of memory while reading XML");
        } catch (const std::exception& e) {
            stop(std::string("XML reading failed: ") + e.what());
        } catch (...) {
            stop("XML reading failed");
        }
    }

    static void on_start(void* user, const XML_Char* raw, const XML_Char** atts) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] {
            if (!self->flush_text()) return;
            if (self->depth >= self->options.max_depth) {
                self->stop(nesting_message(self->options.max_depth));
                return;
            }
            if (!self->count_node()) return;
            ++self->depth;
            const XmlName name = split_name(raw);
            // Only attributes written in the tag: defaults declared in a DTD are
            // not applied, as the DTD is not read.
            const int specified = XML_GetSpecifiedAttributeCount(self->parser);
            self->attributes.clear();
            for (int i = 0; i + 1 < specified && atts[i]; i += 2) {
                const XmlName an = split_name(atts[i]);
                self->attributes.push_back(XmlAttribute{an.ns, an.name, an.prefix, std::string_view(atts[i + 1])});
            }
            auto r = self->handler.start_element(name, self->attributes);
            if (!r) self->stop(std::move(r.error()));
        });
    }

    static void on_end(void* user, const XML_Char* raw) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] {
            if (!self->flush_text()) return;
            if (self->depth > 0) --self->depth;
            auto r = self->handler.end_element(split_name(raw));
            if (!r) self->stop(std::move(r.error()));
        });
    }

    static void on_text(void* user, const XML_Char* s, int len) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] { self->pending_text.append(s, static_cast<std::size_t>(len)); });
    }

    static void on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] {
            if (!self->options.allow_doctype) self->stop(std::string(kDtdDetected));
        });
    }

    static void on_entity_decl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] { self->stop(self->with_position("the document declares entities, which aren't read")); });
    }

    static void on_skipped_entity(void* user, const XML_Char* name, int) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] {
            self->stop(self->with_position("unknown entity reference '" + std::string(name) + "'"));
        });
    }

    static int on_external_entity(XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                  const XML_Char*) {
        // Nothing outside the document is ever read.
        auto* self = static_cast<Impl*>(XML_GetUserData(parser));
        if (!self->stopped) {
            self->stopped = true;
            self->error = self->with_position("the document refers to an external entity, which isn't read");
        }
        return XML_STATUS_ERROR;
    }

    std::string parse_error() const {
        if (error) return *error;
        return with_position(XML_ErrorString(XML_GetErrorCode(parser)));
    }

    Result<void> parse(const char* data, std::size_t size, bool last) {
        // The library takes int lengths; big inputs go in pieces.
        constexpr std::size_t kPiece = std::size_t{1} << 30;
        do {
            const std::size_t piece = std::min(size, kPiece);
            const bool final_piece = last && piece == size;
            if (XML_Parse(parser, data, static_cast<int>(piece), final_piece ? XML_TRUE : XML_FALSE) !=
                XML_STATUS_OK) {
                error = parse_error();
                return fail(*error);
            }
            data += piece;
            size -= piece;
        } while (size > 0);
        return {};
    }
};

XmlEventReader::XmlEventReader(XmlHandler& handler, const XmlReadOptions& options)
    : impl_(std::make_unique<Impl>(handler, options)) {
    XML_Parser p = XML_ParserCreateNS(options.force_utf8 ? "UTF-8" : nullptr, kSeparator);
    if (!p) {
        impl_->error = "out of memory while reading XML";
        return;
    }
    impl_->parser = p;
    XML_SetUserData(p, impl_.get());
    XML_SetReturnNSTriplet(p, XML_TRUE);
    XML_SetElementHandler(p, &Impl::on_start, &Impl::on_end);
    XML_SetCharacterDataHandler(p, &Impl::on_text);
    XML_SetStartDoctypeDeclHandler(p, &Impl::on_doctype);
    XML_SetEntityDeclHandler(p, &Impl::on_entity_decl);
    XML_SetSkippedEntityHandler(p, &Impl::on_skipped_entity);
    XML_SetExternalEntityRefHandler(p, &Impl::on_external_entity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    // Second line of defence should an expansion ever happen.
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 10.0f);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 1024 * 1024);
}

XmlEventReader::~XmlEventReader() = default;

Result<void> XmlEventReader::feed(std::string_view chunk) {
    Impl& d = *impl_;
    if (d.error) return fail(*d.error);
    if (d.finished) {
        d.error = "the document was already finished";
        return fail(*d.error);
    }
    if (chunk.size() > d.options.max_bytes || d.fed > d.options.max_bytes - chunk.size()) {
        d.error = "the document is larger than " + std::to_string(d.options.max_bytes) + " bytes";
        return fail(*d.error);
    }
    d.fed += chunk.size();
    if (chunk.empty()) return {};
    return d.parse(chunk.data(), chunk.size(), false);
}

Result<void> XmlEventReader::finish() {
    Impl& d = *impl_;
    if (d.error) return fail(*d.error);
    if (d.finished) return {};
    d.finished = true;
    return d.parse("", 0, true);
}

std::uint64_t XmlEventReader::node_count() const { return impl_->nodes; }

Result<void> read_events(std::string_view bytes, XmlHandler& handler, const XmlReadOptions& options) {
    if (bytes.size() > options.max_bytes) {
        return fail("the document is larger than " + std::to_string(options.max_bytes) + " bytes");
    }
    XmlEventReader reader(handler, options);
    if (auto r = reader.feed(bytes); !r) return r;
    return reader.finish();
}

// ---------------------------------------------------------------------------
// The tree: one flat array of nodes in document order. An element's subtree is
// the run of nodes from itself up to its `end`, so walks need neither
// recursion nor child links.

namespace detail {

struct NodeRec {
    std::uint32_t parent = kNone;
    std::uint32_t end = 0;  // one past the last node of the subtree
    std::uint32_t ns = 0, name = 0, prefix = 0;
    std::uint32_t attr_count = 0;
    std::uint64_t attr_begin = 0;
    std::uint64_t text_off = 0, text_len = 0;
    bool is_text = false;
};

struct AttrRec {
    std::uint32_t ns = 0, name = 0, prefix = 0;
    std::uint64_t value_off = 0, value_len = 0;
};

struct XmlTreeData {
    std::vector<NodeRec> nodes;
    std::vector<AttrRec> attrs;
    std::string chars;  // attribute values and texts
    // Names and namespace URIs repeat throughout a document: each is kept once.
    StringMap<std::uint32_t> name_ids;
    std::vector<const std::string*> names;

    XmlTreeData() { intern(""); }

    std::uint32_t intern(std::string_view s) {
        if (auto it = name_ids.find(s); it != name_ids.end()) return it->second;
        const auto id = static_cast<std::uint32_t>(names.size());
        auto [it, inserted] = name_ids.emplace(std::string(s), id);
        names.push_back(&it->first);
        return id;
    }
    std::string_view name_of(std::uint32_t id) const { return *names[id]; }
    std::string_view chars_of(std::uint64_t off, std::uint64_t len) const {
        return std::string_view(chars).substr(off, len);
    }
};

}  // namespace detail

using detail::NodeRec;
using detail::XmlTreeData;

class TreeBuilder final : public XmlHandler {
public:
    TreeBuilder() : data_(std::make_unique<XmlTreeData>()) {}

    Result<void> start_element(const XmlName& name, std::span<const XmlAttribute> attributes) override {
        NodeRec n;
        n.parent = open_.empty() ? kNone : open_.back();
        n.ns = data_->intern(name.ns);
        n.name = data_->intern(name.name);
        n.prefix = data_->intern(name.prefix);
        n.attr_begin = data_->attrs.size();
        n.attr_count = static_cast<std::uint32_t>(attributes.size());
        for (const XmlAttribute& a : attributes) {
            detail::AttrRec r;
            r.ns = data_->intern(a.ns);
            r.name = data_->intern(a.name);
            r.prefix = data_->intern(a.prefix);
            r.value_off = data_->chars.size();
            r.value_len = a.value.size();
            data_->chars.append(a.value);
            data_->attrs.push_back(r);
        }
        open_.push_back(static_cast<std::uint32_t>(data_->nodes.size()));
        data_->nodes.push_back(n);
        return {};
    }

    Result<void> end_element(const XmlName&) override {
        if (open_.empty()) return fail("XML reading failed: an element closed that was never opened");
        data_->nodes[open_.back()].end = static_cast<std::uint32_t>(data_->nodes.size());
        open_.pop_back();
        return {};
    }

    Result<void> text(std::string_view text) override {
        if (open_.empty()) return {};  // cannot happen: text is only reported inside the root
        NodeRec n;
        n.is_text = true;
        n.parent = open_.back();
        n.text_off = data_->chars.size();
        n.text_len = text.size();
        n.end = static_cast<std::uint32_t>(data_->nodes.size() + 1);
        data_->chars.append(text);
        data_->nodes.push_back(n);
        return {};
    }

    Result<XmlDocument> finish() {
        if (data_->nodes.empty() || !open_.empty()) return fail("XML reading failed: the document has no root element");
        return XmlDocument(std::move(data_));
    }

private:
    std::unique_ptr<XmlTreeData> data_;
    std::vector<std::uint32_t> open_;
};

Result<XmlDocument> parse_tree(std::string_view bytes, const XmlReadOptions& options) {
    try {
        TreeBuilder builder;
        if (auto r = read_events(bytes, builder, options); !r) return fail(std::move(r.error()));
        return builder.finish();
    } catch (const std::bad_alloc&) {
        return fail("out of memory while reading XML");
    }
}

XmlDocument::XmlDocument(std::unique_ptr<detail::XmlTreeData> data) : data_(std::move(data)) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

XmlElement XmlDocument::root() const { return XmlElement(data_.get(), 0); }
std::size_t XmlDocument::node_count() const { return data_->nodes.size(); }

// --- handles ---------------------------------------------------------------

bool XmlNode::is_element() const { return !data_->nodes[index_].is_text; }

std::string_view XmlNode::text() const {
    const NodeRec& n = data_->nodes[index_];
    if (!n.is_text) return {};
    return data_->chars_of(n.text_off, n.text_len);
}

XmlElement XmlNode::element() const { return XmlElement(data_, index_); }

std::string_view XmlElement::ns() const { return data_->name_of(data_->nodes[index_].ns); }
std::string_view XmlElement::name() const { return data_->name_of(data_->nodes[index_].name); }
std::string_view XmlElement::prefix() const { return data_->name_of(data_->nodes[index_].prefix); }

std::size_t XmlElement::attribute_count() const { return data_->nodes[index_].attr_count; }

XmlAttribute XmlElement::attribute(std::size_t i) const {
    const detail::AttrRec& a = data_->attrs[data_->nodes[index_].attr_begin + i];
    return XmlAttribute{data_->name_of(a.ns), data_->name_of(a.name), data_->name_of(a.prefix),
                        data_->chars_of(a.value_off, a.value_len)};
}

std::vector<XmlAttribute> XmlElement::attributes() const {
    std::vector<XmlAttribute> out;
    const std::size_t n = attribute_count();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(attribute(i));
    return out;
}

std::optional<std::string_view> XmlElement::attr(std::string_view name) const {
    const std::size_t n = attribute_count();
    for (std::size_t i = 0; i < n; ++i) {
        const XmlAttribute a = attribute(i);
        if (a.name == name) return a.value;
    }
    return std::nullopt;
}

std::optional<std::string_view> XmlElement::attr(std::string_view ns, std::string_view name) const {
    const std::size_t n = attribute_count();
    for (std::size_t i = 0; i < n; ++i) {
        const XmlAttribute a = attribute(i);
        if (a.ns == ns && a.name == name) return a.value;
    }
    return std::nullopt;
}

std::optional<XmlElement> XmlElement::parent() const {
    const std::uint32_t p = data_->nodes[index_].parent;
    if (p == kNone) return std::nullopt;
    return XmlElement(data_, p);
}

std::vector<XmlNode> XmlElement::nodes() const {
    std::vector<XmlNode> out;
    const std::uint32_t end = data_->nodes[index_].end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->nodes[i].end) out.push_back(XmlNode(data_, i));
    return out;
}

std::vector<XmlElement> XmlElement::children() const {
    std::vector<XmlElement> out;
    const std::uint32_t end = data_->nodes[index_].end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->nodes[i].end) {
        if (!data_->nodes[i].is_text) out.push_back(XmlElement(data_, i));
    }
    return out;
}

std::vector<XmlElement> XmlElement::children(std::string_view name) const {
    std::vector<XmlElement> out;
    const std::uint32_t end = data_->nodes[index_].end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->nodes[i].end) {
        const NodeRec& n = data_->nodes[i];
        if (!n.is_text && data_->name_of(n.name) == name) out.push_back(XmlElement(data_, i));
    }
    return out;
}

std::optional<XmlElement> XmlElement::child(std::string_view name) const {
    const std::uint32_t end = data_->nodes[index_].end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->nodes[i].end) {
        const NodeRec& n = data_->nodes[i];
        if (!n.is_text && data_->name_of(n.name) == name) return XmlElement(data_, i);
    }
    return std::nullopt;
}

std::optional<XmlElement> XmlElement::child(std::string_view ns, std::string_view name) const {
    const std::uint32_t end = data_->nodes[index_].end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->nodes[i].end) {
        const NodeRec& n = data_->nodes[i];
        if (!n.is_text && data_->name_of(n.ns) == ns && data_->name_of(n.name) == name) return XmlElement(data_, i);
    }
    return std::nullopt;
}

std::string XmlElement::text() const {
    std::string out;
    const std::uint32_t end = data_->nodes[index_].end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->nodes[i].end) {
        const NodeRec& n = data_->nodes[i];
        if (n.is_text) out.append(data_->chars_of(n.text_off, n.text_len));
    }
    return out;
}

std::string XmlElement::descendant_text() const {
    std::string out;
    const std::uint32_t end = data_->nodes[index_].end;
    for (std::uint32_t i = index_ + 1; i < end; ++i) {
        const NodeRec& n = data_->nodes[i];
        if (n.is_text) out.append(data_->chars_of(n.text_off, n.text_len));
    }
    return out;
}

XmlDescendants XmlElement::descendants() const { return XmlDescendants(data_, index_); }

XmlDescendants::iterator& XmlDescendants::iterator::operator++() {
    const std::uint32_t end = data_->nodes[root_].end;
    std::uint32_t i = current_ + 1;
    while (i < end && data_->nodes[i].is_text) ++i;
    current_ = i < end ? i : kNone;
    return *this;
}

// ---------------------------------------------------------------------------
// The guard in front of the reader.

namespace {

bool starts_at(std::string_view text, std::size_t i, std::string_view what) {
    return text.size() - i >= what.size() && text.compare(i, what.size(), what) == 0;
}

}  // namespace

bool declares_markup_entities(std::string_view decl) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = decl.find("<!ENTITY", from);
        if (at == std::string_view::npos) return false;
        char quote = 0;
        std::size_t i = at + 8;
        bool ended = false;
        for (; i < decl.size(); ++i) {
            const char c = decl[i];
            if (c == '<') return true;
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                ended = true;
                break;
            }
        }
        if (!ended) return false;
        from = i + 1;
    }
}

std::optional<std::string> check_document(std::string_view text, bool dtd_allowed) {
    const std::size_t n = text.size();
    std::uint64_t depth = 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) return std::nullopt;
        i = lt;
        if (starts_at(text, i, "<!--")) {
            const std::size_t end = text.find("-->", i + 4);
            if (end == std::string_view::npos) return std::nullopt;
            i = end + 3;
        } else if (starts_at(text, i, "<![CDATA[")) {
            const std::size_t end = text.find("]]>", i + 9);
            if (end == std::string_view::npos) return std::nullopt;
            i = end + 3;
        } else if (starts_at(text, i, "<?")) {
            const std::size_t end = text.find("?>", i + 2);
            if (end == std::string_view::npos) return std::nullopt;
            i = end + 2;
        } else if (starts_at(text, i, "<!")) {
            std::size_t p = i + 2;
            if (p >= n) return std::string("the document's DOCTYPE never ends");
            char quote = 0;
            std::uint64_t brackets = 0;
            std::size_t close = std::string_view::npos;
            while (p < n) {
                const char c = text[p];
                if (quote) {
                    if (c == quote) quote = 0;
                    ++p;
                    continue;
                }
                if (starts_at(text, p, "<!--")) {
                    const std::size_t end = text.find("-->", p + 4);
                    if (end == std::string_view::npos) return std::string("the document's DOCTYPE has an unclosed comment");
                    p = end + 3;
                    continue;
                }
                if (starts_at(text, p, "<?")) {
                    const std::size_t end = text.find("?>", p + 2);
                    if (end == std::string_view::npos) {
                        return std::string("the document's DOCTYPE has an unclosed instruction");
                    }
                    p = end + 2;
                    continue;
                }
                if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    if (brackets > 0) --brackets;
                } else if (c == '>' && brackets == 0) {
                    close = p;
                    break;
                }
                ++p;
            }
            if (close == std::string_view::npos) return std::string("the document's DOCTYPE never ends");
            if (dtd_allowed && declares_markup_entities(text.substr(i, close - i))) {
                return std::string("the document declares entities holding markup, which aren't read");
            }
            i = close + 1;
        } else if (starts_at(text, i, "</")) {
            if (depth > 0) --depth;
            if (i + 2 >= n) return std::nullopt;
            const std::size_t gt = text.find('>', i + 2);
            if (gt == std::string_view::npos) return std::nullopt;
            i = gt + 1;
        } else {
            ++depth;
            if (depth > kGuardDepth) return nesting_message(kGuardDepth);
            char quote = 0;
            std::size_t j = std::string_view::npos;
            for (std::size_t p = i + 1; p < n; ++p) {
                const char c = text[p];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    j = p;
                    break;
                }
            }
            if (j == std::string_view::npos) j = n - 1;
            if (j > 0 && text[j - 1] == '/' && depth > 0) --depth;
            i = j + 1;
        }
    }
}

Result<XmlDocument> parse_document(std::string_view text, const XmlLimits& limits) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (auto refused = check_document(text, limits.dtd_allowed)) return fail(std::move(*refused));
    XmlReadOptions options;
    options.max_bytes = std::numeric_limits<std::uint64_t>::max();
    options.max_nodes = limits.max_nodes;
    options.max_depth = kGuardDepth;
    options.allow_doctype = limits.dtd_allowed;
    options.force_utf8 = true;
    return parse_tree(text, options);
}

}  // namespace orvella::base::xml
