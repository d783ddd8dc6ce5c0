// Shared pieces of the fuzz targets: reading raw doubles and ints out of the
// fuzz input, heap buffers of exactly the size an argument has (so that
// AddressSanitizer reports any access past it), bit comparison of doubles
// with any NaN equal to any NaN, and the check that ends a run on a broken
// property.
#ifndef VARNHOLT_FUZZ_SUPPORT_HPP
#define VARNHOLT_FUZZ_SUPPORT_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vf {

// Reads fixed-size fields in order, little-endian as the machine stores them;
// past the end of the input every field reads as zero bytes.
class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    double real() { return field<double>(); }
    std::int32_t count() { return field<std::int32_t>(); }
    // The number of whole doubles left.
    std::size_t doubles_left() const { return (size_ - pos_) / sizeof(double); }
    // A sample size n, then the sample: an n above the number of doubles left
    // is cut to that number; n <= 0 is returned as it is, with no values.
    int sample(std::vector<double> &values) {
        const std::int32_t raw = count();
        const std::size_t present = doubles_left();
        const int n = (raw > 0 && static_cast<std::size_t>(raw) > present) ? static_cast<int>(present) : raw;
        values.assign(n > 0 ? static_cast<std::size_t>(n) : 0, 0.0);
        for (double &v : values) v = real();
        return n;
    }

private:
    template <typename T>
    T field() {
        unsigned char raw[sizeof(T)] = {};
        const std::size_t take = pos_ < size_ ? (size_ - pos_ < sizeof(T) ? size_ - pos_ : sizeof(T)) : 0;
        if (take != 0) std::memcpy(raw, data_ + pos_, take);
        pos_ += take;
        T value;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }

    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Exactly `count` elements on the heap, none more; count 0 is a zero-size
// allocation that must never be read.
template <typename T>
class Exact {
public:
    explicit Exact(std::size_t count, const T *init = nullptr)
        : count_(count), p_(static_cast<T *>(std::malloc(count * sizeof(T)))) {
        if (p_ == nullptr && count != 0) std::abort();
        if (init != nullptr && count != 0) std::memcpy(p_, init, count * sizeof(T));
    }
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
    ~Exact() { std::free(p_); }

    T *get() { return p_; }
    const T *get() const { return p_; }
    T &operator[](std::size_t i) { return p_[i]; }
    const T &operator[](std::size_t i) const { return p_[i]; }
    std::size_t size() const { return count_; }
    // Same bytes as `other`, NaN payloads included: inputs are never written.
    bool same_bytes(const Exact &other) const {
        return count_ == other.count_ && (count_ == 0 || std::memcmp(p_, other.p_, count_ * sizeof(T)) == 0);
    }

private:
    std::size_t count_;
    T *p_;
};

// What every output holds before a call: a signalling NaN with a payload
// that arithmetic never produces (it would quieten it), so an output the
// export did not write shows.
constexpr std::uint64_t kUnwrittenBits = 0x7ff4dead0000beefULL;

inline double unwritten() {
    double v;
    std::memcpy(&v, &kUnwrittenBits, sizeof v);
    return v;
}

inline std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Bitwise equal, with any NaN equal to any NaN (payloads carry no meaning).
inline bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

inline bool written(double v) { return bits(v) != kUnwrittenBits; }

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "\nproperty violated at %s:%d: %s\n", file, line, what);
    std::abort();
}

}  // namespace vf

// A broken property ends the run with a message; libFuzzer saves the input
// as crash-<sha1> for reproduction.
#define VF_CHECK(cond) ((cond) ? (void)0 : ::vf::fail(#cond, __FILE__, __LINE__))

#endif  // VARNHOLT_FUZZ_SUPPORT_HPP
