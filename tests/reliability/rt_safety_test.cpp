// The perform routine obtains and releases no memory, calls nothing of the
// host and takes no lock, in every audio state and at every block length:
// the heap monitor counts malloc, calloc, realloc, strdup, free, operator
// new and delete around each perform call, the stand-in host records
// messages, console lines, chain additions and outlet signals asked for, and
// wrappers count gensym and mutex calls; every count must be zero.
#include "reliability.h"

#include <pthread.h>

#include <functional>
#include <limits>

// This executable is also linked with --wrap for gensym and the mutex
// operations: the code under test reaches these wrappers, which count.
namespace {
long wrapped_calls = 0;
}

extern "C" {
t_symbol* __real_gensym(const char* s);
int __real_pthread_mutex_lock(pthread_mutex_t* m);
int __real_pthread_mutex_trylock(pthread_mutex_t* m);

t_symbol* __wrap_gensym(const char* s) {
    ++wrapped_calls;
    return __real_gensym(s);
}
int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
    ++wrapped_calls;
    return __real_pthread_mutex_lock(m);
}
int __wrap_pthread_mutex_trylock(pthread_mutex_t* m) {
    ++wrapped_calls;
    return __real_pthread_mutex_trylock(m);
}
}

namespace {

using namespace rel;
namespace heap = fakepd::heap;

// Heap calls, and host calls or locks, made by one run of the DSP chain.
struct Calls {
    long heap = 0;
    long host = 0;
};

Calls oneBlock(Object& o) {
    const long a = heap::allocations(), r = heap::releases(), f = heap::foreign_releases();
    const std::size_t sent = fakepd::sent().size(), lines = fakepd::lines().size(), chain = fakepd::chain().size(),
                      multiouts = fakepd::multiouts().size();
    const long wrapped = wrapped_calls;
    o.block();
    Calls c;
    c.heap = (heap::allocations() - a) + (heap::releases() - r) + (heap::foreign_releases() - f);
    c.host = long(fakepd::sent().size() - sent) + long(fakepd::lines().size() - lines) +
             long(fakepd::chain().size() - chain) + long(fakepd::multiouts().size() - multiouts) +
             (wrapped_calls - wrapped);
    return c;
}

struct State {
    const char* name;
    std::function<void(Object&, int)> enter;  // from a new object to the state, at block length n
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

const State kStates[] = {
    {"active", [](Object& o, int n) { o.dsp(n, 44100); }},
    {"bypassed",
     [](Object& o, int n) {
         o.dsp(n, 44100);
         o.send("active", {F(0)});
         o.x->fade_left = 0;
     }},
    {"fading out", [](Object& o, int n) {
         o.dsp(n, 44100);
         o.send("active", {F(0)});
     }},
    {"fading in", [](Object& o, int n) {
         o.dsp(n, 44100);
         o.send("active", {F(0)});
         o.x->fade_left = 0;
         o.send("active", {F(1)});
     }},
    {"fade restarted", [](Object& o, int n) {
         o.dsp(n, 44100);
         o.send("active", {F(0)});
         o.block();
         o.send("active", {F(1)});
     }},
    {"fade across a start with longer blocks", [](Object& o, int n) {
         o.dsp(1, 44100);
         o.send("active", {F(0)});
         o.block();
         o.dsp(n, 44100);
     }},
    {"fade with no fade length", [](Object& o, int n) {
         o.dsp(n, 44100);
         o.send("active", {F(0)});
         o.x->fade_blocks = 0;
     }},
    {"scratch failed", [](Object& o, int n) {
         o.dsp(64, 44100);
         o.prepare(n, 44100);  // a later start: its first allocation is the buffer
         heap::fail_at(1);
         o.start();
         heap::fail_at(0);
         EXPECT_EQ(o.x->scratch, nullptr);
     }},
    {"absurd controls", [](Object& o, int n) {
         o.dsp(n, 44100);
         o.send("pitch", {F(kNaN)});
         o.send("chunk", {F(0)});
     }},
    {"4 channels, active", [](Object& o, int n) { o.dsp(n, 44100, 4); }},
    {"3 channels, fading out", [](Object& o, int n) {
         o.dsp(n, 44100, 3);
         o.send("active", {F(0)});
     }},
    {"3 channels, fading in", [](Object& o, int n) {
         o.dsp(n, 44100, 3);
         o.send("active", {F(0)});
         o.x->fade_left = 0;
         o.send("active", {F(1)});
     }},
    {"2 channels, bypassed", [](Object& o, int n) {
         o.dsp(n, 44100, 2);
         o.send("active", {F(0)});
         o.x->fade_left = 0;
     }},
    {"channels added and removed", [](Object& o, int n) {
         o.dsp(64, 44100, 2);
         o.block();
         o.dsp(n, 44100, 8);
         o.block();
         o.dsp(n, 44100, 3);
     }},
    {"channels failed", [](Object& o, int n) {
         o.dsp(64, 44100, 2);
         o.prepare(n, 44100, 5);
         heap::fail_at(1);
         o.start();
         heap::fail_at(0);
         EXPECT_EQ(o.x->scratch, nullptr);
     }},
    {"unequal counts", [](Object& o, int n) {
         // As if the processor had no input: bypassing then outputs silence.
         o.dsp(n, 44100);
         o.x->n_in = 0;
         o.send("active", {F(0)});
     }},
};

TEST(RealTimeSafety, PerformMakesNoHeapOrHostCalls) {
    zclass();  // registered before any counting: setup allocates too
    long blocks = 0;
    for (int n : {1, 2, 3, 64, 100, 1024, 4096, 8192}) {
        for (const State& state : kStates) {
            for (const char* name : {static_cast<const char*>(nullptr), "left"}) {
                SCOPED_TRACE(std::string(state.name) + ", block length " + std::to_string(n) +
                             (name ? ", named" : ""));
                fakepd::reset();
                heap::start();
                Object o(name ? std::vector<t_atom>{S(name)} : std::vector<t_atom>{});
                state.enter(o, n);
                fakepd::sent().clear();
                for (int b = 0; b < 4; ++b) {
                    const Calls c = oneBlock(o);
                    EXPECT_EQ(c.heap, 0) << "block " << b;
                    EXPECT_EQ(c.host, 0) << "block " << b;
                    ++blocks;
                }
                if (std::string(state.name) == "unequal counts") o.x->n_in = 1;
            }
        }
    }
    RecordProperty("blocks", std::to_string(blocks));
}

}  // namespace
