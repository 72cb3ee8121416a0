// A small reader over a fuzzer's input bytes. Reads past the end give
// zeros, so every input is a valid program for the targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zvfuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ >= end_; }

    std::uint8_t byte() { return empty() ? 0 : *p_++; }

    std::uint16_t u16() {
        std::uint16_t v = byte();
        return static_cast<std::uint16_t>(v | (byte() << 8));
    }

    std::uint32_t u32() {
        std::uint32_t v = u16();
        return v | (std::uint32_t(u16()) << 16);
    }

    // Any float bit pattern: NaNs, infinities and subnormals included.
    float rawFloat() {
        std::uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // A float picked mostly from values that matter at edges, else raw bits.
    float interestingFloat() {
        static const float table[] = {
            0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.9f, -0.9f, 1.9f, 2.0f, 4.0f, 7.0f, 12.0f,
            120.0f, -120.0f, 500.0f, 1000.0f, 10000.0f, 20000.0f, 30000.0f, 15200.0f, 1e6f,
            -5.0f, 1e10f, 1e30f, -1e30f, 2147483648.0f, -2147483904.0f, 3.4028235e38f,
            1e-45f, 1.1754942e-38f, __builtin_inff(), -__builtin_inff(), __builtin_nanf(""),
        };
        std::uint8_t k = byte();
        if (k < 2 * sizeof table / sizeof table[0]) return table[k % (sizeof table / sizeof table[0])];
        return rawFloat();
    }

    // A length-prefixed byte string (may hold any byte, NUL excluded).
    std::string bytes(std::size_t max_len) {
        std::size_t n = byte() % (max_len + 1);
        std::string s;
        for (std::size_t i = 0; i < n && !empty(); ++i) {
            char c = static_cast<char>(byte());
            if (c != '\0') s.push_back(c);
        }
        return s;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Finite input samples of bounded magnitude: two taps of at most unit gain
// cannot overflow from them.
inline float boundedSample(float x) {
    if (!(x == x)) return 0.0f;
    if (x > 1e6f) return 1e6f;
    if (x < -1e6f) return -1e6f;
    return x;
}

inline bool isFinite(float x) { return x - x == 0.0f; }
inline bool isFinite(double x) { return x - x == 0.0; }

}  // namespace zvfuzz
