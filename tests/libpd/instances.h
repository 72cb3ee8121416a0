// What the libpd test programs that run the plug-in in Pd instances of their
// own share: a log per Pd instance fed by libpd's hooks (its console and the
// messages that reach its receivers), messages sent from text, the patches,
// and the scenarios: eight patches, each with its own controls and its own
// input, played for ten seconds of audio, the same way whether alone in a
// Pd with one instance or beside the others in a Pd with several.
#pragma once

#include <z_libpd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zvlibpd {

const int kRate = 44100;
const int kTickBlocks = 16;            // blocks of 64 frames in each call of the audio callback
const int kTickFrames = kTickBlocks * 64;
const int kTicks = 431;                // 441344 frames: 10.008 s
const char* const kBanner = "[dorva] z_varmo~: 1 inputs, 1 outputs";

// Prints PASS or FAIL for a check; counts the failures (one thread only).
inline int& failures() {
    static int count = 0;
    return count;
}
inline void check(bool ok, const std::string& what, const std::string& detail = "") {
    if (ok) {
        std::printf("PASS %s\n", what.c_str());
    } else {
        std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        ++failures();
    }
    std::fflush(stdout);
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : " | ") + l;
    return "[" + s + "]";
}

// One Pd instance's console lines and received messages, each after the
// tick at which it came ("TICK TEXT"); the instance's data in libpd.
struct Log {
    int tick = 0;
    std::string partial;  // a console line still without its newline
    std::vector<std::string> console;
    std::vector<std::string> messages;  // "RECEIVER SELECTOR ARG..."
};

inline Log* current_log() { return static_cast<Log*>(libpd_get_instancedata()); }

inline void on_print(const char* s) {
    Log* log = current_log();
    if (!log) return;
    log->partial += s;
    for (size_t end; (end = log->partial.find('\n')) != std::string::npos; log->partial.erase(0, end + 1))
        log->console.push_back(std::to_string(log->tick) + " " + log->partial.substr(0, end));
}

inline void on_message(const char* recv, const char* msg, int argc, t_atom* argv) {
    Log* log = current_log();
    if (!log) return;
    std::string line = std::to_string(log->tick) + " " + recv + " " + msg;
    for (int i = 0; i < argc; i++) {
        char word[64];
        if (libpd_is_float(&argv[i]))
            std::snprintf(word, sizeof word, " %.9g", double(libpd_get_float(&argv[i])));
        else if (libpd_is_symbol(&argv[i]))
            std::snprintf(word, sizeof word, " %s", libpd_get_symbol(&argv[i]));
        else
            std::snprintf(word, sizeof word, " (pointer)");
        line += word;
    }
    log->messages.push_back(line);
}

// Gives the current Pd instance its log and libpd's hooks into it. Each Pd
// instance has hooks of its own, so a line printed in one never reaches the
// log of another.
inline void attach(Log* log) {
    libpd_set_instancedata(log, nullptr);
    libpd_set_printhook(on_print);
    libpd_set_messagehook(on_message);
}

// Sends "SELECTOR ARG..." to RECV in the current Pd instance; words that read
// as numbers go as floats. Through libpd_message, which keeps no buffer of
// its own between calls.
inline void send(const char* recv, const std::string& message) {
    std::istringstream in(message);
    std::string selector, word;
    in >> selector;
    std::vector<std::string> words;
    while (in >> word) words.push_back(word);
    std::vector<t_atom> atoms(words.size());
    for (size_t i = 0; i < words.size(); i++) {
        char* end = nullptr;
        const float f = std::strtof(words[i].c_str(), &end);
        if (*end == '\0')
            libpd_set_float(&atoms[i], f);
        else
            libpd_set_symbol(&atoms[i], words[i].c_str());
    }
    libpd_message(recv, selector.c_str(), int(atoms.size()), atoms.data());
}

inline void dsp(bool on) { send("pd", on ? "dsp 1" : "dsp 0"); }

// A patch: [r zv-ctl] into [z_varmo~ ARGS], the app's input into its signal
// inlet and its signal outlet into the app's output; its listings through
// [route vslider] to [s zv-reply], every other answer (and a listing that
// route does not recognise) to [s zv-other].
inline std::string patch_text(const std::string& args) {
    return "#N canvas 0 0 500 300 12;\n"
           "#X obj 20 20 r zv-ctl;\n"
           "#X obj 220 20 adc~ 1;\n"
           "#X obj 20 70 z_varmo~ " + args + ";\n"
           "#X obj 20 120 route vslider;\n"
           "#X obj 20 170 s zv-reply;\n"
           "#X obj 150 170 s zv-other;\n"
           "#X obj 220 120 dac~ 1;\n"
           "#X connect 0 0 2 0;\n"
           "#X connect 1 0 2 1;\n"
           "#X connect 2 0 3 0;\n"
           "#X connect 2 1 6 0;\n"
           "#X connect 3 0 4 0;\n"
           "#X connect 3 1 5 0;\n";
}

// Writes TEXT into the file PATH, making its folder when it is missing.
inline bool write_file(const std::string& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f);
}

struct Event {
    int tick;  // before this tick's audio
    const char* message;
    const char* receiver = "zv-ctl";
};

struct Scenario {
    const char* args;  // the object's creation arguments
    std::vector<Event> events;
    double hz;         // of the sine in the input
};

// Three restart Pd's DSP on the way (each object's DSP start runs again, in
// its own instance while the others play). Every scenario also lists its
// controls at the start and at tick 300, asks for a value at 200 and gives a
// bad argument at 100, which prints one error line (with the instance's name)
// into its instance's console.
inline const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"v0", {{0, "pitch -120"}, {0, "chunk 100"}}, 110.0},
        {"v1", {{0, "pitch -60"}, {0, "chunk 441"}, {150, "dsp 0", "pd"}, {150, "dsp 1", "pd"}}, 220.0},
        {"v2", {{0, "pitch 0"}, {0, "chunk 1000"}}, 330.0},
        {"v3", {{0, "pitch 70"}, {0, "chunk 2000"}, {150, "dsp 0", "pd"}, {150, "dsp 1", "pd"}}, 441.0},
        {"v4 44100", {{0, "pitch 120"}, {0, "chunk 5000"}}, 550.0},
        {"v5", {{0, "pitch 70"}, {0, "chunk 3000"}, {0, "active 0"}, {150, "dsp 0", "pd"}, {150, "dsp 1", "pd"}},
         660.0},
        {"v6", {{0, "pitch -35"}, {0, "chunk 2500"}, {130, "pitch 120"}, {260, "chunk 150"}}, 770.0},
        {"v7", {{0, "pitch 120"}, {0, "chunk 4000"}, {86, "active 0"}, {215, "active 1"}}, 880.0},
    };
    return all;
}

inline std::vector<Event> events_of(const Scenario& s) {
    std::vector<Event> events = s.events;
    events.push_back({0, "bang"});
    events.push_back({100, "pitch foo"});
    events.push_back({200, "pitch"});
    events.push_back({300, "bang"});
    events.push_back({kTicks - 1, "active"});
    return events;
}

// The app's input for scenario `index`: a sine and a little noise, the same
// floats in every program.
inline std::vector<float> input(int index) {
    const Scenario& s = scenarios()[size_t(index)];
    std::vector<float> in(size_t(kTicks) * kTickFrames);
    std::uint32_t noise = 2463534242u + std::uint32_t(index);
    for (size_t i = 0; i < in.size(); i++) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double n = double(noise) / 4294967296.0 - 0.5;
        in[i] = float(0.4 * std::sin(2 * M_PI * s.hz * double(i) / kRate) + 0.1 * n);
    }
    return in;
}

// Plays ticks [from, to) of scenario `index` in the current Pd instance,
// whose patch is open with DSP on: each tick's messages, then its audio.
inline void play(int index, const std::vector<float>& in, std::vector<float>& out, int from, int to) {
    const std::vector<Event> events = events_of(scenarios()[size_t(index)]);
    Log* log = current_log();
    for (int t = from; t < to; t++) {
        if (log) log->tick = t;
        for (const Event& e : events)
            if (e.tick == t) send(e.receiver, e.message);
        const size_t at = size_t(t) * kTickFrames;
        libpd_process_float(kTickBlocks, &in[at], &out[at]);
    }
}

// A patch open in a Pd instance, with its two receivers.
struct Open {
    void* patch = nullptr;
    void* reply = nullptr;
    void* other = nullptr;
};

// Writes the patch of [z_varmo~ ARGS] into DIR/FILE and opens it in the
// current Pd instance, with audio (one channel in and out) and DSP on, and
// binds its receivers. `patch` is null when the patch did not open.
inline Open open_patch(const std::string& file, const std::string& args, const std::string& dir) {
    Open o;
    if (!write_file(dir + "/" + file, patch_text(args))) return o;
    libpd_init_audio(1, 1, kRate);
    o.reply = libpd_bind("zv-reply");
    o.other = libpd_bind("zv-other");
    o.patch = libpd_openfile(file.c_str(), dir.c_str());
    if (o.patch) dsp(true);
    return o;
}

// Scenario `index`'s patch, opened so.
inline Open open(int index, const std::string& dir) {
    return open_patch("voice-" + std::to_string(index) + ".pd", scenarios()[size_t(index)].args, dir);
}

// Turns DSP off, closes the patch and unbinds its receivers.
inline void close(Open& o) {
    dsp(false);
    if (o.patch) libpd_closefile(o.patch);
    if (o.reply) libpd_unbind(o.reply);
    if (o.other) libpd_unbind(o.other);
    o = Open();
}

// A reference render: the output samples, and the log's lines.
inline std::string samples_file(const std::string& dir, int index) {
    return dir + "/render-" + std::to_string(index) + ".f32";
}
inline std::string log_file(const std::string& dir, int index) {
    return dir + "/render-" + std::to_string(index) + ".log";
}

inline bool save(const std::string& dir, int index, const std::vector<float>& out, const Log& log) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    std::ofstream f(samples_file(dir, index), std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size() * sizeof(float)));
    std::string text;
    for (const std::string& l : log.console) text += "console " + l + "\n";
    for (const std::string& m : log.messages) text += "message " + m + "\n";
    return bool(f) && write_file(log_file(dir, index), text);
}

inline bool load(const std::string& dir, int index, std::vector<float>& out, Log& log) {
    std::ifstream f(samples_file(dir, index), std::ios::binary);
    out.assign(size_t(kTicks) * kTickFrames, 0.0f);
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(float)));
    if (!f || f.peek() != EOF) return false;
    std::ifstream t(log_file(dir, index));
    std::string line;
    while (std::getline(t, line)) {
        if (line.rfind("console ", 0) == 0) log.console.push_back(line.substr(8));
        if (line.rfind("message ", 0) == 0) log.messages.push_back(line.substr(8));
    }
    return true;
}

// The lines of `lines` from before tick `end`.
inline std::vector<std::string> before(const std::vector<std::string>& lines, int end) {
    std::vector<std::string> kept;
    for (const std::string& l : lines)
        if (std::atoi(l.c_str()) < end) kept.push_back(l);
    return kept;
}

}  // namespace zvlibpd
