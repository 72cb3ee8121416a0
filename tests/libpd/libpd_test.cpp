// libpd_test: the plug-in embedded in an app through libpd.
//
//   libpd_test PATCH_DIR PLUGIN_DIR   z_varmo~ loads from PLUGIN_DIR, given to
//                                     libpd_add_to_search_path
//   libpd_test_static PATCH_DIR       the same program linked with the static
//                                     library (and libpd's), whose setup
//                                     routine it calls after libpd_init();
//                                     no search path
//
// Opens PATCH_DIR/embed.pd, where the object takes control messages from the
// receiver zv-ctl, sends its answers to zv-reply and shifts the app's audio
// input into its output, and checks: the listing and the answers (libpd's
// message hook), the console (its print hook), an octave up (a 441 Hz sine
// comes out at 882 Hz), the bypass (after the crossfade the output is the
// input bit for bit), subnormal input (zeros out once the delay line holds
// nothing else) and where the class came from. Prints PASS or FAIL for
// each check; exit status 0 when all passed.

#include <z_libpd.h>
#include <z_print_util.h>

#include <link.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "spectrum.h"

#ifdef ZV_LIBPD_STATIC
extern "C" void z_varmo_tilde_setup(void);
constexpr bool kStatic = true;
#else
constexpr bool kStatic = false;
#endif

namespace {

const int kRate = 44100;
const char* const kBanner = "[dorva] z_varmo~: 1 inputs, 1 outputs";
const char* const kBadArgument = "error: [dorva] z_varmo~: bad control argument: pitch";

std::vector<std::string> console;  // every line printed, from the start
std::vector<std::string> replies;  // what reached zv-reply since the last exchange
int failures = 0;

void on_line(const char* s) { console.emplace_back(s); }

void on_message(const char* recv, const char* msg, int argc, t_atom* argv) {
    if (std::strcmp(recv, "zv-reply") != 0) return;
    std::string line = msg;
    for (int i = 0; i < argc; i++) {
        char word[64];
        if (libpd_is_float(&argv[i]))
            std::snprintf(word, sizeof word, " %g", double(libpd_get_float(&argv[i])));
        else if (libpd_is_symbol(&argv[i]))
            std::snprintf(word, sizeof word, " %s", libpd_get_symbol(&argv[i]));
        else
            std::snprintf(word, sizeof word, " (pointer)");
        line += word;
    }
    replies.push_back(line);
}

void check(bool ok, const std::string& what, const std::string& detail = "") {
    if (ok) {
        std::printf("PASS %s\n", what.c_str());
    } else {
        std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        ++failures;
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : " | ") + l;
    return "[" + s + "]";
}

// Sends "SELECTOR ARG..." to zv-ctl; words that read as numbers go as floats.
void send(const std::string& message) {
    std::istringstream words(message);
    std::string selector, word;
    words >> selector;
    std::vector<std::string> args;
    while (words >> word) args.push_back(word);
    libpd_start_message(int(args.size()));
    for (const std::string& a : args) {
        char* end = nullptr;
        const float f = std::strtof(a.c_str(), &end);
        if (*end == '\0')
            libpd_add_float(f);
        else
            libpd_add_symbol(a.c_str());
    }
    libpd_finish_message("zv-ctl", selector.c_str());
}

// A control message, the answers it must bring and the console lines it must print.
struct Exchange {
    const char* message;
    std::vector<std::string> replies;
    std::vector<std::string> console;
};

void exchange(const Exchange& e) {
    replies.clear();
    const size_t printed = console.size();
    send(e.message);
    const std::vector<std::string> lines(console.begin() + long(printed), console.end());
    check(replies == e.replies && lines == e.console, std::string("message \"") + e.message + "\"",
          "answers " + joined(replies) + " console " + joined(lines));
}

void dsp(bool on) {
    libpd_start_message(1);
    libpd_add_float(on ? 1 : 0);
    libpd_finish_message("pd", "dsp");
}

// Runs the app's audio callback over the frames [from, to) of in, 16 blocks
// at a time, into out; both hold the given number of channels, interleaved.
void process(const std::vector<float>& in, std::vector<float>& out, size_t channels, size_t from, size_t to) {
    const size_t step = 16 * size_t(libpd_blocksize());
    for (size_t pos = from; pos < to; pos += step) libpd_process_float(16, &in[pos * channels], &out[pos * channels]);
}

bool near_hz(double hz, double want) { return std::fabs(hz - want) <= 0.005 * want; }

// The files loaded into the process whose name holds "z_varmo~".
std::vector<std::string> loaded_plugins() {
    std::vector<std::string> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "z_varmo~"))
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &found);
    return found;
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != (kStatic ? 2 : 3)) {
        std::fprintf(stderr, "usage: %s PATCH_DIR%s\n", argv[0], kStatic ? "" : " PLUGIN_DIR");
        return 2;
    }
    const std::string patch_dir = argv[1];

    libpd_init();
    libpd_set_printhook(libpd_print_concatenator);
    libpd_set_concatenated_printhook(on_line);
    libpd_set_messagehook(on_message);
#ifdef ZV_LIBPD_STATIC
    // Before any patch: the class exists from here on, as for Pd's own objects.
    z_varmo_tilde_setup();
#else
    libpd_add_to_search_path(argv[2]);
#endif
    std::printf("libpd: z_varmo~ %s\n", kStatic ? "linked in" : "loaded from the search path");

    libpd_init_audio(1, 1, kRate);
    libpd_bind("zv-reply");
    void* patch = libpd_openfile("embed.pd", patch_dir.c_str());
    check(patch != nullptr, "open embed.pd");
    if (!patch) return 1;

    const std::vector<std::string> loaded = loaded_plugins();
    if (kStatic) {
        check(loaded.empty(), "no plug-in file loaded", joined(loaded));
    } else {
        const std::string want = real_path(argv[2]);
        check(loaded.size() == 1 && real_path(loaded[0]).rfind(want + "/", 0) == 0,
              "the plug-in file loaded from " + want, joined(loaded));
    }

    const Exchange listing[] = {
        {"bang", {"vslider /z-varmo/chunk 1 1 1 10000 1", "vslider /z-varmo/pitch 0 0 -120 120 1"}, {}},
        {"chunk 2000", {}, {}},
        {"pitch 120", {}, {}},
        {"pitch", {"/z-varmo/pitch 120"}, {}},
        {"z-varmo/chunk", {"/z-varmo/chunk 2000"}, {}},
        {"pitch foo", {}, {kBadArgument}},
        {"active", {"active 1"}, {}},
    };
    for (const Exchange& e : listing) exchange(e);

    // A 441 Hz sine: with chunk 2000, twenty periods, every sweep of the taps
    // starts at the same phase and an octave up is a clean 882 Hz tone.
    const size_t shifted = 16384, bypassed = 8192, frames = shifted + bypassed;
    std::vector<float> in(frames), out(frames);
    for (size_t i = 0; i < frames; i++) in[i] = float(0.5 * std::sin(2 * M_PI * 441.0 * double(i) / kRate));

    dsp(true);
    process(in, out, 1, 0, shifted);
    const bool finite = std::all_of(out.begin(), out.begin() + long(shifted), [](float v) { return std::isfinite(v); });
    check(finite, "the shifted output is finite");
    // Past the first two sweeps of the taps.
    const std::vector<float> tail(out.begin() + 4000, out.begin() + long(shifted));
    const double hz = dft_peak(tail, kRate);
    check(near_hz(hz, 882.0), "an octave up: 441 Hz comes out at 882 Hz",
          "measured " + std::to_string(hz) + " Hz");

    // Bypassed from the next block on: a crossfade of a tenth of a second in
    // whole blocks (68 blocks of 64 at 44.1 kHz), after which the output is
    // the input, bit for bit.
    exchange({"active 0", {}, {}});
    process(in, out, 1, shifted, frames);
    const size_t fade = 4352;
    long last_diff = -1;
    for (size_t i = shifted; i < frames; i++)
        if (std::memcmp(&in[i], &out[i], sizeof(float)) != 0) last_diff = long(i - shifted);
    check(last_diff >= long(fade) - 64 && last_diff < long(fade), "bypass: the input bit for bit after the crossfade",
          "the last differing frame is " + std::to_string(last_diff) + " after the switch, the crossfade ends at " +
              std::to_string(fade));
    exchange({"active", {"active 0"}, {}});

    // Subnormal input while active: the delay line keeps it as zeros, so
    // once the fade back is over and a window has passed (every read then
    // finds the new input) the output is zeros, no subnormal among them.
    exchange({"active 1", {}, {}});
    std::vector<float> tiny(shifted), tiny_out(shifted);
    std::uint32_t seed = 28;
    for (size_t i = 0; i < shifted; i++) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t bits = ((seed >> 8) % 0x7FFFFFu + 1u) | (seed & 0x80000000u);  // exponent 0
        std::memcpy(&tiny[i], &bits, sizeof bits);
    }
    process(tiny, tiny_out, 1, 0, shifted);
    long subnormal = 0, other = 0;
    for (size_t i = fade + 2048; i < shifted; i++) {
        if (std::fpclassify(tiny_out[i]) == FP_SUBNORMAL) ++subnormal;
        else if (tiny_out[i] != 0.0f) ++other;
    }
    check(subnormal == 0 && other == 0, "subnormal input: zeros out once the fade and a window are over",
          std::to_string(subnormal) + " subnormal and " + std::to_string(other) + " other non-zero samples");

    libpd_closefile(patch);

    // Two channels as one signal into a fresh object under the same
    // messages: the first comes out as the single-channel output above, bit
    // for bit, and the second, 220.5 Hz (ten periods of the window), an
    // octave up too.
    dsp(false);
    libpd_init_audio(2, 2, kRate);
    void* two = libpd_openfile("embed-2ch.pd", patch_dir.c_str());
    check(two != nullptr, "open embed-2ch.pd");
    if (two) {
        send("chunk 2000");
        send("pitch 120");
        std::vector<float> in2(2 * shifted), out2(2 * shifted);
        for (size_t i = 0; i < shifted; i++) {
            in2[2 * i] = in[i];
            in2[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 220.5 * double(i) / kRate));
        }
        dsp(true);
        process(in2, out2, 2, 0, shifted);
        long differing = 0;
        std::vector<float> second(shifted - 4000);
        for (size_t i = 0; i < shifted; i++) {
            if (std::memcmp(&out2[2 * i], &out[i], sizeof(float)) != 0) ++differing;
            if (i >= 4000) second[i - 4000] = out2[2 * i + 1];
        }
        check(differing == 0, "2 channels: the first as one channel, bit for bit",
              std::to_string(differing) + " frames differ");
        const double hz2 = dft_peak(second, kRate);
        check(near_hz(hz2, 441.0), "2 channels: the second, 220.5 Hz, comes out at 441 Hz",
              "measured " + std::to_string(hz2) + " Hz");
        libpd_closefile(two);
    }

    const long banners = std::count(console.begin(), console.end(), kBanner);
    check(banners == 1, "the banner once", "found " + std::to_string(banners) + " times");
    const bool created = std::none_of(console.begin(), console.end(), [](const std::string& l) {
        return l.find("couldn't create") != std::string::npos;
    });
    check(created, "the object created");
    std::vector<std::string> errors;
    std::copy_if(console.begin(), console.end(), std::back_inserter(errors),
                 [](const std::string& l) { return l.rfind("error", 0) == 0; });
    check(errors == std::vector<std::string>{kBadArgument}, "no error line but the bad argument's", joined(errors));

    if (failures) {
        std::printf("console:\n");
        for (const std::string& l : console) std::printf("    | %s\n", l.c_str());
    }
    return failures ? 1 : 0;
}
