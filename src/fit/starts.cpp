#include "starts.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include "parallel.hpp"
#include "two_sigma.hpp"
#include "verdict.hpp"

namespace vhf {
namespace {

// The quantiles at which the sorted sample is split into two starting
// components.
const double kStartQuantiles[] = {0.2, 0.35, 0.5, 0.65, 0.8};
// A start's standard deviation is at least this fraction of the sample's,
// so that a tight part of the sample does not start a collapsed component.
constexpr double kStartSigmaFloor = 0.05;
// The subsample of a two-sigma search has m = kWarmSample values, or eight
// times that for n from 32 kWarmSample on, which then starts on a subsample
// of its own.
constexpr int kWarmSample = 8192;
// Subsample searches whose every coordinate ends within this (relative) of
// an earlier one's share its whole-sample search.
constexpr double kSameEnd = 1e-6;
// A two-sigma start is searched on an end of its two-mode interval only
// when that end is within this many log-odds units as near as the other:
// a start with a component of weight 1e-4 has one end at p_upper = 1 - 2e-6
// and the other at p_lower = 1e-253, and the search held on the far end
// starts on a mixture that has nothing to do with the start (and takes
// BOBYQA a thousand evaluations to find a poor maximum).
constexpr double kSideReach = 10.0;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The window widths of bump_starts, as fractions of the sample's sd.
const double kBumpWidths[] = {0.25, 0.5};

// The small-component starts: the windows' sizes, how far out the tails
// begin (in sample standard deviations), how far from its mean a component
// reaches when its gain is scored (in its own sd), and how far apart two
// chosen components' means must be (in the wider one's sd).
const int kClumpSizes[] = {8, 16, 32, 64, 128, 256, 512, 1024};
// In the body of the sample (within 2.5 sd of the mean) only clumps of
// many values can stand out against the main component.
const int kBodyClumpSizes[] = {256, 512, 1024};
constexpr double kTailStart = 2.5;
constexpr double kClumpReach = 5.0;
constexpr double kClumpApart = 4.0;

struct Clump {
    double gain, w, mu, s;
};

// The sample in bins of width h (a quarter of the narrowest component
// scored): each non-empty bin's mean and count, in order.
struct Bins {
    std::vector<double> at;
    std::vector<double> count;
};

Bins bin_sorted(const std::vector<double> &sorted, double h) {
    Bins b;
    const double lo = sorted.front();
    double sum = 0, k = 0, index = -1;
    for (double v : sorted) {
        const double i = std::floor((v - lo) / h);
        if (i != index && k > 0) {
            b.at.push_back(sum / k);
            b.count.push_back(k);
            sum = k = 0;
        }
        index = i;
        sum += v;
        k += 1;
    }
    b.at.push_back(sum / k);
    b.count.push_back(k);
    return b;
}

// The gain of a component of weight w at (mu, s) added to N(mean, sd):
// over the bins it reaches, count times log(1 - w + w phi_s / phi_sd) at the
// bin's mean, the other values log(1 - w) each; and the component's
// variance penalty.
double clump_gain(const Bins &bins, double n, double mean, double sd, double w, double mu, double s,
                  double a_n, double variance) {
    const auto lo = std::lower_bound(bins.at.begin(), bins.at.end(), mu - kClumpReach * s);
    const auto hi = std::upper_bound(lo, bins.at.end(), mu + kClumpReach * s);
    const double ratio = sd / s, l1w = std::log1p(-w);
    double g = 0, reached = 0;
    for (auto it = lo; it != hi; ++it) {
        const double c = bins.count[static_cast<size_t>(it - bins.at.begin())];
        const double u = (*it - mu) / s, z = (*it - mean) / sd;
        g += c * std::log1p(-w + w * ratio * std::exp(0.5 * (z * z - u * u)));
        reached += c;
    }
    return g + (n - reached) * l1w + penalty_from_variance(variance, s, a_n);
}

}  // namespace

double mean_of(const double *b, const double *e) {
    double s = 0;
    for (const double *p = b; p != e; ++p) s += *p;
    return s / static_cast<double>(e - b);
}
double var_of(const double *b, const double *e, double m) {
    double s = 0;
    for (const double *p = b; p != e; ++p) s += (*p - m) * (*p - m);
    return s / static_cast<double>(e - b);
}

// exp(-z^2 / 2) is a normal number for z up to about 37.
constexpr double kFarReach = 20;

std::vector<Mixture> sample_starts(const std::vector<double> &sorted, double sd, bool pooled) {
    std::vector<Mixture> out =
        split_starts(sorted, sd, pooled, std::vector<double>(std::begin(kStartQuantiles), std::end(kStartQuantiles)));
    double m = mean_of(sorted.data(), sorted.data() + sorted.size());
    double s = sd * std::sqrt(0.75);
    out.push_back({0.5, m - 0.5 * sd, m + 0.5 * sd, s, s});
    // A value many standard deviations out (a heavy tail's extreme) has a
    // density that underflows to 0 under every start above when the sigma is
    // common, and a search cannot climb from a log-likelihood of -inf. Two
    // starts reach it: one wide normal, its sigma putting the farthest value
    // kFarReach sigmas from the mean (the box holds it at twice the sample's
    // sd), and the farthest value as a component of its own beside the rest.
    const double reach = std::max(m - sorted.front(), sorted.back() - m);
    if (reach > kFarReach * s) {
        const double w = reach / kFarReach;
        out.push_back({0.5, m, m, w, w});
        const size_t n = sorted.size();
        const bool low = m - sorted.front() >= sorted.back() - m;
        const double *b = sorted.data() + (low ? 1 : 0), *e = b + (n - 1);
        const double mr = mean_of(b, e);
        const double rest = std::max(std::sqrt(var_of(b, e, mr)),
                                     std::max(mr - *b, *(e - 1) - mr) / kFarReach);
        const double one = 1.0 / static_cast<double>(n);
        if (low) out.push_back({one, sorted.front(), mr, rest, rest});
        else out.push_back({1 - one, mr, sorted.back(), rest, rest});
    }
    return out;
}

std::vector<Mixture> split_starts(const std::vector<double> &sorted, double sd, bool pooled,
                                  const std::vector<double> &quantiles) {
    size_t n = sorted.size();
    double floor = kStartSigmaFloor * sd;
    std::vector<Mixture> out;
    for (double q : quantiles) {
        size_t k = static_cast<size_t>(std::lround(q * static_cast<double>(n)));
        k = std::min(std::max<size_t>(k, 2), n - 2);
        const double *b = sorted.data(), *mid = b + k, *e = b + n;
        double m1 = mean_of(b, mid), m2 = mean_of(mid, e);
        double v1 = var_of(b, mid, m1), v2 = var_of(mid, e, m2);
        double p = static_cast<double>(k) / static_cast<double>(n);
        if (pooled) {
            double s = std::max(std::sqrt(p * v1 + (1 - p) * v2), floor);
            out.push_back({p, m1, m2, s, s});
        } else {
            out.push_back({p, m1, m2, std::max(std::sqrt(v1), floor), std::max(std::sqrt(v2), floor)});
        }
    }
    return out;
}

std::vector<Mixture> bump_starts(const std::vector<double> &sorted, const Mixture &fit, double sd) {
    const size_t n = sorted.size();
    std::vector<Mixture> out;
    if (n < 8 || !(sd > 0)) return out;
    const double nd = static_cast<double>(n);
    std::vector<double> cdf(n);
    for (size_t i = 0; i < n; ++i) cdf[i] = fit.cdf(sorted[i]);
    double total = 0, total2 = 0;
    for (double v : sorted) total += v;
    const double mean = total / nd;
    for (double v : sorted) total2 += (v - mean) * (v - mean);
    std::vector<std::pair<size_t, size_t>> taken;
    for (double f : kBumpWidths) {
        const double w = f * sd;
        double best = 0;
        size_t bi = 0, bj = 0;
        size_t j = 0;
        for (size_t i = 0; i < n; ++i) {
            if (j < i) j = i;
            while (j + 1 < n && sorted[j + 1] <= sorted[i] + w) ++j;
            const double c = static_cast<double>(j - i + 1);
            if (c < 3) continue;
            const double e = nd * std::max(fit.cdf(sorted[i] + w) - cdf[i], 1e-300);
            if (!(c > e)) continue;
            const double score = c * std::log(c / e) - (c - e);
            if (score > best) {
                best = score;
                bi = i;
                bj = j;
            }
        }
        if (!(best > 0)) continue;
        if (std::find(taken.begin(), taken.end(), std::make_pair(bi, bj)) != taken.end()) continue;
        taken.emplace_back(bi, bj);
        const size_t c = bj - bi + 1;
        if (c + 2 > n) continue;
        const double *b = sorted.data() + bi, *e = sorted.data() + bj + 1;
        const double m1 = mean_of(b, e), v1 = var_of(b, e, m1);
        // The rest: the totals less the window's, about the rest's own mean.
        const double cd = static_cast<double>(c);
        const double m2 = (total - cd * m1) / (nd - cd);
        const double ss = total2 + nd * (mean - m2) * (mean - m2) - (cd * v1 + cd * (m1 - m2) * (m1 - m2));
        const double v2 = std::max(ss / (nd - cd), 0.0);
        const double expected = nd * (fit.cdf(sorted[bj]) - cdf[bi]);
        const double p = std::min(std::max(cd - expected, 2.0) / nd, 0.5);
        out.push_back({p, m1, m2, std::max(std::sqrt(v1), kStartSigmaFloor * sd),
                       std::max(std::sqrt(v2), kStartSigmaFloor * sd)});
    }
    return out;
}

SidesInReach sides_in_reach(const Module &mod, const Mixture &m) {
    return sides_in_reach(two_sigma_bounds(mod, m.mu1, m.mu2, m.sigma1, m.sigma2), m);
}

SidesInReach sides_in_reach(const TwoSigmaBounds &b, const Mixture &m) {
    if (!b.exists) return {true, true};
    const double l = logit(m.p);
    const double to_lower = std::fabs(l - logit(b.p_lower));
    const double to_upper = std::fabs(l - logit(b.p_upper));
    // An end at p = 0 or 1 in double precision (infinite log odds) is out of
    // reach of any start; if both are, neither is preferred.
    const bool lower_ok = std::isfinite(to_lower), upper_ok = std::isfinite(to_upper);
    if (lower_ok != upper_ok) return {lower_ok, upper_ok};
    if (!lower_ok) return {true, true};
    return {to_lower <= to_upper + kSideReach, to_upper <= to_lower + kSideReach};
}

bool warm_wanted(const Objective &o) {
    return !o.family->common_sigma() && o.n >= 4 * kWarmSample;
}

Objective objective_on(const Objective &o, const std::vector<double> &x) {
    Objective s = o;
    s.x = x.data();
    s.n = static_cast<int>(x.size());
    s.a_n = o.a_n * static_cast<double>(s.n) / static_cast<double>(o.n);
    s.variance = penalty_variance(s.x, s.n);
    return s;
}

WarmStart warm_sample(const Objective &o) {
    WarmStart w{{}, o, {}, nullptr};
    const int size = o.n >= 32 * kWarmSample ? 8 * kWarmSample : kWarmSample;
    const int step = o.n / size;
    for (int i = 0; i < o.n; i += step) w.x.push_back(o.x[i]);
    w.o = objective_on(o, w.x);
    w.o.threads = 1;
    // A search there only brings its start near a maximum of the whole
    // sample, whose own search goes on from its end: where Newton gives up
    // on the subsample, its last point is that end (BOBYQA took 2,000 to
    // 3,700 evaluations there on a normal 10^5's flat two-component ridges).
    w.o.newton_only = true;
    const auto [lo, hi] = std::minmax_element(w.x.begin(), w.x.end());
    const double m = mean_of(w.x.data(), w.x.data() + w.x.size());
    w.box = make_box(*lo, *hi, std::sqrt(var_of(w.x.data(), w.x.data() + w.x.size(), m)));
    if (warm_wanted(w.o)) w.inner = std::make_shared<const WarmStart>(warm_sample(w.o));
    return w;
}

std::vector<Mixture> small_component_starts(const std::vector<double> &sorted, double mean, double sd,
                                            double a_n, double variance, int count, int body_count) {
    const size_t n = sorted.size();
    // A narrower component costs more penalty than any clump can gain back
    // at about sqrt(a_n variance): the windows' sd is held at least there.
    const double s_floor = std::sqrt(a_n * variance);
    const Bins bins = bin_sorted(sorted, 0.25 * s_floor);
    const size_t below = static_cast<size_t>(
        std::lower_bound(sorted.begin(), sorted.end(), mean - kTailStart * sd) - sorted.begin());
    const size_t above = static_cast<size_t>(
        std::upper_bound(sorted.begin(), sorted.end(), mean + kTailStart * sd) - sorted.begin());
    // The windows of k values starting in [from, to), each at its best sd
    // and weight; those of positive gain, best first (ties in order).
    auto scan = [&](int k, size_t from, size_t to, std::vector<Clump> &found) {
        const size_t kk = static_cast<size_t>(k);
        for (size_t i = from; i < to && i + kk <= n; i += kk / 2) {
            const double *b = sorted.data() + i, *e = b + kk;
            const double mu = mean_of(b, e);
            const double s0 = std::max(std::sqrt(var_of(b, e, mu)), s_floor);
            Clump best{-kInfinity, 0, mu, s0};
            for (double fs : {1.0, 2.0, 4.0}) {
                const double s = std::min(fs * s0, 0.5 * sd);
                for (double f : {0.5, 1.0, 2.0}) {
                    const double w = f * static_cast<double>(k) / static_cast<double>(n);
                    const double g = clump_gain(bins, static_cast<double>(n), mean, sd, w, mu, s, a_n, variance);
                    if (g > best.gain) best = {g, w, mu, s};
                }
            }
            if (best.gain > 0) found.push_back(best);
        }
    };
    std::vector<Clump> tails, body;
    for (int k : kClumpSizes) {
        scan(k, 0, below >= static_cast<size_t>(k) ? below - static_cast<size_t>(k) + 1 : 0, tails);
        scan(k, above, n, tails);
    }
    for (int k : kBodyClumpSizes) scan(k, below, above, body);
    auto best_first = [](const Clump &a, const Clump &b) { return a.gain > b.gain; };
    std::stable_sort(tails.begin(), tails.end(), best_first);
    std::stable_sort(body.begin(), body.end(), best_first);
    std::vector<Mixture> out;
    std::vector<Clump> chosen;
    auto choose = [&](const std::vector<Clump> &found, int most) {
        int taken = 0;
        for (const Clump &c : found) {
            if (taken >= most) break;
            bool apart = true;
            for (const Clump &d : chosen)
                apart = apart && std::fabs(c.mu - d.mu) > kClumpApart * std::max(c.s, d.s);
            if (!apart) continue;
            chosen.push_back(c);
            ++taken;
            if (c.mu < mean) out.push_back({c.w, c.mu, mean, c.s, sd});
            else out.push_back({1 - c.w, mean, c.mu, sd, c.s});
        }
    };
    choose(tails, count);
    choose(body, body_count);
    return out;
}

Local warm_search(const Module &mod, const Objective &o, const Box &box, const Mixture &start,
                  double ftol, const WarmStart *warm) {
    if (warm == nullptr) return search_local(o, box, start, ftol);
    Local sub = search_local(warm->o, warm->box, start, ftol);
    const long long spent = sub.evaluations * warm->o.n / std::max(1, o.n);  // in whole-sample passes
    Mixture from = start;
    if (!sub.theta.empty() && std::isfinite(sub.value)) from = finish(mod, warm->o, sub).m;
    Local l = search_local(o, box, from, ftol);
    l.evaluations += spent;
    return l;
}

std::vector<Local> warm_searches(const Module &mod, const Objective &o, const Box &box,
                                 const std::vector<Mixture> &starts, double ftol,
                                 const WarmStart *warm, int threads) {
    const int k = static_cast<int>(starts.size());
    std::vector<Local> out(static_cast<size_t>(k));
    if (warm == nullptr) {
        parallel_for(k, threads, [&](int i) {
            out[static_cast<size_t>(i)] = search_local(o, box, starts[static_cast<size_t>(i)], ftol);
            if (o.progress) o.progress->add();
        });
        return out;
    }
    // The subsample's searches (from its own subsample, if it has one) count
    // as searches of their own.
    if (o.progress) o.progress->total.fetch_add(k);
    std::vector<Local> sub =
        warm_searches(mod, warm->o, warm->box, starts, ftol, warm->inner.get(), threads);
    std::vector<Mixture> from(starts);
    parallel_for(k, threads, [&](int i) {
        Local &s = sub[static_cast<size_t>(i)];
        if (!s.theta.empty() && std::isfinite(s.value))
            from[static_cast<size_t>(i)] = finish(mod, warm->o, s).m;
        else
            s.theta.clear();
    });
    std::vector<int> leader(static_cast<size_t>(k));
    std::vector<int> leaders;
    for (int i = 0; i < k; ++i) {
        leader[static_cast<size_t>(i)] = i;
        const Local &s = sub[static_cast<size_t>(i)];
        if (s.theta.empty()) {
            leaders.push_back(i);
            continue;
        }
        for (int j : leaders) {
            const Local &t = sub[static_cast<size_t>(j)];
            if (t.theta.empty() || t.theta.size() != s.theta.size()) continue;
            bool same = true;
            for (size_t c = 0; c < s.theta.size() && same; ++c)
                same = std::fabs(s.theta[c] - t.theta[c]) <= kSameEnd * (1.0 + std::fabs(t.theta[c]));
            if (same) {
                leader[static_cast<size_t>(i)] = j;
                break;
            }
        }
        if (leader[static_cast<size_t>(i)] == i) leaders.push_back(i);
    }
    // The threads the whole-sample searches leave idle share each one's blocks.
    const int searches = static_cast<int>(leaders.size());
    Objective whole = o;
    whole.threads = std::max(o.threads, threads / std::max(1, searches));
    parallel_searches(whole, searches, threads, [&](int m) {
        const int i = leaders[static_cast<size_t>(m)];
        out[static_cast<size_t>(i)] = search_local(whole, box, from[static_cast<size_t>(i)], ftol);
        if (o.progress) o.progress->add();
    });
    for (int i = 0; i < k; ++i) {
        // In whole-sample passes: the subsample's, scaled by its share.
        const long long spent = sub[static_cast<size_t>(i)].evaluations * warm->o.n / std::max(1, o.n);
        if (leader[static_cast<size_t>(i)] != i) {
            out[static_cast<size_t>(i)] = out[static_cast<size_t>(leader[static_cast<size_t>(i)])];
            out[static_cast<size_t>(i)].evaluations = 0;
        }
        out[static_cast<size_t>(i)].evaluations += spent;
    }
    if (o.progress) o.progress->add(k - static_cast<long long>(leaders.size()));
    return out;
}

}  // namespace vhf
