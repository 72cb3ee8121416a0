// The stand-in Pd host. See fake_pd.h.

#include "fake_pd.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>

// Pd's own memory for its objects, which the plug-in does not obtain.
extern "C" {
// The linker's --wrap makes the __real_ names the genuine allocator, so a call through them passes
// the monitor by altogether; memory from __real_calloc goes back through __real_free.
void* __real_calloc(size_t count, size_t size);
void __real_free(void* p);
}

namespace {
// The stand-in's own bookkeeping is neither counted nor failed.
using Internal = testheap::Uncounted;
}  // namespace

// ---------------------------------------------------------------- the host's state

t_symbol s_pointer = {"pointer", nullptr, nullptr};
t_symbol s_float = {"float", nullptr, nullptr};
t_symbol s_symbol = {"symbol", nullptr, nullptr};
t_symbol s_bang = {"bang", nullptr, nullptr};
t_symbol s_list = {"list", nullptr, nullptr};
t_symbol s_anything = {"anything", nullptr, nullptr};
t_symbol s_signal = {"signal", nullptr, nullptr};
t_symbol s__N = {"#N", nullptr, nullptr};
t_symbol s__X = {"#X", nullptr, nullptr};
t_symbol s_x = {"x", nullptr, nullptr};
t_symbol s_y = {"y", nullptr, nullptr};
t_symbol s_ = {"", nullptr, nullptr};

namespace {

// An object's inlets and outlets in order of creation. destroy() deletes them and erases the
// entry.
struct Ports {
    std::vector<t_inlet*> inlets;
    std::vector<t_outlet*> outlets;
};

struct State {
    std::map<std::string, t_symbol*> symbols;
    // A deque, because each symbol's s_name points into its string here: growing at the end leaves
    // the elements in place, where a vector would move them and leave short names dangling.
    std::deque<std::string> names;  // text of the symbols made by gensym
    std::vector<t_class*> classes;
    std::map<t_object*, Ports> ports;
    std::vector<fakepd::Sent> sent;
    std::vector<fakepd::Line> lines;
    std::vector<fakepd::Routine> chain;
    int version[3] = {0, 55, 2};
    std::vector<fakepd::Multiout> multiouts;
    // Deques again: signal_setmultiout hands out addresses of these elements, which must survive
    // later calls until reset() clears them.
    std::deque<fakepd_signal> made_signals;
    std::deque<std::vector<t_sample>> made_vectors;
};

// Built at first use and never deleted. The predefined symbols are entered at once, so that
// gensym("float") returns &s_float itself and comparing symbols by address works.
State& state() {
    static State* s = [] {
        Internal guard;
        State* fresh = new State;
        for (t_symbol* sym : {&s_pointer, &s_float, &s_symbol, &s_bang, &s_list, &s_anything, &s_signal, &s__N,
                              &s__X, &s_x, &s_y, &s_})
            fresh->symbols[sym->s_name] = sym;
        return fresh;
    }();
    return *s;
}

// Collects argument types up to A_NULL, at most 16. If the first is already A_NULL the list is
// empty and ap is not read. The types are read as int because enum values are promoted when passed
// through "...".
std::vector<t_atomtype> read_types(t_atomtype first, va_list ap) {
    std::vector<t_atomtype> types;
    for (t_atomtype t = first; t != A_NULL && types.size() < 16; t = (t_atomtype)va_arg(ap, int))
        types.push_back(t);
    return types;
}

// Text longer than MAXPDSTRING - 1 characters is cut off.
std::string format(const char* fmt, va_list ap) {
    char buf[MAXPDSTRING];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------- Pd's API

t_symbol* gensym(const char* s) {
    Internal guard;
    State& st = state();
    auto found = st.symbols.find(s);
    if (found != st.symbols.end()) return found->second;
    // The text is stored before the symbol is made, since s_name must point at the stored copy and
    // not at the caller's string.
    st.names.emplace_back(s);
    t_symbol* sym = new t_symbol{st.names.back().c_str(), nullptr, nullptr};
    st.symbols[s] = sym;
    return sym;
}

void nullfn(void) {}

t_class* class_new(t_symbol* name, t_newmethod newmethod, t_method freemethod, size_t size, int flags,
                   t_atomtype arg1, ...) {
    Internal guard;
    va_list ap;
    va_start(ap, arg1);
    t_class* c = new _class{name, newmethod, freemethod, size, flags, read_types(arg1, ap), {}, nullptr};
    va_end(ap);
    state().classes.push_back(c);
    return c;
}

void class_addmethod(t_class* c, t_method fn, t_symbol* sel, t_atomtype arg1, ...) {
    Internal guard;
    va_list ap;
    va_start(ap, arg1);
    // Methods keep their order of registration; if a selector is added twice, find_method()
    // returns the earlier one.
    c->methods.push_back({sel, fn, read_types(arg1, ap)});
    va_end(ap);
}

// Parenthesised: m_pd.h also defines class_addanything as a macro.
void(class_addanything)(t_class* c, t_method fn) { c->anything = fn; }

// The object's memory is zeroed and its first word holds the class, which is how destroy(), send()
// and dsp() find the class from the object alone.
t_pd* pd_new(t_class* c) {
    Internal guard;
    t_pd* x = (t_pd*)__real_calloc(1, c->size);
    *x = c;
    return x;
}

t_inlet* inlet_new(t_object* owner, t_pd* dest, t_symbol* s1, t_symbol* s2) {
    Internal guard;
    t_inlet* in = new _inlet{owner, dest, s1, s2};
    state().ports[owner].inlets.push_back(in);
    return in;
}

t_outlet* outlet_new(t_object* owner, t_symbol* s) {
    Internal guard;
    auto& outs = state().ports[owner].outlets;
    // The index is the number of outlets before this one is added, so the first outlet gets 0.
    t_outlet* out = new _outlet{owner, s, int(outs.size()), nullptr};
    outs.push_back(out);
    return out;
}

void outlet_anything(t_outlet* x, t_symbol* s, int argc, t_atom* argv) {
    {
        // The guard ends with this block, so whatever the receiver allocates is counted again. The
        // message is recorded before the receiver runs, which keeps nested messages in the order
        // they were sent.
        Internal guard;
        state().sent.push_back({x, s, std::vector<t_atom>(argv, argv + argc)});
    }
    if (x->receiver) x->receiver(s, argc, argv);
}

void dsp_add(t_perfroutine f, int n, ...) {
    Internal guard;
    // Word 0 is the routine itself and the arguments follow from word 1. They are read as t_int,
    // so callers must pass values of that width.
    fakepd::Routine r{f, {(t_int)f}};
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; i++) r.words.push_back(va_arg(ap, t_int));
    va_end(ap);
    state().chain.push_back(std::move(r));
}

t_float atom_getfloat(const t_atom* a) { return a->a_type == A_FLOAT ? a->a_w.w_float : 0; }

void post(const char* fmt, ...) {
    Internal guard;
    va_list ap;
    va_start(ap, fmt);
    state().lines.push_back({nullptr, false, format(fmt, ap)});
    va_end(ap);
}

void pd_error(const void* object, const char* fmt, ...) {
    Internal guard;
    va_list ap;
    va_start(ap, fmt);
    state().lines.push_back({object, true, format(fmt, ap)});
    va_end(ap);
}

// Newer headers wrap sys_getversion, which then returns the version code,
// in a macro of the same name.
extern "C" {
#ifdef sys_getversion
#undef sys_getversion
unsigned int sys_getversion(int* major, int* minor, int* bugfix) {
    const int* v = state().version;
    *major = v[0];
    *minor = v[1];
    *bugfix = v[2];
    return unsigned(PD_VERSION(v[0], v[1], v[2]));
}
#else
void sys_getversion(int* major, int* minor, int* bugfix) {
    const int* v = state().version;
    *major = v[0];
    *minor = v[1];
    *bugfix = v[2];
}
#endif

// Not in older headers; the plug-in reaches it through a weak reference.
void signal_setmultiout(t_signal** sig, int nchans) {
    Internal guard;
    State& st = state();
    fakepd_signal* old = (fakepd_signal*)(void*)*sig;
    // Recorded before the early return, so requests that leave the channel count as it is show up
    // too.
    st.multiouts.push_back({old, nchans});
    if (old->s_nchans == nchans) return;
    // One zeroed vector for all channels: 2 channels of 64 samples take 128. A negative count is
    // taken as 0. The old signal is left untouched; only the caller's pointer moves to the new
    // one.
    st.made_vectors.emplace_back(size_t(nchans > 0 ? nchans : 0) * size_t(old->s_n > 0 ? old->s_n : 0), 0.0f);
    fakepd_signal fresh = {old->s_n, st.made_vectors.back().data(), old->s_sr, nchans, {}};
    st.made_signals.push_back(fresh);
    *sig = (t_signal*)(void*)&st.made_signals.back();
}
}

// ---------------------------------------------------------------- test side

namespace fakepd {

// Clears what a test recorded and restores the default version. Symbols, classes and the ports of
// living objects stay, but receivers are detached. Signals made by signal_setmultiout become
// invalid here.
void reset() {
    Internal guard;
    State& st = state();
    st.sent.clear();
    st.lines.clear();
    st.chain.clear();
    st.multiouts.clear();
    st.made_signals.clear();
    st.made_vectors.clear();
    st.version[0] = 0;
    st.version[1] = 55;
    st.version[2] = 2;
    for (auto& [owner, ports] : st.ports)
        for (t_outlet* out : ports.outlets) out->receiver = nullptr;
    heap::stop();
    heap::fail_at(0);
}

std::vector<t_class*>& classes() { return state().classes; }
std::vector<Sent>& sent() { return state().sent; }
std::vector<Line>& lines() { return state().lines; }
std::vector<Routine>& chain() { return state().chain; }

// Searches from the newest class back, so if a name was registered more than once the latest
// registration is found.
t_class* find_class(const char* name) {
    for (auto it = state().classes.rbegin(); it != state().classes.rend(); ++it)
        if (strcmp((*it)->name->s_name, name) == 0) return *it;
    return nullptr;
}

// Compares selectors by address, which suffices because gensym() yields one symbol per name. The
// result points into the class's method list, so adding a method can invalidate it.
const fakepd_method* find_method(t_class* c, t_symbol* selector) {
    for (const fakepd_method& m : c->methods)
        if (m.selector == selector) return &m;
    return nullptr;
}

// Arguments are copied here, out of the heap monitor's sight, so that an
// armed failure hits the code under test.
static std::vector<t_atom>* copied(const std::vector<t_atom>& args) {
    Internal guard;
    return new std::vector<t_atom>(args);
}

static void discard(std::vector<t_atom>* args) {
    Internal guard;
    delete args;
}

// Calls the constructor with the selector, count and atoms form of arguments, whatever types the
// class declared. No guard is held during the call, so the constructor's allocations are counted
// and can fail; a null result is passed on.
t_pd* create(t_class* c, const std::vector<t_atom>& args) {
    using gimme = void* (*)(t_symbol*, int, t_atom*);
    std::vector<t_atom>* argv = copied(args);
    t_pd* x = (t_pd*)((gimme)(t_method)c->newmethod)(c->name, int(argv->size()), argv->data());
    discard(argv);
    return x;
}

void destroy(t_pd* x) {
    if (!x) return;
    t_class* c = *x;
    if (c->freemethod) ((void (*)(t_pd*))c->freemethod)(x);
    // The guard starts only after the free method, whose releases must be counted. The ports are
    // deleted after it too, so it can still use them.
    Internal guard;
    auto found = state().ports.find((t_object*)x);
    if (found != state().ports.end()) {
        for (t_inlet* in : found->second.inlets) delete in;
        for (t_outlet* out : found->second.outlets) delete out;
        state().ports.erase(found);
    }
    __real_free(x);
}

// Looks up without creating an entry; an unknown owner gets a shared empty one.
static const Ports& ports(t_object* owner) {
    static const Ports none;
    auto found = state().ports.find(owner);
    return found == state().ports.end() ? none : found->second;
}

const std::vector<t_inlet*>& inlets(t_object* owner) { return ports(owner).inlets; }
const std::vector<t_outlet*>& outlets(t_object* owner) { return ports(owner).outlets; }

// A method registered for the selector takes precedence over the "anything" method. Returns false
// if nothing was called: the method is marked A_CANT, takes typed arguments, or there is no
// handler. A method without arguments is called even if args is not empty, and they are dropped.
bool send(t_pd* x, t_symbol* s, const std::vector<t_atom>& args) {
    t_class* c = *x;
    if (const fakepd_method* m = find_method(c, s)) {
        for (t_atomtype t : m->args)
            if (t == A_CANT) return false;
        if (!m->args.empty()) return false;  // typed arguments: not modelled
        ((void (*)(t_pd*))m->fn)(x);
        return true;
    }
    if (!c->anything) return false;
    using anything = void (*)(t_pd*, t_symbol*, int, t_atom*);
    std::vector<t_atom>* argv = copied(args);
    ((anything)c->anything)(x, s, int(argv->size()), argv->data());
    discard(argv);
    return true;
}

// Empties the chain first, so that it holds just what this start adds through dsp_add(). The
// method gets the vector's own array: a signal pointer it replaces changes in the caller's vector.
void dsp(t_pd* x, const std::vector<t_signal*>& signals) {
    {
        Internal guard;
        state().chain.clear();
    }
    const fakepd_method* m = find_method(*x, gensym("dsp"));
    if (m) ((void (*)(t_pd*, t_signal**))m->fn)(x, const_cast<t_signal**>(signals.data()));
}

// Each routine must return the address just past its words: added with n = 2 it has 3 words and
// must return w + 3. A wrong result makes tick() false, but the remaining routines still run. An
// empty chain gives true.
bool tick() {
    bool ok = true;
    for (Routine& r : state().chain) {
        t_int* end = r.fn(r.words.data());
        if (end != r.words.data() + r.words.size()) ok = false;
    }
    return ok;
}

void set_version(int major, int minor, int bugfix) {
    state().version[0] = major;
    state().version[1] = minor;
    state().version[2] = bugfix;
}

std::vector<Multiout>& multiouts() { return state().multiouts; }

t_atom float_atom(t_float f) {
    t_atom a;
    SETFLOAT(&a, f);
    return a;
}

t_atom symbol_atom(const char* s) {
    t_atom a;
    SETSYMBOL(&a, gensym(s));
    return a;
}

// The value is all zero bytes, for handing the code under test atoms of types other than float and
// symbol.
t_atom atom_of_type(t_atomtype type) {
    t_atom a;
    memset(&a, 0, sizeof a);
    a.a_type = type;
    return a;
}

}  // namespace fakepd
