// The saved form of notebooks and their cells, and their generic-value form
// (the program's own notebook file).
#include <string>
#include <string_view>
#include <tuple>

#include "engine/project/doc_model.hpp"

namespace orvella::base::record {

namespace {

// A name's place in the list ties it to a CellKind value, so reordering the names would change
// what saved cells mean.
constexpr std::string_view kCellKindNames[] = {"markdown", "code"};
constexpr EnumInfo kCellKind{kCellKindNames, {}};

}  // namespace

// A cell must state its kind and source. One without output is saved with no `output` key, while
// `error` may be missing on reading and then keeps its default.
template <>
struct Schema<Cell> {
    static constexpr std::string_view name = "Cell";
    static constexpr auto fields = std::tuple{
        req("kind", &Cell::kind),
        req("source", &Cell::source),
        opt("output", &Cell::output, Omit::IfNone),
        def("error", &Cell::error),
    };
};

// Neither key is required, so `{}` is accepted as a notebook with default members.
template <>
struct Schema<Notebook> {
    static constexpr std::string_view name = "Notebook";
    static constexpr auto fields = std::tuple{
        def("name", &Notebook::name),
        def("cells", &Notebook::cells),
    };
};

void Codec<CellKind>::read(In& in, CellKind& v) {
    UnitEnum<CellKind, kCellKind>::read(in, v);
}
void Codec<CellKind>::write(Out& out, const CellKind& v) {
    UnitEnum<CellKind, kCellKind>::write(out, v);
}

void Codec<Cell>::read(In& in, Cell& v) {
    read_fresh(in, v);
}
void Codec<Cell>::write(Out& out, const Cell& v) {
    write_record(out, v);
}
void Codec<Notebook>::read(In& in, Notebook& v) {
    read_fresh(in, v);
}
void Codec<Notebook>::write(Out& out, const Notebook& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record
