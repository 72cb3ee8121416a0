// A block of noise in [-1, 1) (the same in every benchmark and every run),
// an output block of its length, and the pointer arrays that compute() takes.
#pragma once

#include <random>
#include <vector>

struct NoiseBlock {
    std::vector<float> in, out;
    float* ins[1];
    float* outs[1];

    explicit NoiseBlock(int length) : in(std::size_t(length)), out(std::size_t(length)) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (float& x : in) x = noise(rng);
        ins[0] = in.data();
        outs[0] = out.data();
    }
};
