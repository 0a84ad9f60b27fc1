// A small deterministic random source (splitmix64). The standard library's
// distributions differ between implementations; this one gives the same
// traffic for the same --seed everywhere.
#pragma once

#include <cstdint>

class Rng {
public:
    explicit Rng(std::uint64_t seed = 1) : state(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // An integer in [lo, hi].
    int range(int lo, int hi) { return lo + int(next() % std::uint64_t(hi - lo + 1)); }

    // A number in [0, 1).
    double unit() { return double(next() >> 11) / double(1ULL << 53); }

    template <typename T, int N>
    const T &pick(const T (&items)[N])
    {
        return items[range(0, N - 1)];
    }

private:
    std::uint64_t state;
};
