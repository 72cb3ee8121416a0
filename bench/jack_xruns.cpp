// Watches a JACK server for SECONDS and prints what it saw:
//   xruns N cycles N client CLIENT present|gone
// xruns: the server's dropouts (a client that did not finish its cycle in
// time); cycles: the periods this watcher ran; the last field: whether a
// client named CLIENT still has ports at the end (JACK drops a client that
// keeps failing its deadline).
//
//   jack_xruns SECONDS CLIENT      (the server from JACK_DEFAULT_SERVER)
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<long> xruns{0}, cycles{0};

int onXrun(void*) {
    ++xruns;
    return 0;
}

int onProcess(jack_nframes_t, void*) {
    ++cycles;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SECONDS CLIENT\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    jack_status_t status;
    jack_client_t* client = jack_client_open("zv-xruns", JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "jack_xruns: no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    jack_set_xrun_callback(client, onXrun, nullptr);
    jack_set_process_callback(client, onProcess, nullptr);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_xruns: cannot activate\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long seen = xruns, ran = cycles;
    const std::string pattern = "^" + std::string(argv[2]) + ":";
    const char** ports = jack_get_ports(client, pattern.c_str(), nullptr, 0);
    const bool present = ports && ports[0];
    if (ports) jack_free(ports);
    jack_deactivate(client);
    jack_client_close(client);
    std::printf("xruns %ld cycles %ld client %s %s\n", seen, ran, argv[2], present ? "present" : "gone");
    return 0;
}
