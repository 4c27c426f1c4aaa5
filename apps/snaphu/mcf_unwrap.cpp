#include "apps/snaphu/mcf_unwrap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

#include "foundation/delaunay.h"
#include "foundation/proc_error.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Pixel (i, j) is line i, pixel j. Loop (i, j) is the 2 x 2 loop whose top-left pixel
// is (i, j). A correction k of a pixel pair is the net flow across it between the two
// loops it separates (or a loop and the ground outside the image), oriented so that a
// loop's net outflow equals minus its residue:
//   vertical pair (i, j)-(i+1, j):   k = flow from loop (i, j-1) to loop (i, j)
//   horizontal pair (i, j)-(i, j+1): k = flow from loop (i, j) to loop (i-1, j)
// Stepping from one loop to a neighbour therefore crosses one pair with a sign:
//   right  (i, j) -> (i, j+1): vertical pair (i, j+1), +1
//   left   (i, j) -> (i, j-1): vertical pair (i, j),   -1
//   up     (i, j) -> (i-1, j): horizontal pair (i, j), +1
//   down   (i, j) -> (i+1, j): horizontal pair (i+1, j), -1
struct Step {
    bool vertical;       // the pair crossed is vertical (else horizontal)
    std::int64_t i, j;   // the pair's first pixel
    int sign;            // +1 when the step goes in the pair's positive direction
};

enum class Move { Right, Left, Up, Down };

inline Step step_from(std::int64_t i, std::int64_t j, Move m)
{
    switch (m) {
    case Move::Right: return {true, i, j + 1, +1};
    case Move::Left: return {true, i, j, -1};
    case Move::Up: return {false, i, j, +1};
    case Move::Down: return {false, i + 1, j, -1};
    }
    return {};
}

// Visits the pairs crossed on the 4-connected path from loop (i0, j0) to loop
// (i1, j1) that stays closest to the straight line between them (ties step along j).
template <class Visit>
void walk_line(std::int64_t i0, std::int64_t j0, std::int64_t i1, std::int64_t j1, Visit&& visit)
{
    const std::int64_t ni = std::llabs(i1 - i0), nj = std::llabs(j1 - j0);
    const Move mi = i1 > i0 ? Move::Down : Move::Up, mj = j1 > j0 ? Move::Right : Move::Left;
    std::int64_t i = i0, j = j0, ti = 0, tj = 0;
    while (ti < ni || tj < nj) {
        // Step along i when its next crossing of the line comes first.
        const bool alongI = tj == nj || (ti < ni && (2 * ti + 1) * nj < (2 * tj + 1) * ni);
        const Move m = alongI ? mi : mj;
        visit(step_from(i, j, m));
        if (alongI) {
            i += mi == Move::Down ? 1 : -1;
            ++ti;
        } else {
            j += mj == Move::Right ? 1 : -1;
            ++tj;
        }
    }
}

// Visits the pairs crossed on the straight path from loop (i, j) out of the image
// (lines x pixels pixels) in direction m.
template <class Visit>
void walk_out(std::int64_t i, std::int64_t j, Move m, std::int64_t lines, std::int64_t pixels, Visit&& visit)
{
    switch (m) {
    case Move::Right:
        for (; j < pixels - 1; ++j) visit(step_from(i, j, m));
        break;
    case Move::Left:
        for (; j >= 0; --j) visit(step_from(i, j, m));
        break;
    case Move::Up:
        for (; i >= 0; --i) visit(step_from(i, j, m));
        break;
    case Move::Down:
        for (; i < lines - 1; ++i) visit(step_from(i, j, m));
        break;
    }
}

// 2 pi times this integer brings the raw difference b - a into [-pi, pi].
inline int wrap_count(double a, double b) { return -static_cast<int>(std::lround((b - a) / kTwoPi)); }

struct Residue {
    std::int32_t i, j;   // loop
    int charge;
    Move exit;           // cheapest straight way out of the image
    std::int64_t exit_cost;
};

// The wrapped phase as the network sees it: no-data pixels are phase 0, weight 0.
class PhaseGrid {
public:
    PhaseGrid(const matrix<real4>& wrapped, const matrix<real4>& coherence) : wrapped_(wrapped), coherence_(coherence) {}
    std::int64_t lines() const { return wrapped_.lines(); }
    std::int64_t pixels() const { return wrapped_.pixels(); }
    double phase(std::int64_t i, std::int64_t j) const
    {
        const float v = wrapped_(i, j);
        return std::isnan(v) ? 0.0 : static_cast<double>(v);
    }
    float weight(std::int64_t i, std::int64_t j) const { return std::isnan(wrapped_(i, j)) ? 0.0f : coherence_(i, j); }
    int wrap_h(std::int64_t i, std::int64_t j) const { return wrap_count(phase(i, j), phase(i, j + 1)); }
    int wrap_v(std::int64_t i, std::int64_t j) const { return wrap_count(phase(i, j), phase(i + 1, j)); }
    int cost(const Step& s) const
    {
        return s.vertical ? mcf_arc_cost(weight(s.i, s.j), weight(s.i + 1, s.j))
                          : mcf_arc_cost(weight(s.i, s.j), weight(s.i, s.j + 1));
    }

private:
    const matrix<real4>& wrapped_;
    const matrix<real4>& coherence_;
};

// Residues in scan order, each with its cheapest straight exit to the ground. The
// exit costs come from running sums of the pair costs along each line (left and
// right) and down each column (up and down), in one pass over the image.
std::vector<Residue> find_residues(const PhaseGrid& g)
{
    std::vector<Residue> residues;
    const std::int64_t H = g.lines(), W = g.pixels();
    if (H < 2 || W < 2) return residues;
    std::vector<std::int64_t> colSum(W - 1, 0), rowPrefix(W + 1, 0);
    std::vector<std::int64_t> upCost;   // per residue: cost of the way up, before the column totals are known
    for (std::int64_t i = 0; i < H - 1; ++i) {
        // Column sums include the horizontal pairs of lines 0 .. i: the way up from loop (i, j).
        for (std::int64_t j = 0; j < W - 1; ++j) colSum[j] += g.cost({false, i, j, 1});
        const size_t first = residues.size();
        for (std::int64_t j = 0; j < W - 1; ++j) {
            const int r = g.wrap_h(i, j) + g.wrap_v(i, j + 1) - g.wrap_h(i + 1, j) - g.wrap_v(i, j);
            if (r == 0) continue;
            residues.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), r, Move::Up, colSum[j]});
            upCost.push_back(colSum[j]);
        }
        if (first == residues.size()) continue;
        // Running sum of the vertical pairs of line i: left of loop (i, j) lie columns 0 .. j.
        for (std::int64_t c = 0; c < W; ++c) rowPrefix[c + 1] = rowPrefix[c] + g.cost({true, i, c, 1});
        for (size_t k = first; k < residues.size(); ++k) {
            Residue& r = residues[k];
            const std::int64_t left = rowPrefix[r.j + 1], right = rowPrefix[W] - rowPrefix[r.j + 1];
            if (left < r.exit_cost) r.exit = Move::Left, r.exit_cost = left;
            if (right < r.exit_cost) r.exit = Move::Right, r.exit_cost = right;
        }
    }
    for (std::int64_t j = 0; j < W - 1; ++j) colSum[j] += g.cost({false, H - 1, j, 1});
    for (size_t k = 0; k < residues.size(); ++k) {
        Residue& r = residues[k];
        const std::int64_t down = colSum[r.j] - upCost[k];
        if (down < r.exit_cost) r.exit = Move::Down, r.exit_cost = down;
    }
    return residues;
}

// Pairs of residues that the network links directly: the edges of their Delaunay
// triangulation (or, when they all lie on one line, neighbours along it), sorted.
std::vector<std::pair<std::int32_t, std::int32_t>> residue_links(const std::vector<Residue>& residues)
{
    std::vector<DelaunayPoint> points(residues.size());
    for (size_t k = 0; k < residues.size(); ++k) points[k] = {static_cast<double>(residues[k].i), static_cast<double>(residues[k].j)};
    std::vector<std::pair<std::int32_t, std::int32_t>> links;
    if (residues.size() >= 3) {
        const std::vector<DelaunayTriangle> tris = triangulate(points);
        links.reserve(3 * tris.size());
        for (const DelaunayTriangle& t : tris) {
            links.emplace_back(std::min(t.a, t.b), std::max(t.a, t.b));
            links.emplace_back(std::min(t.b, t.c), std::max(t.b, t.c));
            links.emplace_back(std::min(t.a, t.c), std::max(t.a, t.c));
        }
        std::sort(links.begin(), links.end());
        links.erase(std::unique(links.begin(), links.end()), links.end());
    }
    if (links.empty())   // fewer than three residues, or all on one line (in scan order along it)
        for (size_t k = 0; k + 1 < residues.size(); ++k)
            links.emplace_back(static_cast<std::int32_t>(k), static_cast<std::int32_t>(k + 1));
    return links;
}

} // namespace

int mcf_arc_cost(float c1, float c2)
{
    float g = std::min(c1, c2);
    if (!(g > 0.0f)) g = 0.0f;   // not a number counts as no coherence
    g = std::min(g, 0.99f);
    const double q = static_cast<double>(g) * g / (1.0 - static_cast<double>(g) * g);
    return 1 + static_cast<int>(std::lround(10.0 * q));
}

McfUnwrapResult mcf_unwrap(const matrix<real4>& wrapped, const matrix<real4>& coherence)
{
    const std::uint32_t H = wrapped.lines(), W = wrapped.pixels();
    if (coherence.lines() != H || coherence.pixels() != W)
        throw_proc_error("coherence is %u x %u, the phase %u x %u", coherence.lines(), coherence.pixels(), H, W);
    McfUnwrapResult result;
    if (wrapped.empty()) return result;
    const PhaseGrid grid(wrapped, coherence);

    // Corrections needed to integrate: those of the first line's horizontal pairs and
    // of every vertical pair (the corrected differences are free of curl, so one path
    // to each pixel is enough: along the first line, then down its column).
    std::vector<std::int32_t> firstLine(W > 1 ? W - 1 : 0, 0);
    matrix<std::int32_t> kv;
    if (H > 1) kv.resize(H - 1, W);
    auto route = [&](int flow) {
        return [&, flow](const Step& s) {
            if (s.vertical) kv(s.i, s.j) += s.sign * flow;
            else if (s.i == 0) firstLine[s.j] += s.sign * flow;
        };
    };

    std::vector<Residue> residues = find_residues(grid);
    result.stats.residues = static_cast<std::int64_t>(residues.size());
    if (!residues.empty()) {
        // The network: one node per residue and the ground; two arcs (one each way) per
        // linked pair of residues, costing the pairs crossed on the straight path between
        // them, and per residue to the ground along its cheapest straight exit.
        const std::vector<std::pair<std::int32_t, std::int32_t>> links = residue_links(residues);
        const std::int64_t R = static_cast<std::int64_t>(residues.size());
        const std::int64_t arcCount = 2 * (static_cast<std::int64_t>(links.size()) + R);
        if (arcCount >= std::numeric_limits<int>::max())
            throw_proc_error("%lld residues are too many for one flow network", static_cast<long long>(R));
        using Graph = lemon::SmartDigraph;
        Graph g;
        g.reserveNode(static_cast<int>(R + 1));
        g.reserveArc(static_cast<int>(arcCount));
        for (std::int64_t n = 0; n <= R; ++n) g.addNode();
        Graph::ArcMap<std::int64_t> cost(g);
        Graph::NodeMap<int> supply(g, 0);
        auto add_link = [&](std::int64_t from, std::int64_t to, std::int64_t c) {
            cost[g.addArc(g.nodeFromId(static_cast<int>(from)), g.nodeFromId(static_cast<int>(to)))] = c;
            cost[g.addArc(g.nodeFromId(static_cast<int>(to)), g.nodeFromId(static_cast<int>(from)))] = c;
        };
        for (const auto& [a, b] : links) {
            std::int64_t c = 0;
            walk_line(residues[a].i, residues[a].j, residues[b].i, residues[b].j, [&](const Step& s) { c += grid.cost(s); });
            add_link(a, b, c);
        }
        std::int64_t groundSupply = 0;
        for (std::int64_t k = 0; k < R; ++k) {
            add_link(k, R, residues[k].exit_cost);
            supply[g.nodeFromId(static_cast<int>(k))] = -residues[k].charge;
            groundSupply += residues[k].charge;
        }
        supply[g.nodeFromId(static_cast<int>(R))] = static_cast<int>(groundSupply);
        result.stats.nodes = R + 1;
        result.stats.arcs = arcCount;

        using Solver = lemon::NetworkSimplex<Graph, int, std::int64_t>;
        Solver solver(g);
        solver.costMap(cost).supplyMap(supply);
        if (solver.run() != Solver::OPTIMAL)
            throw_proc_error("the flow problem of the %u x %u image has no optimal solution", H, W);
        result.stats.flow_cost = solver.totalCost<std::int64_t>();

        // Each link's net flow becomes corrections along its path.
        int arc = 0;
        auto net_flow = [&]() {
            const int f = solver.flow(g.arcFromId(arc)) - solver.flow(g.arcFromId(arc + 1));
            arc += 2;
            return f;
        };
        for (const auto& [a, b] : links)
            if (const int f = net_flow())
                walk_line(residues[a].i, residues[a].j, residues[b].i, residues[b].j, route(f));
        for (const Residue& r : residues)
            if (const int f = net_flow()) walk_out(r.i, r.j, r.exit, H, W, route(f));
    }

    // Integrate the corrected differences: along the first line, then down each column,
    // keeping the cycle count of the current line only.
    result.phase.resize(H, W);
    std::vector<std::int64_t> cycles(W, 0);
    for (std::uint32_t j = 0; j + 1 < W; ++j) cycles[j + 1] = cycles[j] + grid.wrap_h(0, j) + firstLine[j];
    for (std::uint32_t i = 0; i < H; ++i) {
        if (i > 0)
            for (std::uint32_t j = 0; j < W; ++j) cycles[j] += grid.wrap_v(i - 1, j) + kv(i - 1, j);
        for (std::uint32_t j = 0; j < W; ++j) {
            const float v = wrapped(i, j);
            result.phase(i, j) = std::isnan(v) ? v : static_cast<float>(v + kTwoPi * static_cast<double>(cycles[j]));
        }
    }
    return result;
}
