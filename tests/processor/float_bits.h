// A float and the 32 bits that encode it, both ways.
#pragma once

#include <cstdint>
#include <cstring>

inline float fromBits(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

inline std::uint32_t toBits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
