// libpd_threads RENDER_DIR WORK_DIR: the plug-in in a libpd built for several
// Pd instances (PDINSTANCE, PDTHREADS), linked in, its setup routine called
// once after libpd_init() in the main instance, with four instances made
// before it and four after. Each of the eight plays its scenario
// (instances.h: its own patch, controls, input and messages) for ten seconds
// of audio on a thread of its own, all at once, while a ninth thread keeps
// making a Pd instance, playing the start of a scenario in it and freeing
// it. Then, for each instance: its output equals, bit for bit, the render of
// the same scenario alone in a Pd with one instance (libpd_render, in
// RENDER_DIR), and so do its answers and console lines; its listings passed
// [route vslider]; its console holds its own error line and no other
// instance's. Prints PASS or FAIL for each check; exit status 0 when all
// passed.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "instances.h"

extern "C" void z_varmo_tilde_setup(void);

using namespace zvlibpd;

namespace {

const int kVoices = 8;
const int kChurnTicks = 40;      // what each short-lived instance plays
const int kChurnScenario = 3;
const int kStretch = 100;        // a voice plays this many ticks per instance made and freed meanwhile

struct Voice {
    t_pdinstance* pd = nullptr;
    Log log;
    std::vector<float> in, out;
    Open patch;
};

std::atomic<int> churned{0};      // instances made, played and freed so far
std::atomic<bool> churn_over{false};
std::atomic<int> playing{kVoices};

// Plays a voice on this thread; each stretch waits until the churning
// thread has made and freed one more instance, so that those come and go
// while every voice runs.
void run(Voice& v, int index) {
    libpd_set_instance(v.pd);
    for (int from = 0; from < kTicks; from += kStretch) {
        while (churned.load() < from / kStretch && !churn_over.load()) std::this_thread::yield();
        play(index, v.in, v.out, from, std::min(from + kStretch, kTicks));
    }
    playing.fetch_sub(1);
}

struct Churn {
    int cycles = 0;
    std::vector<std::string> faults;
};

void churn(Churn& c, const std::string& dir, const std::vector<float>& want, const Log& want_log) {
    const std::vector<float> in = input(kChurnScenario);
    const size_t frames = size_t(kChurnTicks) * kTickFrames;
    const std::vector<std::string> messages = before(want_log.messages, kChurnTicks);
    const std::vector<std::string> console = before(want_log.console, kChurnTicks);
    while (playing.load() > 0 || c.cycles < kTicks / kStretch + 1) {
        t_pdinstance* pd = libpd_new_instance();
        Log log;
        attach(&log);
        std::vector<float> out(in.size());
        Open o = open(kChurnScenario, dir);
        if (!o.patch) {
            c.faults.push_back("cycle " + std::to_string(c.cycles) + ": the patch did not open");
        } else {
            play(kChurnScenario, in, out, 0, kChurnTicks);
            if (std::memcmp(out.data(), want.data(), frames * sizeof(float)) != 0)
                c.faults.push_back("cycle " + std::to_string(c.cycles) + ": the output differs from the render");
            if (log.messages != messages || log.console != console)
                c.faults.push_back("cycle " + std::to_string(c.cycles) + ": answers " + joined(log.messages) +
                                   " console " + joined(log.console));
        }
        close(o);
        libpd_free_instance(pd);
        churned.store(++c.cycles);
    }
    churn_over.store(true);
}

size_t differing(const std::vector<float>& a, const std::vector<float>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

size_t count_with(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RENDER_DIR WORK_DIR\n", argv[0]);
        return 2;
    }
    const std::string renders = argv[1], dir = argv[2];
    const std::string churn_dir = dir + "/churn";

    std::vector<Voice> voices(kVoices);
    std::vector<std::vector<float>> want(kVoices);
    std::vector<Log> want_log(kVoices);
    for (int i = 0; i < kVoices; i++) {
        check(load(renders, i, want[size_t(i)], want_log[size_t(i)]), "the render of scenario " + std::to_string(i));
        voices[size_t(i)].in = input(i);
        voices[size_t(i)].out.assign(voices[size_t(i)].in.size(), 0.0f);
    }
    if (failures()) return 1;

    libpd_init();
    Log main_log;
    attach(&main_log);
    // Half the instances exist before the class, half are made after it.
    for (int i = 0; i < kVoices / 2; i++) voices[size_t(i)].pd = libpd_new_instance();
    libpd_set_instance(libpd_main_instance());
    z_varmo_tilde_setup();
    for (int i = kVoices / 2; i < kVoices; i++) voices[size_t(i)].pd = libpd_new_instance();
    check(libpd_num_instances() == kVoices + 1, "9 Pd instances", std::to_string(libpd_num_instances()));
    for (int i = 0; i < kVoices; i++) {
        Voice& v = voices[size_t(i)];
        libpd_set_instance(v.pd);
        attach(&v.log);
        v.patch = open(i, dir);
        check(v.patch.patch != nullptr, "instance " + std::to_string(i) + ": its patch opens");
    }
    if (failures()) return 1;

    const auto start = std::chrono::steady_clock::now();
    Churn c;
    std::thread churner(churn, std::ref(c), churn_dir, std::cref(want[kChurnScenario]),
                        std::cref(want_log[kChurnScenario]));
    std::vector<std::thread> threads;
    for (int i = 0; i < kVoices; i++) threads.emplace_back(run, std::ref(voices[size_t(i)]), i);
    for (std::thread& t : threads) t.join();
    churner.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d instances on %d threads, %.3f s of audio each (%zu samples), in %.2f s; "
                "%d instances made, played for %d samples and freed meanwhile\n",
                kVoices, kVoices, double(kTicks) * kTickFrames / kRate, voices[0].out.size(), seconds, c.cycles,
                kChurnTicks * kTickFrames);

    for (int i = 0; i < kVoices; i++) {
        const Voice& v = voices[size_t(i)];
        const std::string name = "instance " + std::to_string(i) + " (z_varmo~ " + scenarios()[size_t(i)].args + ")";
        check(differing(v.out, want[size_t(i)]) == 0, name + ": the output is its render's, bit for bit",
              std::to_string(differing(v.out, want[size_t(i)])) + " of " + std::to_string(v.out.size()) +
                  " samples differ");
        check(v.log.messages == want_log[size_t(i)].messages, name + ": the answers are its render's",
              joined(v.log.messages) + " against " + joined(want_log[size_t(i)].messages));
        check(v.log.console == want_log[size_t(i)].console, name + ": the console is its render's",
              joined(v.log.console) + " against " + joined(want_log[size_t(i)].console));
        // Two listings of two controls each, every one through [route vslider].
        check(count_with(v.log.messages, " zv-reply /") == 4 && count_with(v.log.messages, "zv-other vslider") == 0,
              name + ": [route vslider] takes its listings", joined(v.log.messages));
        const std::string label = std::string("z_varmo~ ") + scenarios()[size_t(i)].args;
        const std::string own = "error: [dorva] " + label.substr(0, label.find(' ', 9)) + ": bad control argument";
        check(count_with(v.log.console, "[dorva]") == 1 && count_with(v.log.console, own) == 1,
              name + ": its console holds its own error line alone", joined(v.log.console));
    }
    check(c.cycles >= kTicks / kStretch + 1, "instances made and freed while the others ran",
          std::to_string(c.cycles) + " cycles");
    check(c.faults.empty(), "each instance made meanwhile plays as its render", joined(c.faults));
    check(count_with(main_log.console, kBanner) == 1, "the banner once, in the instance where setup ran",
          joined(main_log.console));

    for (Voice& v : voices) {
        libpd_set_instance(v.pd);
        close(v.patch);
        libpd_free_instance(v.pd);
    }
    return failures() ? 1 : 0;
}
