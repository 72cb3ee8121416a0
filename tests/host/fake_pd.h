// A stand-in for the Pd host: the few API functions the plug-in calls,
// recording what it is asked to do, plus a heap monitor that counts and
// fails the allocations of the code under test.
//
// Link with the target zv_fake_pd. Its own bookkeeping is never counted by
// the heap monitor and never fails.
#pragma once

#include <m_pd.h>

#include "heap.h"

#include <functional>
#include <string>
#include <vector>

struct fakepd_method {
    t_symbol* selector;
    t_method fn;
    std::vector<t_atomtype> args;  // without the terminating A_NULL
};

struct _class {
    t_symbol* name;
    t_newmethod newmethod;
    t_method freemethod;
    size_t size;
    int flags;
    std::vector<t_atomtype> args;
    std::vector<fakepd_method> methods;
    t_method anything;
};

struct _inlet {
    t_object* owner;
    t_pd* dest;
    t_symbol* from;
    t_symbol* to;
};

// Receives what an outlet sends, at once, inside outlet_anything.
using fakepd_receiver = std::function<void(t_symbol* s, int argc, t_atom* argv)>;

struct _outlet {
    t_object* owner;
    t_symbol* type;  // null for a message outlet
    int index;       // position among the owner's outlets, from 0
    fakepd_receiver receiver;
};

// A signal descriptor as the stand-in host hands it over: the fields of Pd
// 0.54 and later up to the channel count, then room for what follows in Pd's
// own. Passed to the plug-in as a t_signal*.
struct fakepd_signal {
    int s_n;
    t_sample* s_vec;
    t_float s_sr;
    int s_nchans;  // in Pd before 0.54 this place holds another field
    int rest[8];
};

namespace fakepd {

// A message sent out of an outlet; symbol atoms keep their interned pointers.
struct Sent {
    t_outlet* outlet;
    t_symbol* selector;
    std::vector<t_atom> atoms;
};

// A console line: from post (object null, error false) or pd_error.
struct Line {
    const void* object;
    bool error;
    std::string text;
};

// One dsp_add: words[0] is the routine, then its argument words.
struct Routine {
    t_perfroutine fn;
    std::vector<t_int> words;
};

// Clears the recorded messages, lines, DSP chain, heap monitor and outlet
// receivers. Symbols and classes live on, as in Pd.
void reset();

std::vector<t_class*>& classes();
std::vector<Sent>& sent();
std::vector<Line>& lines();
std::vector<Routine>& chain();

// Finds a class by name, and one of its methods by selector (null if none).
t_class* find_class(const char* name);
const fakepd_method* find_method(t_class* c, t_symbol* selector);

// Creates an object the way Pd does for a box "NAME ARGS": calls the
// class's A_GIMME creation routine.
t_pd* create(t_class* c, const std::vector<t_atom>& args = {});
// Destroys it the way Pd does: the free routine, then the inlets and
// outlets, then the record.
void destroy(t_pd* x);

// The owner's inlets and outlets in creation order; valid until it is destroyed.
const std::vector<t_inlet*>& inlets(t_object* owner);
const std::vector<t_outlet*>& outlets(t_object* owner);

// Sends a message as a patch would: a method with an A_CANT argument cannot
// be reached this way and the message is refused (returns false); a method
// with no arguments is called; anything else goes to the catch-all method.
bool send(t_pd* x, t_symbol* s, const std::vector<t_atom>& args = {});

// A DSP start: clears the chain and calls the class's "dsp" method with the
// given signals (inlets first, then outlets).
void dsp(t_pd* x, const std::vector<t_signal*>& signals);
// Runs the chain once; false if a routine returned a pointer other than the
// one just past its words.
bool tick();

// The running Pd's version as sys_getversion reports it; 0.55.2 after
// reset(). Setup reads it, so set it before z_varmo_tilde_setup.
void set_version(int major, int minor, int bugfix);

// signal_setmultiout (Pd 0.54 and later): the calls made since reset(), and
// the signals it made. An outlet's signal that already has the asked
// channel count is kept as it is, so that a test can hand the plug-in its
// own output buffers; otherwise a new signal of that many channels of s_n
// samples replaces it, as Pd does.
struct Multiout {
    fakepd_signal* before;
    int nchans;
};
std::vector<Multiout>& multiouts();

t_atom float_atom(t_float f);
t_atom symbol_atom(const char* s);
t_atom atom_of_type(t_atomtype type);  // e.g. A_POINTER, A_SEMI: value zeroed

// The heap monitor (tests/heap/heap.h), which counts and fails the
// allocations of the code under test.
namespace heap = ::testheap;

}  // namespace fakepd
