// libpd_render DIR: the references of the multi-instance test. Renders every
// scenario (instances.h) alone in a Pd with one instance (libpd 0.16.1
// linked statically, the ordinary plug-in's static library linked in), one
// after the other: writes its patch into DIR, opens it, plays it for its ten
// seconds of audio, closes it, and writes its output samples and its log
// (console lines and answers) into DIR.

#include <cstdio>

#include "instances.h"

extern "C" void z_varmo_tilde_setup(void);

using namespace zvlibpd;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    libpd_init();
    Log setup;
    attach(&setup);
    z_varmo_tilde_setup();
    int failures = 0;
    for (int i = 0; i < int(scenarios().size()); i++) {
        Log log;
        attach(&log);
        const std::vector<float> in = input(i);
        std::vector<float> out(in.size());
        Open o = open(i, dir);
        if (!o.patch) {
            std::printf("FAIL scenario %d: its patch did not open\n", i);
            ++failures;
            continue;
        }
        play(i, in, out, 0, kTicks);
        close(o);
        if (!save(dir, i, out, log)) {
            std::printf("FAIL scenario %d: could not write into %s\n", i, dir.c_str());
            ++failures;
            continue;
        }
        std::printf("rendered scenario %d (z_varmo~ %s): %zu samples, %zu answers, %zu console lines\n", i,
                    scenarios()[size_t(i)].args, out.size(), log.messages.size(), log.console.size());
    }
    return failures ? 1 : 0;
}
