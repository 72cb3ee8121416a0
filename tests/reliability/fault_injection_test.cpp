// Every allocation that the object makes during creation, the first DSP
// start and later DSP starts is made to fail in turn, one run per
// allocation site. The sites are counted by a run without failures, not
// listed by hand. Each run must end in one of the outcomes the object
// promises, throw nothing into the host, and leak nothing: every block the
// object obtained is released by the time it is destroyed.
#include "reliability.h"

#include <iostream>

namespace {

using namespace rel;
namespace heap = fakepd::heap;

// Allocations made by `call`, measured while nothing else allocates.
template <typename F>
long sitesOf(F call) {
    const long before = heap::allocations();
    call();
    return heap::allocations() - before;
}

void expectNothingLeaked() {
    EXPECT_EQ(heap::live(), 0) << "blocks still held after the object was destroyed";
    EXPECT_EQ(heap::foreign_releases(), 0) << "a block released that was not obtained (double free?)";
}

// An inert object: it said so once on the console, tied to itself; nothing
// owned, and every message, DSP start and block leaves no trace.
void expectInert(Object& o, const std::string& label) {
    t_dorva* x = o.x;
    ASSERT_EQ(fakepd::lines().size(), 1u);
    EXPECT_EQ(fakepd::lines()[0].object, x);
    EXPECT_TRUE(fakepd::lines()[0].error);
    EXPECT_EQ(fakepd::lines()[0].text,
              "[dorva] " + label + ": could not be created (out of memory), inert until re-created");
    EXPECT_EQ(x->proc, nullptr);
    EXPECT_EQ(x->ui, nullptr);
    EXPECT_EQ(x->label, nullptr);
    EXPECT_EQ(x->ctl_out, nullptr);
    EXPECT_EQ(x->in_vecs, nullptr);
    EXPECT_EQ(x->out_vecs, nullptr);
    EXPECT_EQ(x->scratch, nullptr);
    EXPECT_TRUE(fakepd::inlets(&x->obj).empty());
    EXPECT_TRUE(fakepd::outlets(&x->obj).empty());
    for (const char* sel : {"bang", "chunk", "active", "z-varmo/pitch", ""}) o.send(sel);
    o.send("pitch", {F(7)});
    o.send("pitch", {S("foo")});
    o.send("active", {F(0)});
    o.dsp(64, 44100);
    EXPECT_TRUE(fakepd::chain().empty()) << "an inert object added a routine to the DSP chain";
    EXPECT_TRUE(fakepd::sent().empty());
    EXPECT_EQ(fakepd::lines().size(), 1u);  // the creation's line only
    EXPECT_EQ(x->active, 1);
}

// A working object whose table may lack what could not be recorded: its
// entries stay well formed, a bang lists those that have a path, and audio
// runs.
void expectWorking(Object& o) {
    t_dorva* x = o.x;
    ASSERT_NE(x->ui, nullptr);
    ASSERT_NE(x->label, nullptr);
    ASSERT_NE(x->ctl_out, nullptr);
    EXPECT_EQ(fakepd::outlets(&x->obj).size(), 2u);
    EXPECT_TRUE(fakepd::lines().empty());  // a control left out is not reported
    const PdUI& ui = *x->ui;
    ASSERT_GE(ui.control_count, 0);
    ASSERT_LE(ui.control_count, 2);
    int listed = 0;
    for (int i = 0; i < ui.control_count; ++i) {
        if (!ui.controls[i].path) continue;
        ++listed;
        EXPECT_EQ(ui.controls[i].path[0], '/');
    }
    o.send("bang");
    EXPECT_EQ(int(fakepd::sent().size()), listed);
    o.dsp(64, 44100);
    ASSERT_EQ(fakepd::chain().size(), 1u);
    o.block();
    const Samples& out = o.block();
    EXPECT_TRUE(allFinite(out));
    EXPECT_FALSE(allZero(out));
    EXPECT_TRUE(fakepd::lines().empty());
}

struct Args {
    const char* name;
    std::vector<t_atom> (*make)();
    const char* label;    // what the console calls the object
    int32_t rate;         // the record's rate and crossfade length, set before anything can fail
    int32_t fade_blocks;
    int inert;            // the allocations whose failure leaves the object inert
};

void PrintTo(const Args& a, std::ostream* os) { *os << a.name; }

class CreationFaults : public ::testing::TestWithParam<Args> {};

TEST_P(CreationFaults, EveryAllocationFailsInTurn) {
    zclass();  // registered before any counting: setup allocates too
    const std::vector<t_atom> args = GetParam().make();
    fakepd::reset();
    heap::start();
    long sites = 0;
    {
        Object o;
        sites = sitesOf([&] { o.create(args); });
    }
    expectNothingLeaked();
    // The label, the processor, the table and its entries, the arrays.
    ASSERT_GE(sites, 8);

    int inert = 0, working = 0;
    for (long site = 1; site <= sites; ++site) {
        SCOPED_TRACE("allocation " + std::to_string(site) + " of " + std::to_string(sites));
        fakepd::reset();
        heap::start();
        {
            Object o;
            heap::fail_at(site);
            bool thrown = false;
            try {
                o.create(args);
            } catch (...) {
                thrown = true;
            }
            const bool failed = heap::failed();
            heap::fail_at(0);
            ASSERT_FALSE(thrown) << "creation threw into the host";
            ASSERT_TRUE(failed);
            ASSERT_NE(o.x, nullptr);
            EXPECT_EQ(o.x->rate, GetParam().rate);
            EXPECT_EQ(o.x->fade_blocks, GetParam().fade_blocks);
            EXPECT_EQ(o.x->active, 1);
            if (o.x->proc) {
                ++working;
                expectWorking(o);
            } else {
                ++inert;
                expectInert(o, GetParam().label);
            }
        }
        expectNothingLeaked();
    }
    std::cout << "[ sites    ] creation (" << GetParam().name << "): " << sites << " allocations injected, "
              << inert << " left an inert object, " << working << " a working one with a shorter table\n";
    // Growing the table or copying a path only loses that control; every
    // other failure leaves the object inert: the label, the processor, the
    // table, the three arrays, and with a name too long for a short string
    // the table's copy of it and the longer label.
    EXPECT_EQ(inert, GetParam().inert);
    EXPECT_GE(working, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, CreationFaults,
    ::testing::Values(Args{"no arguments", [] { return std::vector<t_atom>{}; }, "z_varmo~", -1, 68, 6},
                      Args{"rate", [] { return std::vector<t_atom>{F(48000)}; }, "z_varmo~", 48000, 75, 6},
                      Args{"name", [] { return std::vector<t_atom>{S("left")}; }, "z_varmo~ left", -1, 68, 6},
                      Args{"name and rate",
                           [] { return std::vector<t_atom>{S("a_rather_long_instance_name"), F(48000)}; },
                           "z_varmo~ a_rather_long_instance_name", 48000, 75, 8},
                      Args{"long name and rate",
                           [] { return std::vector<t_atom>{S("an_instance_name_longer_than_a_short_string"), F(96000)}; },
                           "z_varmo~ an_instance_name_longer_than_a_short_string", 96000, 150, 8}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

z_varmo& processorOf(Object& o) { return *static_cast<z_varmo*>(o.x->proc); }

// After a scratch buffer could not be obtained: silent outputs (not the stale
// samples Pd left in them), controls still answering, and the next DSP start
// brings the audio back.
void expectSilentThenRecovers(Object& o, int n, float sr) {
    EXPECT_EQ(o.x->scratch, nullptr);
    EXPECT_TRUE(allZero(o.block()));
    EXPECT_TRUE(allZero(o.block()));
    fakepd::sent().clear();
    o.send("chunk");
    EXPECT_EQ(fakepd::sent().size(), 1u);
    o.dsp(n, sr);
    EXPECT_NE(o.x->scratch, nullptr);
    o.block();
    const Samples& out = o.block();
    EXPECT_TRUE(allFinite(out));
    EXPECT_FALSE(allZero(out));
}

TEST(DspStartFaults, FirstStartEveryAllocationFailsInTurn) {
    zclass();  // registered before any counting: setup allocates too
    const auto prepared = [](Object& o) {
        o.create({});
        o.send("pitch", {F(7)});
        o.send("chunk", {F(8)});
        o.prepare(64, 48000);
    };
    fakepd::reset();
    heap::start();
    long sites = 0;
    {
        Object o;
        prepared(o);
        sites = sitesOf([&] { o.start(); });
    }
    expectNothingLeaked();
    ASSERT_GE(sites, 2);  // the saved control values and the scratch buffer

    int defaults = 0, silent = 0;
    for (long site = 1; site <= sites; ++site) {
        SCOPED_TRACE("allocation " + std::to_string(site) + " of " + std::to_string(sites));
        fakepd::reset();
        heap::start();
        {
            Object o;
            prepared(o);
            heap::fail_at(site);
            o.start();
            const bool failed = heap::failed();
            heap::fail_at(0);
            ASSERT_TRUE(failed);
            EXPECT_EQ(o.x->rate, 48000);
            EXPECT_EQ(fakepd::chain().size(), 1u);
            if (processorOf(o).pitch == 7.0f) {
                // The values were kept, so the scratch buffers failed.
                ++silent;
                EXPECT_EQ(processorOf(o).chunk, 8.0f);
                expectSilentThenRecovers(o, 64, 48000);
            } else {
                // The values could not be saved: the processor's defaults.
                ++defaults;
                EXPECT_EQ(processorOf(o).pitch, 0.0f);
                EXPECT_EQ(processorOf(o).chunk, 1.0f);
                EXPECT_NE(o.x->scratch, nullptr);
                o.block();
                EXPECT_FALSE(allZero(o.block()));
            }
        }
        expectNothingLeaked();
    }
    std::cout << "[ sites    ] first DSP start: " << sites << " allocations injected, " << defaults
              << " restored the defaults, " << silent << " silenced the outputs until the next start\n";
    EXPECT_GE(defaults, 1);
    EXPECT_GE(silent, 1);
}

// Later DSP starts, with other block lengths, in every audio state; and the
// start that recovers after a failure, whose own allocations fail in turn.
TEST(DspStartFaults, LaterStartsEveryAllocationFailsInTurn) {
    zclass();  // registered before any counting: setup allocates too
    struct Case {
        const char* state;
        int first_n, later_n;
    };
    const Case cases[] = {{"active", 64, 128}, {"crossfading", 64, 8192}, {"bypassed", 1024, 1}};
    const auto prepared = [](Object& o, const Case& c) {
        o.create({F(44100)});
        o.dsp(c.first_n, 44100);
        o.block();
        if (std::string(c.state) != "active") o.send("active", {F(0)});
        if (std::string(c.state) == "bypassed")
            for (int i = 0; i < 100; ++i) o.block();
        o.prepare(c.later_n, 44100);
    };
    long total = 0;
    for (const Case& c : cases) {
        for (int recovering = 0; recovering < 2; ++recovering) {
            // The start under test: a plain later start, or the one after a
            // start whose scratch buffer failed.
            const auto underTest = [&](Object& o) {
                prepared(o, c);
                if (recovering) {
                    heap::fail_at(1);
                    o.start();
                    heap::fail_at(0);
                    EXPECT_EQ(o.x->scratch, nullptr);
                    o.prepare(c.later_n, 44100);
                }
            };
            fakepd::reset();
            heap::start();
            long sites = 0;
            {
                Object o;
                underTest(o);
                sites = sitesOf([&] { o.start(); });
            }
            expectNothingLeaked();
            ASSERT_GE(sites, 1 + recovering);  // the buffer, and the array again when recovering
            for (long site = 1; site <= sites; ++site) {
                SCOPED_TRACE(std::string(c.state) + (recovering ? ", recovering" : "") + ": allocation " +
                             std::to_string(site) + " of " + std::to_string(sites));
                fakepd::reset();
                heap::start();
                {
                    Object o;
                    underTest(o);
                    heap::fail_at(site);
                    o.start();
                    const bool failed = heap::failed();
                    heap::fail_at(0);
                    ASSERT_TRUE(failed);
                    EXPECT_EQ(o.x->fade_blocks, dorva_fadeblocks(44100, c.later_n));
                    if (std::string(c.state) == "bypassed") {
                        EXPECT_EQ(o.x->scratch, nullptr);
                        EXPECT_TRUE(allZero(o.block()));
                        o.dsp(c.later_n, 44100);
                        EXPECT_NE(o.x->scratch, nullptr);
                        // Steadily bypassed: the input passes unchanged.
                        const Samples& out = o.block();
                        EXPECT_EQ(out, (*o.signals)[1]);
                    } else {
                        expectSilentThenRecovers(o, c.later_n, 44100);
                    }
                }
                expectNothingLeaked();
            }
            total += sites;
        }
    }
    std::cout << "[ sites    ] later DSP starts: " << total << " allocations injected over "
              << sizeof cases / sizeof cases[0] << " states, plain and recovering\n";
}


// Every channel of a block sounds: none silent, none other than finite.
void expectEveryChannelSounds(const Samples& out, int n, int nchans) {
    ASSERT_EQ(out.size(), std::size_t(n) * std::size_t(nchans));
    for (int c = 0; c < nchans; ++c) {
        const Samples channel(out.begin() + std::ptrdiff_t(c) * n, out.begin() + std::ptrdiff_t(c + 1) * n);
        EXPECT_TRUE(allFinite(channel)) << "channel " << c;
        EXPECT_FALSE(allZero(channel)) << "channel " << c;
    }
}

// DSP starts with multichannel inputs: the first one, and later ones that
// add channels, take some away, or keep the count with other blocks, in
// every audio state. Each allocation of the start fails in turn: the
// object is then silent on every channel, with one line when there are
// several, or (the saved control values) runs on its defaults; the next
// start brings every channel back; nothing leaks.
TEST(DspStartFaults, MultichannelStartsEveryAllocationFailsInTurn) {
    zclass();  // registered before any counting: setup allocates too
    struct Case {
        const char* what;
        int from, to;  // channels before and at the start under test (0: no start before)
        const char* state;
        int n;
    };
    const Case cases[] = {
        {"first start, 3 channels", 0, 3, "active", 64},
        {"1 to 4 channels", 1, 4, "active", 64},
        {"2 to 5 channels, crossfading", 2, 5, "crossfading", 64},
        {"4 to 2 channels, bypassed", 4, 2, "bypassed", 64},
        {"3 channels, longer blocks", 3, 3, "active", 256},
        {"8 to 1 channel", 8, 1, "active", 64},
    };
    long total = 0;
    for (const Case& c : cases) {
        const auto prepared = [&](Object& o) {
            o.create({S("left")});
            o.send("chunk", {F(300)});
            if (c.from > 0) {
                o.dsp(64, 44100, c.from);
                o.block();
            }
            if (std::string(c.state) != "active") o.send("active", {F(0)});
            if (std::string(c.state) == "bypassed")
                for (int i = 0; i < 100; ++i) o.block();
            o.prepare(c.n, 44100, c.to);
        };
        fakepd::reset();
        heap::start();
        long sites = 0;
        {
            Object o;
            prepared(o);
            sites = sitesOf([&] { o.start(); });
            EXPECT_TRUE(fakepd::lines().empty());
        }
        expectNothingLeaked();
        ASSERT_GE(sites, 1) << c.what;
        for (long site = 1; site <= sites; ++site) {
            SCOPED_TRACE(std::string(c.what) + ": allocation " + std::to_string(site) + " of " + std::to_string(sites));
            fakepd::reset();
            heap::start();
            {
                Object o;
                prepared(o);
                heap::fail_at(site);
                o.start();
                const bool failed = heap::failed();
                heap::fail_at(0);
                ASSERT_TRUE(failed);
                if (o.x->scratch) {
                    // Only the saved control values of a first start were lost.
                    EXPECT_EQ(c.from, 0);
                    EXPECT_TRUE(fakepd::lines().empty());
                    EXPECT_EQ(processorOf(o).chunk, 1.0f);
                } else {
                    expectSilentWithoutMemory(o.x, "z_varmo~ left", c.to, c.from > 1 ? c.from - 1 : 0, c.to - 1,
                                              [&] { return o.block(); });
                    o.dsp(c.n, 44100, c.to);
                    EXPECT_NE(o.x->scratch, nullptr);
                }
                if (std::string(c.state) == "bypassed") o.send("active", {F(1)});
                for (int i = 0; i < 80; ++i) o.block();
                expectEveryChannelSounds(o.block(), c.n, c.to);
                EXPECT_EQ(o.x->channels.n_extra, c.to - 1);
            }
            expectNothingLeaked();
        }
        total += sites;
    }
    std::cout << "[ sites    ] multichannel DSP starts: " << total << " allocations injected over "
              << sizeof cases / sizeof cases[0] << " channel changes\n";
}

}  // namespace
