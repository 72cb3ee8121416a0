// wavtool: looks into the WAV files that test patches record.
//
//   wavtool info FILE [RANGE]         frames, rate, peak, rms, NaN/inf/subnormal counts, and
//                                     "over": the samples beyond full scale (|x| > 1)
//   wavtool freq FILE [RANGE]         dominant frequency in Hz: DFT peak and zero crossings
//   wavtool expect-freq FILE HZ TOL [RANGE]
//                                     fails unless the DFT peak is within TOL (a
//                                     fraction, e.g. 0.01) of HZ
//   wavtool cmp A B [RANGE]           fails unless A and B are bit for bit equal;
//                                     prints the differing count, the first and last
//                                     differing frame and the largest difference
//   wavtool lastdiff A B              the last frame where A and B differ (-1: none)
//   wavtool level FILE HZ [RANGE]     the amplitude of the sine at HZ in the range (Hann-
//                                     windowed DFT evaluated at HZ itself, so a full-scale
//                                     sine measures 1 whether or not it falls on a bin)
//   wavtool step FILE [RANGE]         the largest difference between neighbouring samples
//                                     in the range, and the frame where it ends
//   wavtool finite FILE [RANGE]       fails if a sample is NaN or infinite
//
// RANGE is --from N and/or --to N (frames, end exclusive). Only the first
// channel is read. Reads 32-bit float and 16/24/32-bit integer PCM, plain
// or extensible. Exit status: 0 success, 1 check failed, 2 usage or file error.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "spectrum.h"

namespace {

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // first channel
};

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "wavtool: %s\n", why.c_str());
    std::exit(2);
}

Wav load(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) fail(std::string("cannot open ") + path);
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
        fail(std::string(path) + ": not a RIFF WAVE file");

    Wav w;
    int format = 0, bits = 0;
    bool have_fmt = false;
    for (size_t pos = 12; pos + 8 <= bytes.size();) {
        const unsigned char* chunk = bytes.data() + pos;
        uint32_t size = le32(chunk + 4);
        size_t body = pos + 8;
        if (body + size > bytes.size()) size = uint32_t(bytes.size() - body);  // a writer that never fixed the size
        if (!std::memcmp(chunk, "fmt ", 4) && size >= 16) {
            format = le16(chunk + 8);
            w.channels = le16(chunk + 10);
            w.rate = int(le32(chunk + 12));
            bits = le16(chunk + 22);
            if (format == 0xFFFE && size >= 40) format = le16(chunk + 32);  // extensible: the subformat's tag
            have_fmt = true;
        } else if (!std::memcmp(chunk, "data", 4)) {
            if (!have_fmt || w.channels < 1) fail(std::string(path) + ": data before fmt");
            int width = bits / 8;
            size_t frames = size / (size_t(width) * w.channels);
            for (size_t i = 0; i < frames; i++) {
                const unsigned char* s = bytes.data() + body + i * width * w.channels;
                float v;
                if (format == 3 && bits == 32) {
                    uint32_t u = le32(s);
                    std::memcpy(&v, &u, 4);
                } else if (format == 1 && bits == 16) {
                    v = int16_t(le16(s)) / 32768.0f;
                } else if (format == 1 && bits == 24) {
                    int32_t u = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24);
                    v = float(u / 2147483648.0);
                } else if (format == 1 && bits == 32) {
                    v = float(int32_t(le32(s)) / 2147483648.0);
                } else {
                    fail(std::string(path) + ": unsupported sample format");
                }
                w.samples.push_back(v);
            }
            return w;
        }
        pos = body + size + (size & 1);
    }
    fail(std::string(path) + ": no data chunk");
}

struct Range {
    size_t from = 0, to = SIZE_MAX;
};

Range range(int argc, char** argv, int first) {
    Range r;
    for (int i = first; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--from"))
            r.from = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--to"))
            r.to = std::strtoull(argv[i + 1], nullptr, 10);
        else
            fail(std::string("unknown option ") + argv[i]);
    }
    return r;
}

std::vector<float> slice(const std::vector<float>& v, Range r) {
    size_t to = std::min(r.to, v.size());
    size_t from = std::min(r.from, to);
    return std::vector<float>(v.begin() + from, v.begin() + to);
}

// The amplitude of a sine at hz: the Hann-windowed DFT of x evaluated at hz
// itself, scaled by the window's sum so that a sine of amplitude a gives a
// (to within the leakage of other components through the window's sidelobes).
double amplitude_at(const std::vector<float>& x, int rate, double hz) {
    size_t n = x.size();
    if (n < 16) fail("too few frames for a level");
    const double w = 2 * M_PI * hz / rate;
    double re = 0, im = 0, sum = 0;
    for (size_t i = 0; i < n; i++) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        re += hann * x[i] * std::cos(w * double(i));
        im -= hann * x[i] * std::sin(w * double(i));
        sum += hann;
    }
    return 2 * std::hypot(re, im) / sum;
}

// Upward zero crossings per second, between the first and the last one.
double zero_crossings(const std::vector<float>& x, int rate) {
    long first = -1, last = -1, count = 0;
    for (size_t i = 1; i < x.size(); i++) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (first < 0) first = long(i);
            last = long(i);
            ++count;
        }
    }
    if (count < 2) return 0;
    return double(count - 1) * rate / double(last - first);
}

int usage() {
    std::fprintf(stderr,
                 "usage: wavtool info FILE | freq FILE [RANGE] | expect-freq FILE HZ TOL [RANGE]\n"
                 "       | cmp A B [RANGE] | lastdiff A B | finite FILE [RANGE]\n"
                 "       | level FILE HZ [RANGE] | step FILE [RANGE]\n"
                 "RANGE: --from N --to N (frames)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string cmd = argv[1];

    if (cmd == "info") {
        Wav w = load(argv[2]);
        std::vector<float> x = slice(w.samples, range(argc, argv, 3));
        long nan = 0, inf = 0, subnormal = 0, over = 0;
        float peak = 0;
        double squares = 0;
        for (float v : x) {
            if (std::isnan(v)) ++nan;
            else if (std::isinf(v)) ++inf;
            else {
                if (std::fpclassify(v) == FP_SUBNORMAL) ++subnormal;
                if (std::fabs(v) > 1) ++over;
                peak = std::max(peak, std::fabs(v));
                squares += double(v) * v;
            }
        }
        const double rms = x.empty() ? 0.0 : std::sqrt(squares / double(x.size()));
        std::printf("frames %zu rate %d channels %d peak %.9g rms %.9g nan %ld inf %ld subnormal %ld over %ld\n",
                    x.size(), w.rate, w.channels, peak, rms, nan, inf, subnormal, over);
        return 0;
    }
    if (cmd == "level") {
        if (argc < 4) return usage();
        Wav w = load(argv[2]);
        std::vector<float> x = slice(w.samples, range(argc, argv, 4));
        std::printf("%.6f\n", amplitude_at(x, w.rate, std::atof(argv[3])));
        return 0;
    }
    if (cmd == "step") {
        Wav w = load(argv[2]);
        Range r = range(argc, argv, 3);
        std::vector<float> x = slice(w.samples, r);
        double largest = 0;
        size_t where = 0;
        for (size_t i = 1; i < x.size(); i++) {
            double d = std::fabs(double(x[i]) - double(x[i - 1]));
            if (d > largest) largest = d, where = i;
        }
        std::printf("%.6f at %zu\n", largest, std::min(r.from, w.samples.size()) + where);
        return 0;
    }
    if (cmd == "freq" || cmd == "expect-freq") {
        bool expect = cmd == "expect-freq";
        if (expect && argc < 5) return usage();
        Wav w = load(argv[2]);
        std::vector<float> x = slice(w.samples, range(argc, argv, expect ? 5 : 3));
        if (x.size() < 16) fail("too few frames for a frequency");
        double hz = dft_peak(x, w.rate), zc = zero_crossings(x, w.rate);
        std::printf("dft %.3f zero-crossings %.3f\n", hz, zc);
        if (!expect) return 0;
        double want = std::atof(argv[3]), tol = std::atof(argv[4]);
        if (std::fabs(hz - want) <= tol * want) return 0;
        std::printf("expected %.3f Hz within %.2f%%\n", want, tol * 100);
        return 1;
    }
    if (cmd == "cmp" || cmd == "lastdiff") {
        if (argc < 4) return usage();
        Wav a = load(argv[2]), b = load(argv[3]);
        Range r = range(argc, argv, 4);
        if (cmd == "cmp" && r.to == SIZE_MAX && a.samples.size() != b.samples.size()) {
            std::printf("lengths differ: %zu and %zu\n", a.samples.size(), b.samples.size());
            return 1;
        }
        size_t end = std::min({r.to, a.samples.size(), b.samples.size()});
        long differing = 0, first = -1, last = -1;
        double largest = 0;
        for (size_t i = r.from; i < end; i++) {
            if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(float)) == 0) continue;
            ++differing;
            if (first < 0) first = long(i);
            last = long(i);
            double d = std::fabs(double(a.samples[i]) - double(b.samples[i]));
            if (!(d <= largest)) largest = d;
        }
        if (cmd == "lastdiff") {
            std::printf("%ld\n", last);
            return 0;
        }
        std::printf("frames %zu differing %ld first %ld last %ld max-abs-diff %.9g\n", end > r.from ? end - r.from : 0,
                    differing, first, last, largest);
        return differing == 0 ? 0 : 1;
    }
    if (cmd == "finite") {
        Wav w = load(argv[2]);
        std::vector<float> x = slice(w.samples, range(argc, argv, 3));
        for (size_t i = 0; i < x.size(); i++)
            if (!std::isfinite(x[i])) {
                std::printf("frame %zu is not finite\n", i);
                return 1;
            }
        return 0;
    }
    return usage();
}
