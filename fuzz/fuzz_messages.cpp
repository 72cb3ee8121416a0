// Fuzzes the object in the stand-in host: arbitrary streams of messages
// (selectors from the dictionary of paths and tails, "bang", "active",
// random bytes, the empty symbol; atoms of every type, NaN and huge floats)
// into live objects with and without instance names, interleaved with
// perform calls, DSP restarts at block lengths from 1 to 8192, odd sample
// rates and multichannel inputs of 1 to 8 channels, objects deleted and made
// again, and now and then an allocation of a creation or a DSP start made to
// fail. Checks: no crash (ASan, UBSan), finite output for finite input on
// every channel, the outlet carrying the input's channels, every reply well
// formed and true to the table, no console line but the bad-argument error
// and the one line of a start that found no memory for its channels, and each
// message doing exactly what a model of the control protocol, worked out
// from the table before the message, says: replies in order, error lines,
// cells, the bypass state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PdUI.h"
#include "dorva.h"
#include "fake_pd.h"
#include "fuzz_input.h"
#include "lanes.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "message fuzzer: %s %s\n", what, detail.c_str());
    std::abort();
}

const char* const kSelectors[] = {
    "bang", "active", "", "chunk", "pitch", "z-varmo/chunk", "z-varmo/pitch", "/z-varmo/chunk", "/z-varmo/pitch",
    "left/z-varmo/chunk", "/left/z-varmo/pitch", "/left/z-varmo/chunk", "Chunk", "unk", "varmo/chunk", "/chunk",
    "z-varmo", "/", "//", "dsp", "signal", "float", "list", "symbol", "set", "/z-varmo/", "a//b/z-varmo/pitch",
    "/a/b/z-varmo/pitch", "active ", "ACTIVE",
};
const char* const kNames[] = {"left", "right", "", "a//b/", "/x", "my_inst", "active", "z-varmo", "chunk", "x y"};

struct Instance {
    t_dorva* x = nullptr;
    int n = 0, nchans = 1;
    std::vector<t_sample> in0, in1, out;  // leftmost inlet, processor inlet (nchans channels), outlet
    std::vector<fakepd_signal> sig;
    t_sample* outlet = nullptr;  // the outlet's vector after the DSP start, nchans channels
    fakepd::Routine routine;
    bool wired = false;
};

float sampleRate(zvfuzz::Input& in) {
    static const float rates[] = {44100, 48000, 96000, 22050, 8000, 192000, 44100.9f, 1, 0.5f, 0, -1, 1e10f};
    const std::uint8_t k = in.byte();
    if (k < 2 * sizeof rates / sizeof rates[0]) return rates[k % (sizeof rates / sizeof rates[0])];
    return in.rawFloat();
}

t_atom atom(zvfuzz::Input& in) {
    const std::uint8_t k = in.byte();
    switch (k % 8) {
        case 0: case 1: case 2: return fakepd::float_atom(in.interestingFloat());
        case 3: return fakepd::symbol_atom(kSelectors[in.byte() % (sizeof kSelectors / sizeof kSelectors[0])]);
        case 4: return fakepd::symbol_atom(in.bytes(8).c_str());
        case 5: {
            t_atom a = fakepd::float_atom(in.interestingFloat());
            a.a_type = A_DEFFLOAT;
            return a;
        }
        case 6: {
            t_atom a = fakepd::symbol_atom(kNames[in.byte() % (sizeof kNames / sizeof kNames[0])]);
            if (k & 0x80) a.a_type = A_DEFSYM;
            return a;
        }
        default: {
            static const t_atomtype odd[] = {A_NULL, A_POINTER, A_SEMI, A_COMMA, A_DOLLAR, A_DOLLSYM, A_GIMME, A_CANT};
            t_atom a = fakepd::atom_of_type(odd[in.byte() % 8]);
            if (a.a_type == A_DOLLSYM) SETDOLLSYM(&a, gensym("$1-x"));
            return a;
        }
    }
}

std::vector<t_atom> atoms(zvfuzz::Input& in) {
    std::uint8_t k = in.byte();
    std::size_t count = k < 200 ? k % 4 : k % 64;  // mostly short, sometimes long
    std::vector<t_atom> v;
    for (std::size_t i = 0; i < count; ++i) v.push_back(atom(in));
    return v;
}

t_symbol* selector(zvfuzz::Input& in) {
    const std::uint8_t k = in.byte();
    if (k < 200) return gensym(kSelectors[k % (sizeof kSelectors / sizeof kSelectors[0])]);
    if (k < 230) return gensym(in.bytes(8).c_str());
    return &s_bang;
}

// ZV_FUZZ_TRACE=1 prints what an input does, to turn a crash into a test.
const bool trace = std::getenv("ZV_FUZZ_TRACE") != nullptr;

std::string text(const std::vector<t_atom>& args) {
    std::string t;
    for (const t_atom& a : args) {
        char buf[64];
        if (a.a_type == A_FLOAT || a.a_type == A_DEFFLOAT)
            std::snprintf(buf, sizeof buf, " %s%.9g", a.a_type == A_DEFFLOAT ? "deffloat:" : "", double(a.a_w.w_float));
        else if (a.a_type == A_SYMBOL || a.a_type == A_DEFSYM)
            std::snprintf(buf, sizeof buf, " \"%s\"", a.a_w.w_symbol->s_name);
        else
            std::snprintf(buf, sizeof buf, " <type %d>", int(a.a_type));
        t += buf;
    }
    return t;
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool isTypeSymbol(t_symbol* s) {
    for (const char* name : {"button", "checkbox", "vslider", "hslider", "nentry", "vbargraph", "hbargraph"})
        if (s == gensym(name)) return true;
    return false;
}

const ControlEntry* entryWithPath(const PdUI* ui, const char* path) {
    for (int i = 0; i < ui->control_count; ++i)
        if (ui->controls[i].path && std::strcmp(ui->controls[i].path, path) == 0) return &ui->controls[i];
    return nullptr;
}

// What one message to `x` sent and printed must be replies of the table's
// forms, and at most the one error line.
void checkReplies(const Instance& inst, t_symbol* sel) {
    const t_dorva* x = inst.x;
    for (const fakepd::Sent& m : fakepd::sent()) {
        if (!x->proc) fail("an inert object replied");
        if (m.outlet != x->ctl_out) fail("a reply left by another outlet");
        const std::string s = m.selector->s_name;
        if (isTypeSymbol(m.selector)) {
            if (m.atoms.size() != 6 || m.atoms[0].a_type != A_SYMBOL) fail("malformed listing", s);
            const ControlEntry* e = entryWithPath(x->ui, m.atoms[0].a_w.w_symbol->s_name);
            if (!e || !e->cell) fail("listing of no control", m.atoms[0].a_w.w_symbol->s_name);
            for (std::size_t i = 1; i < 6; ++i)
                if (m.atoms[i].a_type != A_FLOAT) fail("listing atom not a float", s);
            if (!sameFloat(m.atoms[1].a_w.w_float, *e->cell) || !sameFloat(m.atoms[2].a_w.w_float, e->initial) ||
                !sameFloat(m.atoms[3].a_w.w_float, e->min) || !sameFloat(m.atoms[4].a_w.w_float, e->max) ||
                !sameFloat(m.atoms[5].a_w.w_float, e->step))
                fail("listing does not hold the control's values", s);
        } else if (s == "active") {
            if (m.atoms.size() != 1 || m.atoms[0].a_type != A_FLOAT) fail("malformed active reply");
            if (m.atoms[0].a_w.w_float != t_float(x->active)) fail("active reply differs from the state");
        } else {
            const ControlEntry* e = entryWithPath(x->ui, s.c_str());
            if (!e || !e->cell) fail("value reply of no control", s);
            if (m.atoms.size() != 1 || m.atoms[0].a_type != A_FLOAT) fail("malformed value reply", s);
            if (!sameFloat(m.atoms[0].a_w.w_float, *e->cell)) fail("value reply differs from the cell", s);
        }
    }
    for (const fakepd::Line& l : fakepd::lines()) {
        if (!l.error || l.object != x || !x->label) fail("a console line other than the error", l.text);
        const std::string expected = "[dorva] " + *x->label + ": bad control argument: " + sel->s_name;
        if (l.text != expected) fail("error line differs:", l.text + " | " + expected);
    }
    fakepd::sent().clear();
    fakepd::lines().clear();
}

// What a message should do, worked out from the object's table and state
// before it is sent: the replies in order, the error lines, and the cells,
// `active` and `fade_left` afterwards.
struct Expected {
    struct Reply {
        t_symbol* selector;
        std::vector<float> floats;  // after the path atom, for a listing
        const char* path;           // the listing's path atom, else null
    };
    std::vector<Reply> replies;
    int errors = 0;
    std::vector<float> cells;
    std::int32_t active = 0, fade_left = 0;
};

// A selector N names the control of path P: the whole path, or its last
// segments after a "/"; an empty one on either side names every control.
bool names(const std::string& p, const std::string& n) {
    if (p.empty() || n.empty()) return true;
    if (n[0] == '/') return p == n;
    if (p.size() > n.size() && p[p.size() - n.size() - 1] == '/') return p.compare(p.size() - n.size(), n.size(), n) == 0;
    return p.compare(1, std::string::npos, n) == 0;
}

std::int32_t truncated(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

t_symbol* typeSymbol(int type) {
    const char* const names[] = {"button", "checkbox", "checkbox", "vslider", "hslider", "nentry", "vbargraph", "hbargraph"};
    return type >= 0 && type <= 7 ? gensym(names[type]) : nullptr;
}

Expected expect(const t_dorva* x, t_symbol* sel, const std::vector<t_atom>& args) {
    Expected e;
    e.active = x->active;
    e.fade_left = x->fade_left;
    if (!x->proc) return e;
    const PdUI& ui = *x->ui;
    for (int i = 0; i < ui.control_count; ++i) e.cells.push_back(ui.controls[i].cell ? *ui.controls[i].cell : 0.0f);
    const std::string n = sel->s_name;
    if (n == "dsp" || n == "signal") return e;  // methods of their own: never the catch-all
    if (sel == &s_bang) {
        for (int i = 0; i < ui.control_count; ++i) {
            const ControlEntry& c = ui.controls[i];
            if (c.path && c.cell && typeSymbol(c.type))
                e.replies.push_back({typeSymbol(c.type), {*c.cell, c.initial, c.min, c.max, c.step}, c.path});
        }
        return e;
    }
    const bool value = args.size() == 1 && (args[0].a_type == A_FLOAT || args[0].a_type == A_DEFFLOAT);
    // The number of an A_FLOAT or A_DEFFLOAT atom (Pd's atom_getfloat would
    // give 0 for the latter; the object reads the number itself). A cell
    // takes it rounded to float; `active` truncates Pd's number itself.
    const t_float v = value ? args[0].a_w.w_float : 0;
    int taken = 0;
    for (int i = 0; i < ui.control_count; ++i) {
        const ControlEntry& c = ui.controls[i];
        if (!c.path || !names(c.path, n)) continue;
        if (args.empty()) {
            if (c.cell) e.replies.push_back({gensym(c.path), {e.cells[std::size_t(i)]}, nullptr});
            ++taken;
        } else if (value && c.cell) {
            e.cells[std::size_t(i)] = float(v);
            ++taken;
        } else {
            ++e.errors;
        }
    }
    if (taken == 0 && n == "active") {
        if (args.empty()) {
            e.replies.push_back({gensym("active"), {float(x->active)}, nullptr});
        } else if (value) {
            e.active = truncated(v);
            e.fade_left = x->fade_blocks;
        }
    }
    return e;
}

// The replies, lines and state after the message, against the expectation.
void checkAgainst(const Instance& inst, const Expected& e) {
    const t_dorva* x = inst.x;
    const std::vector<fakepd::Sent>& sent = fakepd::sent();
    if (sent.size() != e.replies.size()) fail("replies:", std::to_string(sent.size()) + " sent, " + std::to_string(e.replies.size()) + " expected");
    for (std::size_t r = 0; r < sent.size(); ++r) {
        const Expected::Reply& want = e.replies[r];
        const fakepd::Sent& got = sent[r];
        const std::size_t atoms = want.floats.size() + (want.path ? 1 : 0);
        if (got.selector != want.selector || got.atoms.size() != atoms) fail("reply differs from the expected one", got.selector->s_name);
        std::size_t a = 0;
        if (want.path && (got.atoms[a++].a_w.w_symbol != gensym(want.path))) fail("listing of another path", want.path);
        for (float f : want.floats)
            if (!sameFloat(got.atoms[a++].a_w.w_float, f)) fail("reply value differs", got.selector->s_name);
    }
    if (int(fakepd::lines().size()) != e.errors) fail("error lines:", std::to_string(fakepd::lines().size()) + " printed, " + std::to_string(e.errors) + " expected");
    if (x->active != e.active || x->fade_left != e.fade_left) fail("active or fade_left not as expected");
    for (int i = 0; x->proc && i < x->ui->control_count; ++i)
        if (x->ui->controls[i].cell && !sameFloat(*x->ui->controls[i].cell, e.cells[std::size_t(i)]))
            fail("a cell does not hold the expected value", x->ui->controls[i].path ? x->ui->controls[i].path : "");
}

void make(Instance& inst, zvfuzz::Input& in) {
    std::vector<t_atom> args;
    const std::uint8_t k = in.byte();
    if (k & 1) args.push_back(fakepd::symbol_atom(kNames[in.byte() % (sizeof kNames / sizeof kNames[0])]));
    if (k & 2) args.push_back(fakepd::float_atom(sampleRate(in)));
    if (k & 4) {
        std::vector<t_atom> more = atoms(in);
        args.insert(args.end(), more.begin(), more.end());
    }
    inst = Instance();
    // Now and then one of creation's allocations fails: the object must
    // come out inert or with a shorter table, never broken.
    const int failing = k >> 3;
    if (failing >= 20) fakepd::heap::fail_at(failing - 19);
    inst.x = (t_dorva*)fakepd::create(dorva_class, args);
    fakepd::heap::fail_at(0);
    if (trace)
        std::fprintf(stderr, "create%s%s -> %s\n", text(args).c_str(),
                     failing >= 20 ? (", allocation " + std::to_string(failing - 19) + " fails").c_str() : "",
                     inst.x && inst.x->proc ? "working" : "inert");
    if (!inst.x) fail("creation gave no object");
    // An inert object says so in one error line tied to its box; a working
    // one prints nothing.
    const std::vector<fakepd::Line>& said = fakepd::lines();
    if (inst.x->proc) {
        if (!said.empty()) fail("creation printed", said[0].text);
    } else if (said.size() != 1 || !said[0].error || said[0].object != inst.x ||
               said[0].text.find("could not be created (out of memory)") == std::string::npos) {
        fail("an inert object did not print its one line", said.empty() ? "" : said[0].text);
    }
    fakepd::lines().clear();
}

void start(Instance& inst, int n, float sr, int nchans, int failing) {
    inst.n = n;
    inst.nchans = nchans;
    inst.in0.assign(std::size_t(n), 0.0f);
    inst.in1.assign(std::size_t(n) * std::size_t(nchans), 0.0f);
    inst.out.assign(std::size_t(n), 0.0f);
    inst.sig.assign(3, fakepd_signal());
    t_sample* vecs[3] = {inst.in0.data(), inst.in1.data(), inst.out.data()};
    std::vector<t_signal*> ptrs;
    for (int i = 0; i < 3; ++i) {
        fakepd_signal& sig = inst.sig[std::size_t(i)];
        sig.s_n = n;
        sig.s_vec = vecs[i];
        sig.s_sr = sr;
        sig.s_nchans = i == 1 ? nchans : 1;  // the outlet's the plug-in must ask for
        ptrs.push_back((t_signal*)(void*)&sig);
    }
    // A failed allocation here leaves silent outputs until a later start.
    if (failing > 0) fakepd::heap::fail_at(failing);
    fakepd::dsp(&inst.x->obj.ob_pd, ptrs);
    const bool failed = failing > 0 && fakepd::heap::failed();
    fakepd::heap::fail_at(0);
    if (trace)
        std::fprintf(stderr, "dsp start %d x %d channels at %.9g%s%s\n", n, nchans, double(sr),
                     failing > 0 ? (", allocation " + std::to_string(failing) + " fails").c_str() : "",
                     failed ? " (failed)" : "");
    inst.wired = !fakepd::chain().empty();
    if (inst.wired) inst.routine = fakepd::chain().back();
    if (fakepd::chain().size() > 1) fail("one DSP start added more than one routine");
    if (inst.wired && !inst.x->proc) fail("an inert object joined the DSP chain");
    inst.outlet = ((fakepd_signal*)(void*)ptrs[2])->s_vec;
    if (inst.wired && ((fakepd_signal*)(void*)ptrs[2])->s_nchans != nchans)
        fail("the outlet does not carry the input's channels");
    // The only line a start may print, and must: several channels found no
    // memory, which leaves the object silent.
    const std::size_t lines = fakepd::lines().size();
    if (inst.x->proc && !inst.x->scratch && !failed) fail("a start without a failure left the object silent");
    if (inst.x->proc && !inst.x->scratch && nchans > 1) {
        const std::string expected = "[dorva] " + *inst.x->label + ": no memory for " + std::to_string(nchans) +
                                     " channels, silent until the next DSP start";
        if (lines != 1 || fakepd::lines()[0].text != expected || fakepd::lines()[0].object != inst.x)
            fail("a start silent for want of memory did not print its one line", lines ? fakepd::lines()[0].text : "");
    } else if (lines > 0) {
        fail("a DSP start printed", fakepd::lines()[0].text);
    }
    if (!fakepd::sent().empty()) fail("a DSP start sent");
    fakepd::lines().clear();
}

void perform(Instance& inst, zvfuzz::Input& in) {
    if (!inst.wired) return;
    const float amp = zvfuzz::boundedSample(in.interestingFloat());
    const std::uint8_t shape = in.byte();
    const std::size_t samples = std::size_t(inst.n) * std::size_t(inst.nchans);
    for (std::size_t i = 0; i < std::size_t(inst.n); ++i)
        inst.in0[i] = std::numeric_limits<float>::quiet_NaN();  // never reaches an output
    for (std::size_t i = 0; i < samples; ++i) {
        inst.in1[i] = shape & 1 ? amp * float((int(i) * 7919 + shape) % 200 - 100) / 100.0f : amp;
        inst.outlet[i] = std::numeric_limits<float>::quiet_NaN();  // stale samples
    }
    t_int* w = inst.routine.words.data();
    if (inst.routine.fn(w) != w + inst.routine.words.size()) fail("perform returned the wrong pointer");
    for (std::size_t i = 0; i < samples; ++i)
        if (!zvfuzz::isFinite(inst.outlet[i])) fail("non-finite output for finite input, sample", std::to_string(i));
    if (!fakepd::lines().empty() || !fakepd::sent().empty()) fail("perform printed or sent");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    z_varmo_tilde_setup();
    // The build of the vector code that runs (scripts/reliability.sh checks it).
    std::fprintf(stderr, "vector build: %s\n", zv::laneBuildName(zv::laneBuild()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zvfuzz::Input in(data, size);
    fakepd::reset();
    Instance objs[2];
    for (Instance& o : objs) make(o, in);
    long budget = 1 << 18;  // samples per input, to keep runs quick

    while (!in.empty()) {
        Instance& o = objs[in.byte() & 1];
        const std::uint8_t op_byte = in.byte();
        const std::uint8_t op = op_byte % 10;
        if (op < 5) {
            t_symbol* sel = selector(in);
            const std::vector<t_atom> args = atoms(in);
            if (trace) std::fprintf(stderr, "object %d: \"%s\"%s\n", int(&o - objs), sel->s_name, text(args).c_str());
            const Expected expected = expect(o.x, sel, args);
            fakepd::send(&o.x->obj.ob_pd, sel, args);
            checkAgainst(o, expected);
            checkReplies(o, sel);
        } else if (op < 8) {
            if (o.n <= 0 && o.x->proc && in.byte() < 128) continue;
            int reps = 1 + in.byte() % 8;
            if (trace) std::fprintf(stderr, "object %d: %d blocks\n", int(&o - objs), reps);
            for (int r = 0; r < reps && budget > 0; ++r, budget -= long(o.n) * o.nchans) perform(o, in);
        } else if (op == 8) {
            // Powers of two up to 8192 with 1 to 4 or 8 channels, or any
            // length with one.
            const std::uint8_t k = in.byte();
            int n = k < 128 ? (1 << (k % 14)) : 1 + in.u16() % 8192;
            const int nchans = k < 128 ? (k / 14 >= 8 ? 8 : 1 + k / 14 % 4) : 1;
            if (long(n) * nchans > budget) n = 64;
            const int high = op_byte / 10;  // 0 to 25: mostly no failure
            start(o, n, sampleRate(in), nchans, high >= 20 ? high - 19 : 0);
        } else {
            fakepd::destroy(&o.x->obj.ob_pd);
            make(o, in);
        }
    }
    for (Instance& o : objs) fakepd::destroy(&o.x->obj.ob_pd);
    return 0;
}
