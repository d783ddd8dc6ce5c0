#include "mixture.hpp"

#include <cmath>

namespace vhf {
namespace {

constexpr double kSqrt2Pi = 2.5066282746310002;

double normal_pdf(double x, double mu, double s) {
    double z = (x - mu) / s;
    return std::exp(-0.5 * z * z) / (s * kSqrt2Pi);
}

// The normal distribution function and its complement, each from erfc so
// that neither tail loses its digits to 1 - F.
double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
double normal_sf(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

}  // namespace

double Mixture::density(double x) const {
    return p * normal_pdf(x, mu1, sigma1) + (1 - p) * normal_pdf(x, mu2, sigma2);
}

double Mixture::cdf(double x) const {
    return p * normal_cdf((x - mu1) / sigma1) + (1 - p) * normal_cdf((x - mu2) / sigma2);
}

double Mixture::sf(double x) const {
    return p * normal_sf((x - mu1) / sigma1) + (1 - p) * normal_sf((x - mu2) / sigma2);
}

}  // namespace vhf
