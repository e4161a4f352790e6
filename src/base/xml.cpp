#include "base/xml.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

#include "base/string_hash.hpp"
#include "base/text.hpp"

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

// The library copies what it is given into its own buffer before parsing it
// (and takes int lengths), so the text goes in pieces: the buffer stays the
// size of a piece instead of growing to the size of the document.
constexpr std::size_t kPiece = std::size_t{1} << 20;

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

// ---------------------------------------------------------------------------
// The tree: nodes in document order. An element's subtree is the run of nodes
// from itself up to its `end`, so walks need neither recursion nor child
// links. Nodes live in chunks that double in size and never move, and texts,
// attribute values and attribute lists in an arena of blocks that never move
// either: a large document is built without copying what was already built,
// and each node holds plain pointers to its bytes.

namespace detail {

namespace {

// Blocks this large are aligned so the kernel can back them with huge pages:
// one page fault per 2 MiB instead of one per 4 KiB while a large document is
// being built.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct FreeBlock {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<void, FreeBlock>;

Block allocate_block(std::size_t bytes) {
    void* p = nullptr;
    if (bytes >= kHugePage) {
        bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, bytes);
#ifdef MADV_HUGEPAGE
        if (p) ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
    } else {
        p = std::malloc(bytes);
    }
    if (!p) throw std::bad_alloc();
    return Block(p);
}

}  // namespace

// A length that does not fit 32 bits is written as this, and the true length
// sits in the 8 bytes before the bytes themselves.
constexpr std::uint32_t kLongLength = UINT32_MAX;
// The qualified-name slots of a text node and of a comment or processing
// instruction; every smaller value names an element.
constexpr std::uint32_t kTextNode = UINT32_MAX;
constexpr std::uint32_t kMarkupNode = UINT32_MAX - 1;

struct NodeRec {
    std::uint32_t parent;
    std::uint32_t end;    // one past the last node of the subtree
    std::uint32_t qname;  // index into the name table, or kTextNode
    std::uint32_t count;  // element: attribute count; text: length (or kLongLength)
    const void* data;     // element: its AttrRec list; text: its bytes
};
static_assert(sizeof(NodeRec) <= 24);

struct AttrRec {
    std::uint32_t qname;
    std::uint32_t length;  // of the value (or kLongLength)
    const char* value;
};

// A namespace URI, local name and prefix, viewing the interned raw name.
struct QName {
    std::string_view ns, name, prefix;
};

std::string_view stored_view(const char* p, std::uint32_t length) {
    if (length != kLongLength) return std::string_view(p, length);
    std::uint64_t long_length = 0;
    std::memcpy(&long_length, p - sizeof long_length, sizeof long_length);
    return std::string_view(p, static_cast<std::size_t>(long_length));
}

// Bytes that stay where they are put until the document goes.
class Arena {
  public:
    void* allocate(std::size_t bytes, std::size_t align) {
        std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(cur_) % align) % align;
        if (bytes + pad > left_) {
            if (bytes > kOwnBlock) {
                // A large piece gets a block of its own, so the current block
                // keeps its room for the small ones.
                blocks_.push_back(allocate_block(bytes));
                return blocks_.back().get();
            }
            const std::size_t size = std::max(next_, bytes);
            blocks_.push_back(allocate_block(size));
            cur_ = static_cast<char*>(blocks_.back().get());
            left_ = size;
            if (next_ < kHugePage) next_ *= 2;
            pad = 0;
        }
        char* p = cur_ + pad;
        cur_ += pad + bytes;
        left_ -= pad + bytes;
        return p;
    }

    // A copy of `s`, and the length to store beside it.
    std::pair<const char*, std::uint32_t> copy(std::string_view s) {
        if (s.size() < kLongLength) {
            char* p = static_cast<char*>(allocate(s.size(), 1));
            if (!s.empty()) std::memcpy(p, s.data(), s.size());
            return {p, static_cast<std::uint32_t>(s.size())};
        }
        const std::uint64_t long_length = s.size();
        char* p =
            static_cast<char*>(allocate(sizeof long_length + s.size(), alignof(std::uint64_t)));
        std::memcpy(p, &long_length, sizeof long_length);
        std::memcpy(p + sizeof long_length, s.data(), s.size());
        return {p + sizeof long_length, kLongLength};
    }

  private:
    static constexpr std::size_t kOwnBlock = 64 * 1024;
    std::vector<Block> blocks_;
    char* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_ = 4096;
};

// Node k of chunk c is node (kFirstChunk << c) - kFirstChunk + k: chunk c
// holds kFirstChunk << c nodes, so a small document costs one small chunk and
// a large one about twenty.
class NodeChunks {
  public:
    static constexpr std::uint32_t kFirstShift = 8;
    static constexpr std::uint32_t kFirstChunk = 1u << kFirstShift;

    NodeRec& operator[](std::uint32_t i) {
        const std::uint64_t biased = std::uint64_t{i} + kFirstChunk;
        const int c = std::bit_width(biased) - 1 - static_cast<int>(kFirstShift);
        return chunks_[static_cast<std::size_t>(c)][biased - (std::uint64_t{kFirstChunk} << c)];
    }
    const NodeRec& operator[](std::uint32_t i) const { return const_cast<NodeChunks&>(*this)[i]; }

    std::uint32_t size() const { return size_; }

    std::uint32_t push(const NodeRec& n) {
        if (size_ == capacity_) {
            const std::uint64_t count = std::uint64_t{kFirstChunk} << chunks_.size();
            blocks_.push_back(allocate_block(static_cast<std::size_t>(count) * sizeof(NodeRec)));
            chunks_.push_back(static_cast<NodeRec*>(blocks_.back().get()));
            tail_ = chunks_.back();
            capacity_ =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity_ + count, UINT32_MAX));
        }
        *tail_++ = n;
        return size_++;
    }

  private:
    std::vector<Block> blocks_;
    std::vector<NodeRec*> chunks_;
    NodeRec* tail_ = nullptr;  // where the next node goes
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

struct XmlTreeData {
    NodeChunks nodes;
    Arena arena;
    // Expat's raw names ("uri SEP local SEP prefix") repeat throughout a
    // document: each is kept once, and split once.
    StringMap<std::uint32_t> qname_ids;
    std::vector<QName> qnames;
    std::uint32_t markup_nodes = 0;

    std::uint32_t intern(std::string_view raw) {
        if (auto it = qname_ids.find(raw); it != qname_ids.end()) return it->second;
        const auto id = static_cast<std::uint32_t>(qnames.size());
        auto [it, inserted] = qname_ids.emplace(std::string(raw), id);
        const XmlName n = split_name(it->first.c_str());
        qnames.push_back(QName{n.ns, n.name, n.prefix});
        return id;
    }

    const NodeRec& node(std::uint32_t i) const { return nodes[i]; }
    bool is_text(std::uint32_t i) const { return nodes[i].qname == kTextNode; }
    bool is_element(std::uint32_t i) const { return nodes[i].qname < kMarkupNode; }
    // Nodes that are not elements have no name and no attributes.
    const QName& qname_of(std::uint32_t i) const {
        static const QName kNoName;
        return is_element(i) ? qnames[nodes[i].qname] : kNoName;
    }
    std::uint32_t attribute_count(std::uint32_t i) const {
        return is_element(i) ? nodes[i].count : 0;
    }
    std::string_view text_of(const NodeRec& n) const {
        return stored_view(static_cast<const char*>(n.data), n.count);
    }
    const AttrRec* attrs_of(std::uint32_t i) const {
        return static_cast<const AttrRec*>(nodes[i].data);
    }
};

}  // namespace detail

using detail::NodeRec;
using detail::XmlTreeData;

// Builds the tree. The event reader hands it expat's names unsplit (see
// XmlEventReader::Impl), so each distinct name is split only once.
class TreeBuilder {
  public:
    TreeBuilder() : data_(std::make_unique<XmlTreeData>()) {}

    void start_raw(const XML_Char* raw, const XML_Char** atts, int specified) {
        const std::uint32_t qname = data_->intern(raw);
        const auto count = static_cast<std::uint32_t>(specified / 2);
        detail::AttrRec* list = nullptr;
        if (count > 0) {
            list = static_cast<detail::AttrRec*>(
                data_->arena.allocate(sizeof(detail::AttrRec) * count, alignof(detail::AttrRec)));
            for (std::uint32_t i = 0; i < count; ++i) {
                const auto [value, length] = data_->arena.copy(atts[2 * i + 1]);
                list[i] = detail::AttrRec{data_->intern(atts[2 * i]), length, value};
            }
        }
        const std::uint32_t parent = open_.empty() ? kNone : open_.back();
        open_.push_back(data_->nodes.push(NodeRec{parent, 0, qname, count, list}));
    }

    bool end_raw() {
        if (open_.empty()) return false;
        data_->nodes[open_.back()].end = data_->nodes.size();
        open_.pop_back();
        return true;
    }

    void text(std::string_view text) {
        if (open_.empty()) return;  // cannot happen: text is only reported inside the root
        const auto [bytes, length] = store_text(text);
        const std::uint32_t at = data_->nodes.size();
        data_->nodes.push(NodeRec{open_.back(), at + 1, detail::kTextNode, length, bytes});
    }

    // A comment or processing instruction inside the root: a node of its own,
    // so a text after it is not taken for the element's first content. Its
    // content is not kept, and markup following markup adds nothing, so
    // these nodes stay fewer than the elements and text runs around them.
    void markup() {
        if (open_.empty()) return;  // before or after the root element
        const std::uint32_t at = data_->nodes.size();
        if (at > 0) {
            const NodeRec& last = data_->nodes[at - 1];
            if (last.qname == detail::kMarkupNode && last.parent == open_.back()) return;
        }
        data_->nodes.push(NodeRec{open_.back(), at + 1, detail::kMarkupNode, 0, nullptr});
        ++data_->markup_nodes;
    }

    Result<XmlDocument> finish() {
        if (data_->nodes.size() == 0 || !open_.empty()) {
            return fail("XML reading failed: the document has no root element");
        }
        return XmlDocument(std::move(data_));
    }

  private:
    // Indentation between elements is most of the text runs of a pretty
    // printed document and takes few distinct forms: each is stored once.
    std::pair<const char*, std::uint32_t> store_text(std::string_view text) {
        constexpr std::size_t kShortSpace = 64;
        constexpr std::size_t kMaxForms = 256;
        const bool space = text.size() <= kShortSpace &&
                           text.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (!space) return data_->arena.copy(text);
        if (auto it = spaces_.find(text); it != spaces_.end())
            return {it->second, static_cast<std::uint32_t>(text.size())};
        const auto stored = data_->arena.copy(text);
        if (spaces_.size() < kMaxForms) spaces_.emplace(std::string(text), stored.first);
        return stored;
    }

    std::unique_ptr<XmlTreeData> data_;
    std::vector<std::uint32_t> open_;
    StringMap<const char*> spaces_;
};

struct XmlEventReader::Impl {
    // Exactly one of the two is set. The tree builder takes expat's names
    // unsplit and its attribute array as it is, without the per-event views
    // a handler gets, and sees comments and processing instructions.
    XmlHandler* handler;
    TreeBuilder* tree;
    XmlReadOptions options;
    XML_Parser parser = nullptr;
    std::uint64_t fed = 0;
    std::uint64_t parsed = 0;  // bytes handed to the library so far
    std::size_t next_piece = kPiece;
    std::uint64_t nodes = 0;
    std::uint64_t depth = 0;
    std::string pending_text;
    std::vector<XmlAttribute> attributes;
    std::optional<std::string> error;  // sticky once set
    bool stopped = false;              // a callback asked the parser to stop
    bool finished = false;

    Impl(XmlHandler* h, TreeBuilder* t, const XmlReadOptions& o)
        : handler(h), tree(t), options(o) {}
    ~Impl() {
        if (parser) XML_ParserFree(parser);
    }

    void start() {
        XML_Parser p = XML_ParserCreateNS(options.force_utf8 ? "UTF-8" : nullptr, kSeparator);
        if (!p) {
            error = "out of memory while reading XML";
            return;
        }
        parser = p;
        XML_SetUserData(p, this);
        XML_SetReturnNSTriplet(p, XML_TRUE);
        XML_SetElementHandler(p, &Impl::on_start, &Impl::on_end);
        XML_SetCharacterDataHandler(p, &Impl::on_text);
        if (tree) {
            XML_SetCommentHandler(p, &Impl::on_comment);
            XML_SetProcessingInstructionHandler(p, &Impl::on_instruction);
        }
        XML_SetStartDoctypeDeclHandler(p, &Impl::on_doctype);
        XML_SetEntityDeclHandler(p, &Impl::on_entity_decl);
        XML_SetSkippedEntityHandler(p, &Impl::on_skipped_entity);
        XML_SetExternalEntityRefHandler(p, &Impl::on_external_entity);
        XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
        // Second line of defence should an expansion ever happen.
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 10.0f);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 1024 * 1024);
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
        if (tree) {
            tree->text(pending_text);
            pending_text.clear();
            return true;
        }
        auto r = handler->text(pending_text);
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
            if (self->tree) {
                self->tree->start_raw(raw, atts, XML_GetSpecifiedAttributeCount(self->parser));
                return;
            }
            const XmlName name = split_name(raw);
            // Only attributes written in the tag: defaults declared in a DTD are
            // not applied, as the DTD is not read.
            const int specified = XML_GetSpecifiedAttributeCount(self->parser);
            self->attributes.clear();
            for (int i = 0; i + 1 < specified && atts[i]; i += 2) {
                const XmlName an = split_name(atts[i]);
                self->attributes.push_back(
                    XmlAttribute{an.ns, an.name, an.prefix, std::string_view(atts[i + 1])});
            }
            auto r = self->handler->start_element(name, self->attributes);
            if (!r) self->stop(std::move(r.error()));
        });
    }

    static void on_end(void* user, const XML_Char* raw) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] {
            if (!self->flush_text()) return;
            if (self->depth > 0) --self->depth;
            if (self->tree) {
                if (!self->tree->end_raw())
                    self->stop("XML reading failed: an element closed that was never opened");
                return;
            }
            auto r = self->handler->end_element(split_name(raw));
            if (!r) self->stop(std::move(r.error()));
        });
    }

    static void on_text(void* user, const XML_Char* s, int len) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] { self->pending_text.append(s, static_cast<std::size_t>(len)); });
    }

    // Only the tree listens: text on both sides stays one run for handlers.
    static void on_markup(void* user) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] {
            if (self->flush_text()) self->tree->markup();
        });
    }
    static void on_comment(void* user, const XML_Char*) { on_markup(user); }
    static void on_instruction(void* user, const XML_Char*, const XML_Char*) { on_markup(user); }

    static void on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] {
            if (!self->options.allow_doctype) self->stop(std::string(kDtdDetected));
        });
    }

    static void on_entity_decl(void* user, const XML_Char*, int, const XML_Char*, int,
                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] {
            self->stop(self->with_position("the document declares entities, which aren't read"));
        });
    }

    static void on_skipped_entity(void* user, const XML_Char* name, int) {
        auto* self = static_cast<Impl*>(user);
        self->guarded([&] {
            self->stop(self->with_position("unknown entity reference '" +
                                           text::quoted_prefix(name) + "'"));
        });
    }

    static int on_external_entity(XML_Parser parser, const XML_Char*, const XML_Char*,
                                  const XML_Char*, const XML_Char*) {
        // Nothing outside the document is ever read.
        auto* self = static_cast<Impl*>(XML_GetUserData(parser));
        if (!self->stopped) {
            self->stopped = true;
            self->error =
                self->with_position("the document refers to an external entity, which isn't read");
        }
        return XML_STATUS_ERROR;
    }

    std::string parse_error() const {
        if (error) return *error;
        return with_position(XML_ErrorString(XML_GetErrorCode(parser)));
    }

    Result<void> parse(const char* data, std::size_t size, bool last) {
        do {
            const std::size_t piece = std::min(size, next_piece);
            const bool final_piece = last && piece == size;
            if (XML_Parse(parser, data, static_cast<int>(piece),
                          final_piece ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
                error = parse_error();
                return fail(*error);
            }
            parsed += piece;
            data += piece;
            size -= piece;
            next_piece = piece_after_unfinished_token();
        } while (size > 0);
        return {};
    }

    // A library that reads an unfinished token (a long start tag, comment or
    // instruction) again from its start on every call would take time
    // quadratic in the token's length from fixed pieces. The next piece is at
    // least as long as what is still unread, so a token that stays unfinished
    // doubles what each call gives and the whole costs linear time.
    std::size_t piece_after_unfinished_token() const {
        const XML_Index at = XML_GetCurrentByteIndex(parser);
        if (at < 0 || static_cast<std::uint64_t>(at) >= parsed) return kPiece;
        const std::uint64_t unread = parsed - static_cast<std::uint64_t>(at);
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(unread, kPiece, INT_MAX));
    }
};

XmlEventReader::XmlEventReader(XmlHandler& handler, const XmlReadOptions& options)
    : impl_(std::make_unique<Impl>(&handler, nullptr, options)) {
    impl_->start();
}

XmlEventReader::XmlEventReader(TreeBuilder& tree, const XmlReadOptions& options)
    : impl_(std::make_unique<Impl>(nullptr, &tree, options)) {
    impl_->start();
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

std::uint64_t XmlEventReader::node_count() const {
    return impl_->nodes;
}

namespace {

Result<void> read_whole(std::string_view bytes, XmlEventReader& reader,
                        const XmlReadOptions& options) {
    if (bytes.size() > options.max_bytes) {
        return fail("the document is larger than " + std::to_string(options.max_bytes) + " bytes");
    }
    if (auto r = reader.feed(bytes); !r) return r;
    return reader.finish();
}

}  // namespace

Result<void> read_events(std::string_view bytes, XmlHandler& handler,
                         const XmlReadOptions& options) {
    XmlEventReader reader(handler, options);
    return read_whole(bytes, reader, options);
}

// --- the tree's entry and handles ------------------------------------------

Result<XmlDocument> parse_tree(std::string_view bytes, const XmlReadOptions& options) {
    try {
        TreeBuilder builder;
        XmlEventReader reader(builder, options);
        if (auto r = read_whole(bytes, reader, options); !r) return fail(std::move(r.error()));
        return builder.finish();
    } catch (const std::bad_alloc&) {
        return fail("out of memory while reading XML");
    }
}

XmlDocument::XmlDocument(std::unique_ptr<detail::XmlTreeData> data) : data_(std::move(data)) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

XmlElement XmlDocument::root() const {
    return XmlElement(data_.get(), 0);
}
std::size_t XmlDocument::node_count() const {
    return data_->nodes.size() - data_->markup_nodes;
}

// --- handles ---------------------------------------------------------------

bool XmlNode::is_element() const {
    return data_->is_element(index_);
}
bool XmlNode::is_text() const {
    return data_->is_text(index_);
}

std::string_view XmlNode::text() const {
    const NodeRec& n = data_->node(index_);
    if (n.qname != detail::kTextNode) return {};
    return data_->text_of(n);
}

XmlElement XmlNode::element() const {
    return XmlElement(data_, index_);
}

std::string_view XmlElement::ns() const {
    return data_->qname_of(index_).ns;
}
std::string_view XmlElement::name() const {
    return data_->qname_of(index_).name;
}
std::string_view XmlElement::prefix() const {
    return data_->qname_of(index_).prefix;
}

std::size_t XmlElement::attribute_count() const {
    return data_->attribute_count(index_);
}

XmlAttribute XmlElement::attribute(std::size_t i) const {
    const detail::AttrRec& a = data_->attrs_of(index_)[i];
    const detail::QName& q = data_->qnames[a.qname];
    return XmlAttribute{q.ns, q.name, q.prefix, detail::stored_view(a.value, a.length)};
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
    const detail::AttrRec* list = data_->attrs_of(index_);
    for (std::size_t i = 0; i < n; ++i) {
        if (data_->qnames[list[i].qname].name == name)
            return detail::stored_view(list[i].value, list[i].length);
    }
    return std::nullopt;
}

std::optional<std::string_view> XmlElement::attr(std::string_view ns, std::string_view name) const {
    const std::size_t n = attribute_count();
    const detail::AttrRec* list = data_->attrs_of(index_);
    for (std::size_t i = 0; i < n; ++i) {
        const detail::QName& q = data_->qnames[list[i].qname];
        if (q.ns == ns && q.name == name) return detail::stored_view(list[i].value, list[i].length);
    }
    return std::nullopt;
}

std::optional<XmlElement> XmlElement::parent() const {
    const std::uint32_t p = data_->node(index_).parent;
    if (p == kNone) return std::nullopt;
    return XmlElement(data_, p);
}

std::vector<XmlNode> XmlElement::nodes() const {
    std::vector<XmlNode> out;
    const std::uint32_t end = data_->node(index_).end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->node(i).end)
        out.push_back(XmlNode(data_, i));
    return out;
}

std::optional<XmlNode> XmlElement::first_node() const {
    if (data_->node(index_).end == index_ + 1) return std::nullopt;
    return XmlNode(data_, index_ + 1);
}

std::vector<XmlElement> XmlElement::children() const {
    std::vector<XmlElement> out;
    const std::uint32_t end = data_->node(index_).end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->node(i).end) {
        if (data_->is_element(i)) out.push_back(XmlElement(data_, i));
    }
    return out;
}

std::vector<XmlElement> XmlElement::children(std::string_view name) const {
    std::vector<XmlElement> out;
    const std::uint32_t end = data_->node(index_).end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->node(i).end) {
        if (data_->is_element(i) && data_->qname_of(i).name == name)
            out.push_back(XmlElement(data_, i));
    }
    return out;
}

std::optional<XmlElement> XmlElement::child(std::string_view name) const {
    const std::uint32_t end = data_->node(index_).end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->node(i).end) {
        if (data_->is_element(i) && data_->qname_of(i).name == name) return XmlElement(data_, i);
    }
    return std::nullopt;
}

std::optional<XmlElement> XmlElement::child(std::string_view ns, std::string_view name) const {
    const std::uint32_t end = data_->node(index_).end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->node(i).end) {
        if (!data_->is_element(i)) continue;
        const detail::QName& q = data_->qname_of(i);
        if (q.ns == ns && q.name == name) return XmlElement(data_, i);
    }
    return std::nullopt;
}

std::string XmlElement::text() const {
    std::string out;
    const std::uint32_t end = data_->node(index_).end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->node(i).end) {
        const NodeRec& n = data_->node(i);
        if (n.qname == detail::kTextNode) out.append(data_->text_of(n));
    }
    return out;
}

std::optional<std::string_view> XmlElement::text_view() const {
    std::optional<std::string_view> run;
    const std::uint32_t end = data_->node(index_).end;
    for (std::uint32_t i = index_ + 1; i < end; i = data_->node(i).end) {
        const NodeRec& n = data_->node(i);
        if (n.qname != detail::kTextNode) continue;
        if (run) return std::nullopt;
        run = data_->text_of(n);
    }
    return run ? run : std::string_view();
}

std::string XmlElement::descendant_text() const {
    std::string out;
    const std::uint32_t end = data_->node(index_).end;
    for (std::uint32_t i = index_ + 1; i < end; ++i) {
        const NodeRec& n = data_->node(i);
        if (n.qname == detail::kTextNode) out.append(data_->text_of(n));
    }
    return out;
}

XmlDescendants XmlElement::descendants() const {
    return XmlDescendants(data_, index_);
}

XmlDescendants::iterator XmlDescendants::begin() const {
    return iterator(data_, root_, data_->is_element(root_) ? root_ : kNone);
}

void XmlDescendants::iterator::advance_from(std::uint32_t next) {
    const std::uint32_t end = data_->node(root_).end;
    std::uint32_t i = next;
    while (i < end && !data_->is_element(i)) ++i;
    current_ = i < end ? i : kNone;
}

XmlDescendants::iterator& XmlDescendants::iterator::operator++() {
    advance_from(current_ + 1);
    return *this;
}

XmlDescendants::iterator& XmlDescendants::iterator::skip_children() {
    advance_from(data_->node(current_).end);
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

namespace {

// What the scan saw on its way: the start tags it passed (in a well-formed
// document, exactly its elements) and whether it passed a document type
// declaration.
struct ScanSeen {
    std::uint64_t elements = 0;
    bool doctype = false;
};

std::optional<std::string> scan_document(std::string_view text, bool dtd_allowed, ScanSeen& seen) {
    const std::size_t n = text.size();
    std::uint64_t depth = 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) return std::nullopt;
        i = lt;
        // The character after "<" tells the kinds apart without comparing
        // every prefix at every tag.
        const char next = i + 1 < n ? text[i + 1] : '\0';
        if (next == '!' && starts_at(text, i, "<!--")) {
            const std::size_t end = text.find("-->", i + 4);
            if (end == std::string_view::npos) return std::nullopt;
            i = end + 3;
        } else if (next == '!' && starts_at(text, i, "<![CDATA[")) {
            const std::size_t end = text.find("]]>", i + 9);
            if (end == std::string_view::npos) return std::nullopt;
            i = end + 3;
        } else if (next == '?') {
            const std::size_t end = text.find("?>", i + 2);
            if (end == std::string_view::npos) return std::nullopt;
            i = end + 2;
        } else if (next == '!') {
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
                    if (end == std::string_view::npos)
                        return std::string("the document's DOCTYPE has an unclosed comment");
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
            if (close == std::string_view::npos)
                return std::string("the document's DOCTYPE never ends");
            seen.doctype = true;
            if (dtd_allowed && declares_markup_entities(text.substr(i, close - i))) {
                return std::string(
                    "the document declares entities holding markup, which aren't read");
            }
            i = close + 1;
        } else if (next == '/') {
            if (depth > 0) --depth;
            if (i + 2 >= n) return std::nullopt;
            const std::size_t gt = text.find('>', i + 2);
            if (gt == std::string_view::npos) return std::nullopt;
            i = gt + 1;
        } else {
            ++depth;
            ++seen.elements;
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

}  // namespace

std::optional<std::string> check_document(std::string_view text, bool dtd_allowed) {
    ScanSeen seen;
    return scan_document(text, dtd_allowed, seen);
}

Result<XmlDocument> parse_document(std::string_view text, const XmlLimits& limits) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    ScanSeen seen;
    if (auto refused = scan_document(text, limits.dtd_allowed, seen))
        return fail(std::move(*refused));
    XmlReadOptions options;
    options.max_bytes = std::numeric_limits<std::uint64_t>::max();
    options.max_nodes = limits.max_nodes;
    options.max_depth = kGuardDepth;
    options.allow_doctype = limits.dtd_allowed;
    options.force_utf8 = true;
    // More elements than the node limit cannot make a tree: say so before
    // building most of one. (A refused document type is the parser's to
    // report, as it comes first.) A malformed document gets this message too
    // even where the parser would have stopped earlier on its own error:
    // finding that out would cost a full parse of a document already refused.
    if (seen.elements > limits.max_nodes && (limits.dtd_allowed || !seen.doctype)) {
        return fail(std::string(kNodesLimit));
    }
    return parse_tree(text, options);
}

}  // namespace orvella::base::xml
