// libpd_module PLUGIN_DIR WORK_DIR: the plug-in file built for several Pd
// instances, loaded by Pd's loader into a libpd built for several. Instance
// A, with PLUGIN_DIR on its search path, opens a patch: the loader loads the
// file and runs the setup routine there. Instance B, made after that, and
// the main instance, made before, find the class without loading anything.
// Then A is freed, and its symbols with it: B's and the main instance's
// listings must still pass [route vslider], and B must shift a 441 Hz sine
// to 882 Hz. Prints PASS or FAIL for each check; exit status 0 when all
// passed.

#include <algorithm>

#include "instances.h"
#include "spectrum.h"

using namespace zvlibpd;

namespace {

// Opens [z_varmo~ NAME]'s patch in the current instance.
Open open_named(const std::string& name, const std::string& dir) {
    return open_patch("module-" + name + ".pd", name, dir);
}

bool has(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A listing of the instance's object, which must come through [route vslider].
void listing(Log& log, const std::string& name, const std::string& who) {
    log.messages.clear();
    send("zv-ctl", "bang");
    const std::vector<std::string> want = {"0 zv-reply /" + name + "/z-varmo/chunk 1 1 1 10000 1",
                                           "0 zv-reply /" + name + "/z-varmo/pitch 0 0 -120 120 1"};
    check(log.messages == want, who + ": its listing passes [route vslider]", joined(log.messages));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PLUGIN_DIR WORK_DIR\n", argv[0]);
        return 2;
    }
    const std::string plugins = argv[1], dir = argv[2];
    libpd_init();
    Log main_log, a_log, b_log;
    attach(&main_log);

    t_pdinstance* a = libpd_new_instance();
    attach(&a_log);
    libpd_add_to_search_path(plugins.c_str());
    Open in_a = open_named("a", dir);
    check(in_a.patch && !has(a_log.console, "couldn't create"), "instance A loads the file and makes the object",
          joined(a_log.console));
    check(has(a_log.console, kBanner), "the banner in instance A, where the setup routine ran", joined(a_log.console));

    t_pdinstance* b = libpd_new_instance();
    attach(&b_log);
    Open in_b = open_named("b", dir);
    check(in_b.patch && !has(b_log.console, "couldn't create"), "instance B makes the object without a search path",
          joined(b_log.console));

    libpd_set_instance(a);
    close(in_a);
    libpd_free_instance(a);

    libpd_set_instance(b);
    listing(b_log, "b", "instance B, after A is freed");
    send("zv-ctl", "chunk 2000");
    send("zv-ctl", "pitch 120");
    const size_t frames = 16384;
    std::vector<float> in(frames), out(frames);
    for (size_t i = 0; i < frames; i++) in[i] = float(0.5 * std::sin(2 * M_PI * 441.0 * double(i) / kRate));
    for (size_t at = 0; at < frames; at += kTickFrames) libpd_process_float(kTickBlocks, &in[at], &out[at]);
    const double hz = dft_peak(std::vector<float>(out.begin() + 4000, out.end()), kRate);
    check(std::fabs(hz - 882.0) <= 0.005 * 882.0, "instance B: 441 Hz comes out at 882 Hz",
          "measured " + std::to_string(hz) + " Hz");
    close(in_b);

    libpd_set_instance(libpd_main_instance());
    Open in_main = open_named("m", dir);
    check(in_main.patch && !has(main_log.console, "couldn't create"),
          "the main instance, made before the file was loaded, makes the object", joined(main_log.console));
    listing(main_log, "m", "the main instance");
    close(in_main);
    check(!has(b_log.console, kBanner) && !has(main_log.console, kBanner), "the banner nowhere else",
          joined(b_log.console) + " " + joined(main_log.console));
    libpd_free_instance(b);
    return failures() ? 1 : 0;
}
