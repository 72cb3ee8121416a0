// The dominant frequency of a recording, for the tests that measure a shift.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

// In-place radix-2 FFT; the size is a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
    size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> step = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; k++, w *= step) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The frequency of the strongest DFT bin (DC removed, Hann window, zero
// padded to a power of two), refined by a parabola through the log
// magnitudes of the peak and its neighbours. x holds 16 frames or more.
inline double dft_peak(const std::vector<float>& x, int rate) {
    size_t n = x.size();
    double mean = 0;
    for (float v : x) mean += v;
    mean /= n;
    size_t size = 1;
    while (size < n) size <<= 1;
    std::vector<std::complex<double>> a(size);
    for (size_t i = 0; i < n; i++) a[i] = (x[i] - mean) * (0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1)));
    fft(a);
    size_t bins = size / 2;
    std::vector<double> mag(bins + 1);
    for (size_t k = 0; k <= bins; k++) mag[k] = std::abs(a[k]);
    size_t peak = 1;
    for (size_t k = 2; k < bins; k++)
        if (mag[k] > mag[peak]) peak = k;
    double offset = 0;
    if (mag[peak - 1] > 0 && mag[peak + 1] > 0) {
        double l = std::log(mag[peak - 1]), m = std::log(mag[peak]), r = std::log(mag[peak + 1]);
        double d = l - 2 * m + r;
        if (d != 0) offset = 0.5 * (l - r) / d;
    }
    return (peak + offset) * rate / double(size);
}
