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

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;

// The cost model's constants. kCostLooks: the looks the phase-noise variance assumes
// (the Cramer-Rao bound falls as 1 / looks). kSignalVariance (rad^2): the variance of
// the true phase difference between neighbours, which keeps the most coherent pairs
// from costing without bound. kCostScale: cost units per unit of the normalised
// log-likelihood, fine enough that rounding to integers changes no decision that
// matters. kWrapTolerance (rad): input phases this far beyond +-pi (float rounding of
// +-pi) are taken as they are, further ones are wrapped.
constexpr double kCostLooks = 4.0;
constexpr double kSignalVariance = 0.05;
constexpr double kCostScale = 256.0;
constexpr double kWrapTolerance = 1e-4;
constexpr int kCoherenceSteps = 65535;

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

// 2 pi times this integer brings the raw difference b - a into [-pi, pi]. The phases
// are wrapped into [-pi, pi] beforehand, so the count is -1, 0 or 1.
inline int wrap_count(double a, double b) { return -static_cast<int>(std::lround((b - a) / kTwoPi)); }

struct Residue {
    std::int32_t i, j;       // loop
    std::int8_t charge;
    Move exit_out, exit_in;  // cheapest straight way out of the image for flow leaving / entering the residue
    std::int64_t cost_out, cost_in;
};

// Costs of correcting a pair of wrapped difference d by +1 and by -1 cycle, the
// pixels' phase-noise variances summing to pairVariance (see mcf_correction_cost).
struct PairCost {
    std::int64_t plus, minus;
};
inline PairCost correction_costs(double d, double pairVariance)
{
    const double scale = kCostScale / (pairVariance + kSignalVariance), x = std::clamp(d, -kPi, kPi) / kPi;
    return {1 + static_cast<std::int64_t>(scale * (1.0 + x) + 0.5), 1 + static_cast<std::int64_t>(scale * (1.0 - x) + 0.5)};
}

// The wrapped phase and the coherence (in steps of 1 / kCoherenceSteps) of each pixel
// as the network sees them, and the costs of correcting a pixel pair. A pixel without
// phase (not a number) enters as phase 0 and its pairs cost the least possible in
// either direction.
class PhaseGrid {
public:
    PhaseGrid(const matrix<real4>& wrapped, const matrix<std::uint16_t>& cohSteps)
        : wrapped_(wrapped), cohSteps_(cohSteps), variance_(kCoherenceSteps + 1)
    {
        for (size_t k = 0; k < variance_.size(); ++k)
            variance_[k] = mcf_phase_variance(static_cast<float>(static_cast<double>(k) / kCoherenceSteps));
    }
    std::int64_t lines() const { return wrapped_.lines(); }
    std::int64_t pixels() const { return wrapped_.pixels(); }
    double phase(std::int64_t i, std::int64_t j) const
    {
        const float v = wrapped_(i, j);
        return std::isnan(v) ? 0.0 : static_cast<double>(v);
    }
    int wrap_h(std::int64_t i, std::int64_t j) const { return wrap_count(phase(i, j), phase(i, j + 1)); }
    int wrap_v(std::int64_t i, std::int64_t j) const { return wrap_count(phase(i, j), phase(i + 1, j)); }
    // Costs of correcting the pair whose first pixel is (i, j) by +1 and by -1.
    PairCost costs(bool vertical, std::int64_t i, std::int64_t j) const
    {
        const std::int64_t i2 = vertical ? i + 1 : i, j2 = vertical ? j : j + 1;
        const float a = wrapped_(i, j), b = wrapped_(i2, j2);
        if (std::isnan(a) || std::isnan(b)) return {1, 1};
        const double d = static_cast<double>(b) - a + kTwoPi * wrap_count(a, b);
        return correction_costs(d, variance_[cohSteps_(i, j)] + variance_[cohSteps_(i2, j2)]);
    }
    // Cost of the step's correction (+1 along the pair's positive direction when the
    // step's sign is +1, else -1).
    std::int64_t cost(const Step& s) const
    {
        const PairCost c = costs(s.vertical, s.i, s.j);
        return s.sign > 0 ? c.plus : c.minus;
    }

private:
    const matrix<real4>& wrapped_;
    const matrix<std::uint16_t>& cohSteps_;
    std::vector<double> variance_;   // phase-noise variance (rad^2) by coherence step
};

// Residues in scan order, each with its cheapest straight exits to the ground (for
// flow leaving it and for flow entering it). The exit costs come from running sums of
// the pair costs along each line (left and right) and down each column (up and down),
// in one pass over the image.
std::vector<Residue> find_residues(const PhaseGrid& g)
{
    std::vector<Residue> residues;
    const std::int64_t H = g.lines(), W = g.pixels();
    if (H < 2 || W < 2) return residues;
    // Running sums over a column or a line of the cost of a correction of +1 (plus)
    // and of -1 (minus) on each pair.
    struct Sums {
        std::int64_t plus = 0, minus = 0;
    };
    std::vector<Sums> colSum(W - 1), rowPrefix(W + 1), upSum;   // upSum: per residue, the column's sum down to it
    for (std::int64_t i = 0; i < H - 1; ++i) {
        // Column sums include the horizontal pairs of lines 0 .. i: the way up from loop
        // (i, j) crosses them with sign +1 for flow leaving the loop.
        for (std::int64_t j = 0; j < W - 1; ++j) {
            const PairCost c = g.costs(false, i, j);
            colSum[j].plus += c.plus;
            colSum[j].minus += c.minus;
        }
        const size_t first = residues.size();
        for (std::int64_t j = 0; j < W - 1; ++j) {
            const int r = g.wrap_h(i, j) + g.wrap_v(i, j + 1) - g.wrap_h(i + 1, j) - g.wrap_v(i, j);
            if (r == 0) continue;
            residues.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), static_cast<std::int8_t>(r),
                                Move::Up, Move::Up, colSum[j].plus, colSum[j].minus});
            upSum.push_back(colSum[j]);
        }
        if (first == residues.size()) continue;
        // Running sums of the vertical pairs of line i: left of loop (i, j) lie columns
        // 0 .. j, crossed with sign -1 going left, +1 going right.
        for (std::int64_t c = 0; c < W; ++c) {
            const PairCost pc = g.costs(true, i, c);
            rowPrefix[c + 1].plus = rowPrefix[c].plus + pc.plus;
            rowPrefix[c + 1].minus = rowPrefix[c].minus + pc.minus;
        }
        for (size_t k = first; k < residues.size(); ++k) {
            Residue& r = residues[k];
            const Sums& left = rowPrefix[r.j + 1];
            const Sums right {rowPrefix[W].plus - left.plus, rowPrefix[W].minus - left.minus};
            if (left.minus < r.cost_out) r.exit_out = Move::Left, r.cost_out = left.minus;
            if (left.plus < r.cost_in) r.exit_in = Move::Left, r.cost_in = left.plus;
            if (right.plus < r.cost_out) r.exit_out = Move::Right, r.cost_out = right.plus;
            if (right.minus < r.cost_in) r.exit_in = Move::Right, r.cost_in = right.minus;
        }
    }
    for (std::int64_t j = 0; j < W - 1; ++j) {
        const PairCost c = g.costs(false, H - 1, j);
        colSum[j].plus += c.plus;
        colSum[j].minus += c.minus;
    }
    for (size_t k = 0; k < residues.size(); ++k) {
        Residue& r = residues[k];
        // Down from loop (i, j): the horizontal pairs of lines i + 1 .. H - 1, sign -1 leaving.
        const std::int64_t downOut = colSum[r.j].minus - upSum[k].minus, downIn = colSum[r.j].plus - upSum[k].plus;
        if (downOut < r.cost_out) r.exit_out = Move::Down, r.cost_out = downOut;
        if (downIn < r.cost_in) r.exit_in = Move::Down, r.cost_in = downIn;
    }
    return residues;
}

// The largest box of loops (lines x pixels spanned by a link) searched for the
// cheapest staircase path; longer links take the straight path.
constexpr std::int64_t kMaxPathBox = 4096;

// Costs of the cheapest staircase path (each step towards the target) from loop
// (i0, j0) to loop (i1, j1), for flow from the first loop to the second (forward) and
// for flow the other way (backward); each direction has its own cheapest path. When
// `dir` is +1 (forward) or -1 (backward), visits the pairs crossed on that direction's
// path, in order from the first loop, with the sign of the flow's correction. Links
// whose box is larger than kMaxPathBox take the straight path both ways. `table` is
// scratch space.
struct LinkCost {
    std::int64_t forward = 0, backward = 0;
};
template <class Visit>
LinkCost walk_cheapest(const PhaseGrid& g, std::int64_t i0, std::int64_t j0, std::int64_t i1, std::int64_t j1, int dir,
                       std::vector<LinkCost>& table, Visit&& visit)
{
    const std::int64_t ni = std::llabs(i1 - i0), nj = std::llabs(j1 - j0);
    auto oriented = [dir](Step s) {
        s.sign *= dir;
        return s;
    };
    // The cost of a step for forward and for backward flow.
    auto step_costs = [&](const Step& s) {
        const PairCost c = g.costs(s.vertical, s.i, s.j);
        return s.sign > 0 ? LinkCost {c.plus, c.minus} : LinkCost {c.minus, c.plus};
    };
    LinkCost total;
    if (ni == 0 || nj == 0 || (ni + 1) * (nj + 1) > kMaxPathBox) {
        walk_line(i0, j0, i1, j1, [&](const Step& s) {
            const LinkCost c = step_costs(s);
            total.forward += c.forward;
            total.backward += c.backward;
            if (dir != 0) visit(oriented(s));
        });
        return total;
    }
    const Move mi = i1 > i0 ? Move::Down : Move::Up, mj = j1 > j0 ? Move::Right : Move::Left;
    const std::int64_t di = i1 > i0 ? 1 : -1, dj = j1 > j0 ? 1 : -1;
    auto stepI = [&](std::int64_t p, std::int64_t q) { return step_from(i0 + di * p, j0 + dj * q, mi); };
    auto stepJ = [&](std::int64_t p, std::int64_t q) { return step_from(i0 + di * p, j0 + dj * q, mj); };
    const std::int64_t cols = nj + 1;
    constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
    table.assign(static_cast<size_t>((ni + 1) * cols), LinkCost {});
    for (std::int64_t p = 0; p <= ni; ++p)
        for (std::int64_t q = 0; q <= nj; ++q) {
            if (p == 0 && q == 0) continue;
            LinkCost best {kNone, kNone};
            if (p > 0) {
                const LinkCost c = step_costs(stepI(p - 1, q)), &from = table[(p - 1) * cols + q];
                best = {from.forward + c.forward, from.backward + c.backward};
            }
            if (q > 0) {
                const LinkCost c = step_costs(stepJ(p, q - 1)), &from = table[p * cols + q - 1];
                best.forward = std::min(best.forward, from.forward + c.forward);
                best.backward = std::min(best.backward, from.backward + c.backward);
            }
            table[p * cols + q] = best;
        }
    total = table.back();
    if (dir == 0) return total;
    // Back from the target along the direction's path, then the steps in path order.
    auto of = [dir](const LinkCost& c) { return dir > 0 ? c.forward : c.backward; };
    std::vector<Step> path;
    path.reserve(static_cast<size_t>(ni + nj));
    for (std::int64_t p = ni, q = nj; p > 0 || q > 0;) {
        if (p > 0 && of(table[(p - 1) * cols + q]) + of(step_costs(stepI(p - 1, q))) == of(table[p * cols + q])) {
            path.push_back(oriented(stepI(p - 1, q)));
            --p;
        } else {
            path.push_back(oriented(stepJ(p, q - 1)));
            --q;
        }
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) visit(*it);
    return total;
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

// Moves each pixel of the unwrapped phase by the whole number of cycles that brings it
// nearest to the phase its neighbours predict: the median of the midpoints of its
// four pairs of opposite neighbours (along the line, the column and both diagonals),
// each of which is exact on a locally plane phase however steep. The flow leaves
// single pixels whose noise puts them near +-pi from the truth on either cycle at equal
// cost; their neighbours decide better. One pass in scan order, in place, so a pixel
// sees its already moved neighbours above and to the left. Pixels without phase, and
// pixels with fewer than two complete pairs, stay as they are.
void snap_to_neighbours(matrix<real4>& phase)
{
    const std::int64_t H = phase.lines(), W = phase.pixels();
    constexpr std::int64_t kPairs[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
    for (std::int64_t i = 0; i < H; ++i) {
        for (std::int64_t j = 0; j < W; ++j) {
            float& u = phase(i, j);
            if (std::isnan(u)) continue;
            double mid[4];
            int n = 0;
            for (const auto& p : kPairs) {
                const std::int64_t i0 = i - p[0], j0 = j - p[1], i1 = i + p[0], j1 = j + p[1];
                if (i0 < 0 || i1 >= H || std::min(j0, j1) < 0 || std::max(j0, j1) >= W) continue;
                const float a = phase(i0, j0), b = phase(i1, j1);
                if (!std::isnan(a) && !std::isnan(b)) mid[n++] = 0.5 * (static_cast<double>(a) + b);
            }
            if (n < 2) continue;
            std::sort(mid, mid + n);
            const double predicted = n % 2 ? mid[n / 2] : 0.5 * (mid[n / 2 - 1] + mid[n / 2]);
            const double cycles = std::round((predicted - u) / kTwoPi);
            if (cycles != 0) u = static_cast<float>(u + kTwoPi * cycles);
        }
    }
}

// Cost of each arc of the flow network by its id, as the solver reads them: arcs
// 2k and 2k + 1 run forward and backward along link k, after the links come two per
// residue, to and from the ground. Both directions of a link come from one search, kept
// for the other direction's arc (the solver reads the two one after the other).
struct LinkArcCosts {
    using Key = lemon::SmartDigraph::Arc;
    using Value = std::int64_t;
    const PhaseGrid& grid;
    const std::vector<Residue>& residues;
    const std::vector<std::pair<std::int32_t, std::int32_t>>& links;
    std::vector<LinkCost>& table;
    mutable std::int64_t cached = -1;
    mutable LinkCost cachedCost {};

    std::int64_t operator[](const Key& arc) const
    {
        const std::int64_t id = lemon::SmartDigraph::id(arc), linkArcs = 2 * static_cast<std::int64_t>(links.size());
        const bool forward = id % 2 == 0;
        if (id >= linkArcs) {
            const Residue& r = residues[(id - linkArcs) / 2];
            return forward ? r.cost_out : r.cost_in;
        }
        if (cached != id / 2) {
            const Residue &ra = residues[links[id / 2].first], &rb = residues[links[id / 2].second];
            cachedCost = walk_cheapest(grid, ra.i, ra.j, rb.i, rb.j, 0, table, [](const Step&) {});
            cached = id / 2;
        }
        return forward ? cachedCost.forward : cachedCost.backward;
    }
};

} // namespace

double mcf_phase_variance(float coherence)
{
    const double g = std::clamp(std::isnan(coherence) ? 0.0 : static_cast<double>(coherence), 0.0, 1.0);
    return std::min((1.0 - g * g) / (2.0 * kCostLooks * g * g), kPi * kPi / 3.0);
}

std::int64_t mcf_correction_cost(double wrapped_diff, int sign, double pair_variance)
{
    const PairCost c = correction_costs(wrapped_diff, pair_variance);
    return sign > 0 ? c.plus : c.minus;
}

McfUnwrapResult mcf_unwrap(matrix<real4> wrapped, matrix<real4> coherence)
{
    const std::uint32_t H = wrapped.lines(), W = wrapped.pixels();
    if (coherence.lines() != H || coherence.pixels() != W)
        throw_proc_error("coherence is %u x %u, the phase %u x %u", coherence.lines(), coherence.pixels(), H, W);
    McfUnwrapResult result;
    if (wrapped.empty()) return result;

    // The inputs as the network takes them: phases beyond +-pi wrapped into [-pi, pi],
    // each coherence clipped and kept as a 16-bit step of 1 / 65535 (half the memory of
    // a float, and far finer than any coherence estimate), whose phase-noise variance a
    // table gives.
    matrix<std::uint16_t> cohSteps(H, W);
    for (std::uint32_t i = 0; i < H; ++i) {
        for (std::uint32_t j = 0; j < W; ++j) {
            float& v = wrapped(i, j);
            if (std::isinf(v)) throw_proc_error("the phase at line %u, pixel %u is infinite", i, j);
            if (std::isnan(v)) ++result.stats.invalid_phases;
            if (std::abs(v) > kPi + kWrapTolerance) {
                v = static_cast<float>(std::remainder(static_cast<double>(v), kTwoPi));
                ++result.stats.wrapped_phases;
            }
            const float c = coherence(i, j);
            if (std::isnan(c)) ++result.stats.invalid_coherence;
            else if (c < 0.0f || c > 1.0f) ++result.stats.clipped_coherence;
            const double g = std::isnan(c) ? 0.0 : std::clamp(static_cast<double>(c), 0.0, 1.0);
            cohSteps(i, j) = static_cast<std::uint16_t>(std::lround(g * kCoherenceSteps));
        }
    }
    coherence.release();
    const PhaseGrid grid(wrapped, cohSteps);

    std::vector<Residue> residues = find_residues(grid);
    result.stats.residues = static_cast<std::int64_t>(residues.size());
    std::vector<std::pair<std::int32_t, std::int32_t>> links;
    std::vector<std::pair<int, int>> flows;   // (arc, flow) of the arcs that carry flow
    std::vector<LinkCost> table;
    if (!residues.empty()) {
        // The network: one node per residue and the ground; two arcs (one each way) per
        // linked pair of residues, costing the corrections on the cheapest path between
        // them in their direction, and two per residue to and from the ground along the
        // cheapest straight exit for each direction. It lives in this block only, so
        // that its memory is free again before the corrections are laid out.
        links = residue_links(residues);
        const std::int64_t R = static_cast<std::int64_t>(residues.size());
        const std::int64_t arcCount = 2 * (static_cast<std::int64_t>(links.size()) + R);
        if (arcCount >= std::numeric_limits<int>::max())
            throw_proc_error("%lld residues are too many for one flow network", static_cast<long long>(R));
        using Graph = lemon::SmartDigraph;
        Graph g;
        g.reserveNode(static_cast<int>(R + 1));
        g.reserveArc(static_cast<int>(arcCount));
        for (std::int64_t n = 0; n <= R; ++n) g.addNode();
        Graph::NodeMap<int> supply(g, 0);
        auto add_link = [&](std::int64_t from, std::int64_t to) {
            g.addArc(g.nodeFromId(static_cast<int>(from)), g.nodeFromId(static_cast<int>(to)));
            g.addArc(g.nodeFromId(static_cast<int>(to)), g.nodeFromId(static_cast<int>(from)));
        };
        for (const auto& [a, b] : links) add_link(a, b);
        std::int64_t groundSupply = 0;
        for (std::int64_t k = 0; k < R; ++k) {
            add_link(k, R);
            supply[g.nodeFromId(static_cast<int>(k))] = -residues[k].charge;
            groundSupply += residues[k].charge;
        }
        supply[g.nodeFromId(static_cast<int>(R))] = static_cast<int>(groundSupply);
        result.stats.nodes = R + 1;
        result.stats.arcs = arcCount;

        using Solver = lemon::NetworkSimplex<Graph, int, std::int64_t>;
        Solver solver(g);
        // The solver keeps its own copy of the costs: hand them over arc by arc as they
        // are computed, without a map of them beside it.
        const LinkArcCosts costs {grid, residues, links, table};
        solver.costMap(costs).supplyMap(supply);
        if (solver.run() != Solver::OPTIMAL)
            throw_proc_error("the flow problem of the %u x %u image has no optimal solution", H, W);
        result.stats.flow_cost = solver.totalCost<std::int64_t>();
        for (int arc = 0; arc < static_cast<int>(arcCount); ++arc)
            if (const int f = solver.flow(g.arcFromId(arc))) flows.emplace_back(arc, f);
    }

    // Corrections needed to integrate: those of the first line's horizontal pairs and
    // of every vertical pair (the corrected differences are free of curl, so one path
    // to each pixel is enough: along the first line, then down its column). Each arc's
    // flow becomes corrections along its path: a link's along the cheapest path of its
    // direction, a residue's to or from the ground along the exit of its direction.
    std::vector<std::int32_t> firstLine(W > 1 ? W - 1 : 0, 0);
    matrix<std::int32_t> kv;
    if (H > 1) {
        kv.resize(H - 1, W);
        kv.fill(0);
    }
    auto route = [&](int flow) {
        return [&, flow](const Step& s) {
            if (s.vertical) kv(s.i, s.j) += s.sign * flow;
            else if (s.i == 0) firstLine[s.j] += s.sign * flow;
        };
    };
    const std::int64_t linkArcs = 2 * static_cast<std::int64_t>(links.size());
    for (const auto& [arc, f] : flows) {
        const bool forward = arc % 2 == 0;
        if (arc < linkArcs) {
            const Residue &ra = residues[links[arc / 2].first], &rb = residues[links[arc / 2].second];
            walk_cheapest(grid, ra.i, ra.j, rb.i, rb.j, forward ? +1 : -1, table, route(f));
        } else {
            const Residue& r = residues[(arc - linkArcs) / 2];
            if (forward) walk_out(r.i, r.j, r.exit_out, H, W, route(f));
            else walk_out(r.i, r.j, r.exit_in, H, W, route(-f));
        }
    }

    // Integrate the corrected differences: along the first line, then down each column,
    // keeping the cycle count of the current line only. The result takes the place of
    // the wrapped phase, line by line, so the previous line's wrapped phase is kept aside.
    std::vector<std::int64_t> cycles(W, 0);
    for (std::uint32_t j = 0; j + 1 < W; ++j) cycles[j + 1] = cycles[j] + grid.wrap_h(0, j) + firstLine[j];
    std::vector<double> above(W);
    for (std::uint32_t i = 0; i < H; ++i) {
        for (std::uint32_t j = 0; j < W; ++j) {
            const float v = wrapped(i, j);
            const double p = std::isnan(v) ? 0.0 : static_cast<double>(v);
            if (i > 0) cycles[j] += wrap_count(above[j], p) + kv(i - 1, j);
            above[j] = p;
            if (!std::isnan(v)) wrapped(i, j) = static_cast<float>(p + kTwoPi * static_cast<double>(cycles[j]));
        }
    }
    snap_to_neighbours(wrapped);
    result.phase = std::move(wrapped);
    return result;
}
