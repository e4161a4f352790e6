/*
 * Turns a position along a space-filling curve into a triangle of a quintant's lattice, and back.
 * A small turtle grammar is compiled once, on first use, into integer tables that say where the
 * four children of each motif lie, which way up they are and which lines separate them. curve_cell
 * reads the position's base-4 digits from the coarsest down and adds up child offsets;
 * curve_position makes the same descent but finds each digit from the side of the lines on which
 * the point falls. The functions after them work on triples alone. If compiling fails, lookups
 * that need the tables return none.
 */
#include "analysis/a5/lattice.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::analysis::a5::detail {

namespace {

// Points of the turtle's lattice: a + b * (the 60-degree direction).
struct AB {
    std::int64_t a = 0;
    std::int64_t b = 0;
    bool operator==(const AB&) const = default;
};

AB plus(AB p, AB q) {
    return {p.a + q.a, p.b + q.b};
}
// Multiplies by the 60-degree direction w. Since w·w = w - 1, a·w + b·w·w comes to -b + (a + b)·w.
AB turn60(AB p) {
    return {-p.b, p.a + p.b};
}
AB turn(AB p, int sixths) {
    const int k = (sixths % 6 + 6) % 6;
    for (int i = 0; i < k; ++i) p = turn60(p);
    return p;
}

// The grammar: seven motifs, each made of four child motifs (a lower-case
// letter is the mirror image, walked backwards) and turns of 60 degrees; and
// what each motif draws at the last level.
constexpr std::string_view kMotifs = "ABCMPQR";
// Each rule has exactly four motif letters, and its turns come in threes, so each letter is met at
// heading 0 or 3. child_table refuses a rule that breaks either condition.
constexpr std::array<std::string_view, 7> kRules = {
    "PQAB", "B+++PQ---A", "P---RMb+++", "qQ+++C---b", "PpB---B+++", "PQ---Cb+++", "b+++a---qQ"};
constexpr std::array<std::string_view, 7> kDraws = {"E", "+e-", "-e+", "T", "S", "D", "+++D---"};
constexpr int kMotifCount = 14;

// The turtle's strokes: the step each draws and the corners of the lattice
// triangle it stands on (before the turtle's heading).
constexpr std::string_view kStrokes = "EeSsUuDdTt";
// Steps and corners follow the order of kStrokes, so the three tables change together. The two
// cases of a letter share a step but stand on different triangles.
constexpr std::array<AB, 10> kStrokeStep = {
    {{4, 0}, {4, 0}, {4, -2}, {4, -2}, {0, 2}, {0, 2}, {0, -2}, {0, -2}, {-4, 0}, {-4, 0}}};
constexpr std::array<std::array<AB, 3>, 10> kStrokeCorners = {{
    {{{0, 0}, {4, 0}, {4, -4}}},
    {{{0, 0}, {4, 0}, {0, 4}}},
    {{{0, 0}, {4, 0}, {4, -4}}},
    {{{4, -2}, {0, 2}, {0, -2}}},
    {{{0, 2}, {0, -2}, {4, -2}}},
    {{{0, 0}, {0, 4}, {-4, 4}}},
    {{{0, 2}, {0, -2}, {4, -2}}},
    {{{0, 0}, {0, -4}, {-4, 0}}},
    {{{0, -4}, {-4, 0}, {-4, -4}}},
    {{{-4, 4}, {0, 0}, {0, 4}}},
}};

int stroke_index(char c) {
    const auto at = kStrokes.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The pentagon flavour a stroke's cell takes.
int stroke_flavour_base(char upper) {
    switch (upper) {
        case 'S':
            return 0;
        case 'D':
            return 1;
        case 'E':
            return 2;
        case 'T':
            return 3;
        default:
            return -1;
    }
}

char swap_case(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Walking a mirrored path backwards reverses the order, the case of each letter and the sense of
// each turn: P---RMb+++ becomes ---Bmr+++p.
std::string mirrored(std::string_view s) {
    std::string out;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        out.push_back(*it == '+' ? '-' : *it == '-' ? '+' : swap_case(*it));
    }
    return out;
}

int motif_index(char c) {
    const auto at = kMotifs.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (at == std::string_view::npos) return -1;
    return static_cast<int>(at) + (c >= 'a' && c <= 'z' ? 7 : 0);
}

char motif_letter(int index) {
    const char c = kMotifs[index % 7];
    return index < 7 ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string expand_once(std::string_view s, const std::array<std::string_view, 7>& table) {
    std::string out;
    for (char c : s) {
        const auto at = kMotifs.find(c);
        if (at != std::string_view::npos) {
            out += table[at];
            continue;
        }
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto upper_at = kMotifs.find(up);
        if (up != c && upper_at != std::string_view::npos) {
            out += mirrored(table[upper_at]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Applies the rules level times and draws last: A at level 1 goes through PQAB to S, D, E and +e-,
// which is four strokes.
std::string strokes_of(char motif, int level) {
    std::string s(1, motif);
    for (int i = 0; i < level; ++i) s = expand_once(s, kRules);
    return expand_once(s, kDraws);
}

// Follows the string from the lattice origin and returns the end point. The callback gets the
// position and heading from before the stroke's own step, which is where kStrokeCorners applies.
template <class OnStroke>
AB walk(std::string_view s, int heading, OnStroke&& on_stroke) {
    AB p{0, 0};
    int h = (heading % 6 + 6) % 6;
    for (char c : s) {
        if (c == '+') {
            h = (h + 1) % 6;
        } else if (c == '-') {
            h = (h + 5) % 6;
        } else if (const int k = stroke_index(c); k >= 0) {
            on_stroke(c, k, p, h);
            p = plus(p, turn(kStrokeStep[k], h));
        }
    }
    return p;
}

AB net_of(char motif) {
    return walk(strokes_of(motif, 1), 0, [](char, int, AB, int) {});
}

struct Child {
    int motif = 0;
    AB offset;
    bool flip = false;
};

// Lays the children end to end, noting where each starts before moving past it. Heading 3 is half
// a turn, which a change of sign can express, so the descents need no general rotation; other
// headings are refused.
bool child_table(std::string_view rule, std::array<Child, 4>& out) {
    AB pos{0, 0};
    int h = 0;
    int n = 0;
    for (char c : rule) {
        if (c == '+') {
            h = (h + 1) % 6;
            continue;
        }
        if (c == '-') {
            h = (h + 5) % 6;
            continue;
        }
        const int m = motif_index(c);
        if (m < 0) continue;
        if ((h != 0 && h != 3) || n >= 4) return false;
        const bool flip = h == 3;
        out[n++] = {m, pos, flip};
        const AB net = net_of(c);
        pos = flip ? AB{pos.a - net.a, pos.b - net.b} : AB{pos.a + net.a, pos.b + net.b};
    }
    return n == 4;
}

using Points = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Builds the hull anticlockwise as a lower and an upper chain. The <= also drops points along a
// straight edge. Each chain ends where the other begins, so both lose their last point before they
// are joined.
std::vector<AB> convex_hull(std::vector<AB> pts) {
    std::sort(pts.begin(), pts.end(),
              [](const AB& x, const AB& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) return pts;
    auto cross = [](const AB& o, const AB& a, const AB& b) {
        return (a.a - o.a) * (b.b - o.b) - (a.b - o.b) * (b.a - o.a);
    };
    std::vector<AB> lower;
    for (const AB& q : pts) {
        while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), q) <= 0)
            lower.pop_back();
        lower.push_back(q);
    }
    std::vector<AB> upper;
    for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
        while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0)
            upper.pop_back();
        upper.push_back(*it);
    }
    lower.pop_back();
    upper.pop_back();
    lower.insert(lower.end(), upper.begin(), upper.end());
    return lower;
}

// A separating line n . p + c = 0 of a classification tree.
struct Separator {
    std::int64_t nx = 0;
    std::int64_t ny = 0;
    std::int64_t c = 0;
    bool operator==(const Separator&) const = default;
};

struct BspNode {
    int leaf = -1;  // the child digit of a leaf
    Separator sep;
    int pos = -1;
    int neg = -1;
};

using ChildPolygon = std::pair<int, Points>;

// Looks for an edge of some child whose line has each child wholly on one side, with at least one
// on either side, then splits both groups again until single children remain. Touching the line is
// allowed. A node is appended after its subtrees, so its index is the last one; -1 means that no
// edge splits the set.
int build_bsp(const std::vector<ChildPolygon>& children, std::vector<BspNode>& nodes) {
    if (children.size() == 1) {
        nodes.push_back({children[0].first, {}, -1, -1});
        return static_cast<int>(nodes.size()) - 1;
    }
    for (const auto& [digit, poly] : children) {
        const std::size_t n = poly.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto [x1, y1] = poly[i];
            const auto [x2, y2] = poly[(i + 1) % n];
            // The normal is the edge's direction turned clockwise, so the anticlockwise polygon
            // that owns the edge lies where the value is 0 or less.
            const Separator s{y2 - y1, -(x2 - x1), -((y2 - y1) * x1 + (-(x2 - x1)) * y1)};
            std::vector<ChildPolygon> pos;
            std::vector<ChildPolygon> neg;
            bool clean = true;
            for (const auto& child : children) {
                std::int64_t lo = INT64_MAX;
                std::int64_t hi = INT64_MIN;
                for (const auto& [x, y] : child.second) {
                    const std::int64_t v = s.nx * x + s.ny * y + s.c;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                if (lo >= 0) {
                    pos.push_back(child);
                } else if (hi <= 0) {
                    neg.push_back(child);
                } else {
                    clean = false;
                    break;
                }
            }
            if (clean && !pos.empty() && !neg.empty()) {
                const int p = build_bsp(pos, nodes);
                const int q = build_bsp(neg, nodes);
                nodes.push_back({-1, s, p, q});
                return static_cast<int>(nodes.size()) - 1;
            }
        }
    }
    return -1;
}

// Lists each distinct line once. Its place in seps becomes its bit number in walk_bsp and
// curve_position.
void collect_separators(const std::vector<BspNode>& nodes, int at, std::vector<Separator>& seps) {
    if (at < 0 || nodes[at].leaf >= 0) return;
    if (std::find(seps.begin(), seps.end(), nodes[at].sep) == seps.end())
        seps.push_back(nodes[at].sep);
    collect_separators(nodes, nodes[at].pos, seps);
    collect_separators(nodes, nodes[at].neg, seps);
}

// Runs the tree on a pattern of answers instead of a point and reads just the bits on its path.
// compile does this for all 8 patterns, so curve_position can look up the child directly.
int walk_bsp(const std::vector<BspNode>& nodes, int at, int bits,
             const std::vector<Separator>& seps) {
    while (at >= 0 && nodes[at].leaf < 0) {
        const auto idx = std::find(seps.begin(), seps.end(), nodes[at].sep) - seps.begin();
        at = (bits >> idx) & 1 ? nodes[at].pos : nodes[at].neg;
    }
    return at < 0 ? 0 : nodes[at].leaf;
}

// The compiled curve: per motif, its four children (motif, offset at the
// child's scale, whether mirrored); per motif and mirroring, the corner sums
// and flavours of its four last-level cells and the three separators (with
// their lookup table) that tell which child's region holds a point.
struct CurveTables {
    // Indexed by motif · 4 + digit. The tables below use motif · 2 + flip, times 4, 3 or 8, plus
    // the digit, the line or the bit pattern.
    std::array<Child, kMotifCount * 4> children;
    std::array<AB, kMotifCount * 2 * 4> leaf_sum;
    std::array<std::uint8_t, kMotifCount * 2 * 4> leaf_flavour{};
    std::array<Separator, kMotifCount * 2 * 3> separators;
    std::array<std::uint8_t, kMotifCount * 2 * 8> lookup{};
    bool ok = false;
};

CurveTables compile() {
    CurveTables t;
    for (int m = 0; m < kMotifCount; ++m) {
        const int upper = m % 7;
        const std::string rule = m < 7 ? std::string(kRules[upper]) : mirrored(kRules[upper]);
        std::array<Child, 4> cs;
        if (!child_table(rule, cs)) return t;
        for (int d = 0; d < 4; ++d) t.children[m * 4 + d] = cs[d];
    }
    // The outline of each motif's region (the hull of its strokes' triangles)
    // at the child scale, either way up.
    std::array<Points, kMotifCount * 2> outlines;
    for (int m = 0; m < kMotifCount; ++m) {
        const std::string strokes = strokes_of(motif_letter(m), 1);
        std::vector<AB> corners;
        walk(strokes, 0, [&](char, int k, AB from, int h) {
            for (const AB& o : kStrokeCorners[k]) corners.push_back(plus(from, turn(o, h)));
        });
        const std::vector<AB> hull = convex_hull(std::move(corners));
        for (int flip = 0; flip < 2; ++flip) {
            const std::int64_t sign = flip ? -1 : 1;
            Points& out = outlines[m * 2 + flip];
            // Tripled to match the corner sums, which are three times a triangle's centre; this
            // keeps the whole classification in integers.
            for (const AB& c : hull) out.emplace_back(3 * sign * c.a, 3 * sign * c.b);
        }
        for (int flip = 0; flip < 2; ++flip) {
            const int base = m * 2 + flip;
            int d = 0;
            bool fine = true;
            walk(strokes, flip ? 3 : 0, [&](char sym, int k, AB from, int h) {
                if (d >= 4) {
                    fine = false;
                    return;
                }
                AB sum{0, 0};
                for (const AB& o : kStrokeCorners[k]) sum = plus(sum, plus(from, turn(o, h)));
                t.leaf_sum[base * 4 + d] = sum;
                const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(sym)));
                const int flavour = stroke_flavour_base(up);
                if (flavour < 0) fine = false;
                // Lower case and an odd heading each flip the low bit: e at heading 1 gives 2 ^ 1
                // ^ 1 = 2, while D at heading 3 gives 1 ^ 0 ^ 1 = 0.
                t.leaf_flavour[base * 4 + d] =
                    static_cast<std::uint8_t>(flavour ^ (sym == up ? 0 : 1) ^ (h & 1));
                ++d;
            });
            if (!fine || d != 4) return t;
        }
    }
    for (int m = 0; m < kMotifCount; ++m) {
        for (int f = 0; f < 2; ++f) {
            const std::int64_t psign = f ? -1 : 1;
            std::vector<ChildPolygon> polys;
            for (int d = 0; d < 4; ++d) {
                const Child& c = t.children[m * 4 + d];
                // Two half turns cancel, so a flipped child in a flipped parent uses the upright
                // outline.
                const Points& outline = outlines[c.motif * 2 + (f ^ (c.flip ? 1 : 0))];
                Points verts;
                for (const auto& [x, y] : outline)
                    verts.emplace_back(3 * c.offset.a * psign + x, 3 * c.offset.b * psign + y);
                polys.emplace_back(d, std::move(verts));
            }
            std::vector<BspNode> nodes;
            const int root = build_bsp(polys, nodes);
            if (root < 0) return t;
            std::vector<Separator> seps;
            collect_separators(nodes, root, seps);
            // Splitting four children takes three inner nodes, so three slots are enough. If nodes
            // share a line, the spare slot stays zero; curve_position then sets its bit, but the
            // lookup gives the same child either way.
            if (seps.size() > 3) return t;
            const int k = m * 2 + f;
            for (std::size_t i = 0; i < seps.size(); ++i) t.separators[k * 3 + i] = seps[i];
            for (int p = 0; p < 8; ++p)
                t.lookup[k * 8 + p] = static_cast<std::uint8_t>(walk_bsp(nodes, root, p, seps));
        }
    }
    t.ok = true;
    return t;
}

const CurveTables& tables() {
    static const CurveTables t = compile();
    return t;
}

struct OrientationRule {
    int axiom;
    bool reverse;
    bool shifted;  // the curve starts a quintant's width along
};

OrientationRule rule_of(Orientation o) {
    switch (o) {
        case Orientation::UV:
            return {0, false, false};
        case Orientation::VU:
            return {0, true, false};
        case Orientation::UW:
            return {2, false, false};
        case Orientation::WU:
            return {2, true, false};
        case Orientation::VW:
            return {1, true, true};
        case Orientation::WV:
            return {1, false, true};
    }
    return {0, false, false};
}

constexpr int kLevel0Flavour = 2;

// Takes the sum of a triangle's three corners. (sum_b + 4) / 4 is 2x - y - z, or 3x less the
// parity x + y + z, so the parity is its negative modulo 3. The sum (8, -4) gives 0, 0, 0 and (16,
// -8) gives 0, 1, 0; a sum that fits no triangle gives none.
std::optional<Triple> ab_to_triple(std::int64_t sum_a, std::int64_t sum_b) {
    if ((2 * sum_a + sum_b) % 12 != 0 || sum_b % 4 != 0) return std::nullopt;
    const std::int64_t parity = ((-(sum_b + 4) / 4) % 3 + 3) % 3;
    const std::int64_t x3 = (sum_b + 4) / 4 + parity;
    if (x3 % 3 != 0) return std::nullopt;
    const std::int64_t x = x3 / 3;
    const std::int64_t r = parity - x;
    const std::int64_t yz = (2 * sum_a + sum_b - 12) / 12;
    if ((r + yz) % 2 != 0) return std::nullopt;
    const Triple t{x, (r + yz) / 2, (r - yz) / 2};
    if (parity > 1 || t.x + t.y + t.z != parity) return std::nullopt;
    return t;
}

AB triple_to_ab(const Triple& t) {
    const std::int64_t b = 4 * (2 * t.x - t.y - t.z) - 4;
    return {(12 * (t.y - t.z) + 12 - b) / 2, b};
}

}  // namespace

// At level 1 in UV, s = 1 skips the descent and takes leaf 1 of motif A, whose corner sum is (16,
// -8), giving the triple 0, 1, 0 with flavour 1.
std::optional<LatticeCell> curve_cell(std::uint64_t s, int level, Orientation orientation) {
    if (level == 0) return LatticeCell{{0, 0, 0}, kLevel0Flavour};
    if (level < 0 || level > 29) return std::nullopt;
    const CurveTables& t = tables();
    if (!t.ok) return std::nullopt;
    const std::uint64_t n = std::uint64_t{1} << (2 * level);
    if (s >= n) return std::nullopt;
    const OrientationRule rule = rule_of(orientation);
    const std::uint64_t along = rule.reverse ? n - 1 - s : s;
    int motif = rule.axiom;
    int flip = 0;
    std::int64_t pos_a = 0;
    std::int64_t pos_b = 0;
    for (int l = level; l >= 2; --l) {
        const int d = static_cast<int>((along >> (2 * (l - 1))) & 3);
        const Child& c = t.children[motif * 4 + d];
        // Offsets were compiled for children at level 1 and double with each level above: starting
        // from level 3, the first digit's offset counts twice and the next one once. The last
        // digit is left to the leaf table.
        const std::int64_t size = std::int64_t{1} << (l - 2);
        const std::int64_t scale = flip ? -size : size;
        pos_a += c.offset.a * scale;
        pos_b += c.offset.b * scale;
        flip ^= c.flip ? 1 : 0;
        motif = c.motif;
    }
    const int d0 = static_cast<int>(along & 3);
    const int base = motif * 2 + flip;
    const AB leaf = t.leaf_sum[base * 4 + d0];
    auto triple = ab_to_triple(3 * pos_a + leaf.a, 3 * pos_b + leaf.b);
    if (!triple) return std::nullopt;
    if (rule.shifted) {
        const std::int64_t p = std::int64_t{1} << level;
        triple->x -= p;
        triple->y += p;
    }
    return LatticeCell{*triple, t.leaf_flavour[base * 4 + d0]};
}

std::optional<std::uint64_t> curve_position(const Triple& triple, int level,
                                            Orientation orientation) {
    const std::int64_t sum = triple.x + triple.y + triple.z;
    if (sum != 0 && sum != 1) return std::nullopt;
    if (level < 0 || level > 29) return std::nullopt;
    const CurveTables& t = tables();
    if (!t.ok) return std::nullopt;
    const OrientationRule rule = rule_of(orientation);
    const AB ab = triple_to_ab(triple);
    // Undoes curve_cell's shift in units of corner sums: moving x by -p and y by p, with p =
    // 2^level, changes a by 12p and b by -12p.
    const std::int64_t tau = rule.shifted ? 12 * (std::int64_t{1} << level) : 0;
    const std::int64_t ta = ab.a - tau;
    const std::int64_t tb = ab.b + tau;
    int motif = rule.axiom;
    int flip = 0;
    std::int64_t pos_a = 0;
    std::int64_t pos_b = 0;
    std::uint64_t s = 0;
    for (int l = level; l >= 2; --l) {
        const std::int64_t size = std::int64_t{1} << (l - 2);
        const std::int64_t sign = flip ? -size : size;
        const int k = motif * 2 + flip;
        const std::int64_t rel_a = ta - 3 * pos_a;
        const std::int64_t rel_b = tb - 3 * pos_b;
        int bits = 0;
        for (int i = 0; i < 3; ++i) {
            const Separator& sep = t.separators[k * 3 + i];
            // The line's constant was compiled for size 1 and grows with the size, while its
            // normal does not. A value of -1 still counts as the positive side.
            if (sep.nx * rel_a + sep.ny * rel_b + sep.c * size >= -1) bits |= 1 << i;
        }
        const int d = t.lookup[k * 8 + bits];
        const Child& c = t.children[motif * 4 + d];
        pos_a += c.offset.a * sign;
        pos_b += c.offset.b * sign;
        flip ^= c.flip ? 1 : 0;
        motif = c.motif;
        s |= static_cast<std::uint64_t>(d) << (2 * (l - 1));
    }
    const int base = motif * 2 + flip;
    const AB rel{ta - 3 * pos_a, tb - 3 * pos_b};
    int d0 = -1;
    // The descent picks some child even for a point off the curve, so this exact match is what
    // shows that the triple belongs to a cell.
    for (int d = 0; d < 4; ++d) {
        if (t.leaf_sum[base * 4 + d] == rel) {
            d0 = d;
            break;
        }
    }
    if (d0 < 0) return std::nullopt;
    if (level == 0) return 0;
    s |= static_cast<std::uint64_t>(d0);
    const std::uint64_t n = std::uint64_t{1} << (2 * level);
    return rule.reverse ? n - 1 - s : s;
}

Triple round_to_triple(double i, double j, int level) {
    const std::int64_t max_row = (std::int64_t{1} << level) - 1;
    if (!std::isfinite(i) || !std::isfinite(j)) return {0, 0, 0};
    const double fm = std::floor(i);
    const double fn = std::floor(j);
    // Fractions that add up to 1 or more lie in the upper triangle of the unit cell: at level 1, i
    // = 0.7 and j = 0.6 give parity 1 and the triple 0, 1, 0.
    std::int64_t parity = i - fm + (j - fn) >= 1 ? 1 : 0;
    // Beyond the quintant only which side matters: far values are held
    // where the arithmetic stays exact.
    constexpr double kFar = 1099511627776.0;  // 2^40
    std::int64_t m = static_cast<std::int64_t>(std::clamp(fm, 0.0, kFar));
    std::int64_t n = static_cast<std::int64_t>(std::clamp(fn, 0.0, kFar));
    // Pulls a point back to the last row by giving up the parity first, then m, then n. At level 2
    // the last row is 3, so 5.2 and 0.1 give m = 5, lose 2 and end as 0, 3, -3. The excess is at
    // most m + n, so neither turns negative.
    if (m + n + parity > max_row) {
        parity = 0;
        if (m + n > max_row) {
            const std::int64_t over = m + n - max_row;
            const std::int64_t dm = std::min(m, over);
            m -= dm;
            n -= over - dm;
        }
    }
    return {-n, m + n + parity, -m};
}

// Bit 0 is the parity and bit 1 is set when max_row + 1 + x + z is odd: 0, 0, 0 gives 2 for
// max_row 0 and 0 for max_row 1. The sum must be 0 or 1, or it would spill into the other bits.
int triple_flavour(const Triple& t, std::int64_t max_row) {
    return static_cast<int>((t.x + t.y + t.z) | (((max_row + 1 + t.x + t.z) & 1) << 1));
}

// y is the row, from 0 to max_row, and x and z may not be positive, so 0, 4, -4 is refused when
// max_row is 3. What round_to_triple returns passes for the same level.
bool triple_in_bounds(const Triple& t, std::int64_t max_row) {
    const std::int64_t sum = t.x + t.y + t.z;
    if (sum != 0 && sum != 1) return false;
    const std::int64_t limit = t.y - sum;
    return t.x <= 0 && t.z <= 0 && t.y >= 0 && t.y <= max_row && t.x >= -limit && t.z >= -limit;
}

}  // namespace orvella::analysis::a5::detail
