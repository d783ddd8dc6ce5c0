// Random numbers for the bootstrap: xoshiro256** seeded by splitmix64, the
// same stream on every platform. Each replicate has a stream of its own,
// derived from the seed and the replicate's number only.
#pragma once

#include <cmath>
#include <cstdint>

#include "mixture.hpp"

namespace vhf {

inline std::uint64_t splitmix64(std::uint64_t &s) {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct Rng {
    std::uint64_t s[4];
    Rng(std::uint64_t seed, std::uint64_t stream) {
        std::uint64_t x = seed ^ splitmix64(stream);
        for (auto &w : s) w = splitmix64(x);
    }
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        std::uint64_t r = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return r;
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double normal() {  // Marsaglia's polar method
        for (;;) {
            double u = 2 * uniform() - 1, v = 2 * uniform() - 1, q = u * u + v * v;
            if (q > 0 && q < 1) return u * std::sqrt(-2 * std::log(q) / q);
        }
    }
};

// One observation of the mixture m: the component first, then the normal.
inline double draw(Rng &rng, const Mixture &m) {
    bool first = rng.uniform() < m.p;
    double z = rng.normal();
    return first ? m.mu1 + m.sigma1 * z : m.mu2 + m.sigma2 * z;
}

}  // namespace vhf
