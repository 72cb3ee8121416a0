// libpd_refused PATCH_DIR PLUGIN_DIR SYMBOL: a plug-in file built for the
// other kind of libpd, on this libpd's search path. Opening
// PATCH_DIR/embed.pd, Pd's loader must fail on the file with the dynamic
// loader's "undefined symbol: SYMBOL..." (the plug-in file built the
// ordinary way refers to Pd's global symbols, s_signal and s_bang, which a
// Pd with several instances keeps per instance; the one built for several
// refers to pd_this, which a Pd with one instance does not have), and Pd
// must then say that it couldn't create the box: no setup routine runs, no
// banner is printed, and the patch opens with the box broken, so that a
// message to it gets no answer. Prints what Pd printed and PASS or FAIL for
// each check; exit status 0 when all passed.

#include <algorithm>

#include "instances.h"

using namespace zvlibpd;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATCH_DIR PLUGIN_DIR SYMBOL\n", argv[0]);
        return 2;
    }
    const std::string patches = argv[1], plugins = argv[2], symbol = argv[3];
    libpd_init();
    Log log;
    attach(&log);
    libpd_add_to_search_path(plugins.c_str());
    libpd_init_audio(1, 1, kRate);
    void* reply = libpd_bind("zv-reply");
    void* patch = libpd_openfile("embed.pd", patches.c_str());
    for (const std::string& l : log.console) std::printf("    | %s\n", l.c_str());
    const auto with = [&](const std::string& a, const std::string& b) {
        return std::find_if(log.console.begin(), log.console.end(), [&](const std::string& l) {
            return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
        });
    };
    // Pd names the file and the dynamic loader's complaint, then prints the
    // box's text and that it couldn't create it, on the next line.
    const auto refused = with("z_varmo~", "undefined symbol: " + symbol);
    const auto broken = with("couldn't create", "");
    check(refused != log.console.end(), "the loader refuses the file: undefined symbol " + symbol + "...");
    check(broken != log.console.end() && broken - 1 > refused && (broken - 1)->find("z_varmo~") != std::string::npos,
          "then the box z_varmo~: couldn't create");
    check(std::none_of(log.console.begin(), log.console.end(),
                       [](const std::string& l) { return l.find(kBanner) != std::string::npos; }),
          "no setup routine ran (no banner)");
    check(patch != nullptr, "the patch opens, with the box broken");
    send("zv-ctl", "bang");
    check(log.messages.empty(), "a listing asked of the broken box gets no answer", joined(log.messages));
    if (patch) libpd_closefile(patch);
    libpd_unbind(reply);
    return failures() ? 1 : 0;
}
