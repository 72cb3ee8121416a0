// Registration, creation from arguments, destruction (failed creations:
// tests/reliability).

#include <cmath>
#include <limits>

#include "host_test.h"

// SetUp has already registered the class and then cleared the console, so the test registers again
// to have a banner to count.
TEST_F(Host, SetupRegistersTheClassAndPrintsOneBanner) {
    fakepd::reset();
    z_varmo_tilde_setup();

    t_class* c = dorva_class;
    ASSERT_EQ(c, fakepd::find_class("z_varmo~"));
    EXPECT_EQ(c->newmethod, (t_newmethod)(t_method)dorva_new);
    EXPECT_EQ(c->freemethod, (t_method)dorva_free);
    EXPECT_EQ(c->size, sizeof(t_dorva));
    EXPECT_EQ(c->flags, CLASS_MULTICHANNEL);  // the stand-in host is a Pd 0.55
    EXPECT_EQ(c->args, std::vector<t_atomtype>{A_GIMME});
    EXPECT_EQ(c->anything, (t_method)dorva_any);

    const fakepd_method* dsp = fakepd::find_method(c, gensym("dsp"));
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->fn, (t_method)dorva_dsp);
    // A_CANT keeps patches out: dorva_dsp expects a signal array, and the atoms of a message would
    // be read as one.
    EXPECT_EQ(dsp->args, std::vector<t_atomtype>{A_CANT});
    const fakepd_method* signal = fakepd::find_method(c, &s_signal);
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->fn, (t_method)nullfn);
    EXPECT_TRUE(signal->args.empty());

    ASSERT_EQ(fakepd::lines().size(), 1u);
    EXPECT_FALSE(fakepd::lines()[0].error);
    EXPECT_EQ(fakepd::lines()[0].text, "[dorva] z_varmo~: 1 inputs, 1 outputs");
}

// The same file loads in every Pd from 0.51 on: only a Pd that has
// multichannel signals is told that the class takes them.
TEST_F(Host, MultichannelIsDeclaredOnlyToAPdThatHasIt) {
    // The versions sit on both sides of 0.54, where the flag must appear. 1.0.0 has a minor number
    // of 0, so a check that looked at the minor number alone would leave the flag out.
    struct Case {
        int major, minor, bugfix;
        int flags;
    } cases[] = {{0, 51, 0, 0}, {0, 53, 1, 0}, {0, 54, 0, CLASS_MULTICHANNEL}, {0, 55, 2, CLASS_MULTICHANNEL},
                 {1, 0, 0, CLASS_MULTICHANNEL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // reset() puts the version back to 0.55.2, so it must come before set_version, and setup
        // after both because it reads the version.
        fakepd::reset();
        fakepd::set_version(c.major, c.minor, c.bugfix);
        z_varmo_tilde_setup();
        EXPECT_EQ(dorva_class->flags, c.flags);
        EXPECT_EQ(dorva_multichannel != nullptr, c.flags != 0);
        ASSERT_EQ(fakepd::lines().size(), 1u);
        EXPECT_EQ(fakepd::lines()[0].text, "[dorva] z_varmo~: 1 inputs, 1 outputs");
    }
}

TEST_F(Host, DspMessageFromAPatchCannotReachTheDspStart) {
    t_dorva* x = make();
    EXPECT_FALSE(fakepd::send(&x->obj.ob_pd, gensym("dsp")));
    EXPECT_TRUE(fakepd::chain().empty());
}

TEST(Conversion, FloatToIntTruncatesAndGivesIntMinOutsideTheRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Floats are 128 apart just below 2^31 and 256 apart above it, so 2147483520 is the largest
    // that fits and -2147483904 the first one too low. INT32_MIN is both the true result for
    // -2147483648 and the mark for out-of-range, infinite and NaN input.
    struct Case {
        float in;
        int32_t out;
    } cases[] = {
        {0.0f, 0},          {0.5f, 0},       {-0.9f, 0},         {44100.9f, 44100},        {-5.0f, -5},
        {2147483520.0f, 2147483520},         {-2147483648.0f, INT32_MIN},                  {2147483648.0f, INT32_MIN},
        {-2147483904.0f, INT32_MIN},         {1e10f, INT32_MIN}, {-1e10f, INT32_MIN},       {inf, INT32_MIN},
        {-inf, INT32_MIN}, {nan, INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(dorva_int(c.in), c.out) << c.in;
}

struct Creation {
    const char* what;
    std::vector<t_atom> args;
    // The last float argument as dorva_int converts it, or -1 when there is none.
    int32_t rate;
    // The expected figures follow init_rate / 640 with the fraction dropped: 44100 gives 68, 48000
    // gives 75, 640 gives 1 and 639 gives 0.
    int32_t fade_blocks;
    // The rate if it is above zero, else 44100. The fallback covers -1 for no argument, 0.5
    // truncated to 0, and INT32_MIN from 1e10 or NaN.
    int init_rate;
    const char* label;
    const char* first_path;
};

TEST_F(Host, CreationArguments) {
    t_atom deffloat = F(48000), defsym = S("ds");
    deffloat.a_type = A_DEFFLOAT;
    defsym.a_type = A_DEFSYM;
    // The last float and the last symbol win, each on its own: left 48000 right 96000 gives rate
    // 96000 and name right. Atoms of other types are passed over without ending the scan.
    const Creation cases[] = {
        {"none", {}, -1, 68, 44100, "z_varmo~", "/z-varmo/chunk"},
        {"48000", {F(48000)}, 48000, 75, 48000, "z_varmo~", "/z-varmo/chunk"},
        {"44100.9", {F(44100.9f)}, 44100, 68, 44100, "z_varmo~", "/z-varmo/chunk"},
        {"96000", {F(96000)}, 96000, 150, 96000, "z_varmo~", "/z-varmo/chunk"},
        {"0", {F(0)}, 0, 68, 44100, "z_varmo~", "/z-varmo/chunk"},
        {"0.5", {F(0.5f)}, 0, 68, 44100, "z_varmo~", "/z-varmo/chunk"},
        {"-5", {F(-5)}, -5, 68, 44100, "z_varmo~", "/z-varmo/chunk"},
        {"300", {F(300)}, 300, 0, 300, "z_varmo~", "/z-varmo/chunk"},
        {"639", {F(639)}, 639, 0, 639, "z_varmo~", "/z-varmo/chunk"},
        {"640", {F(640)}, 640, 1, 640, "z_varmo~", "/z-varmo/chunk"},
        {"1e10", {F(1e10f)}, INT32_MIN, 68, 44100, "z_varmo~", "/z-varmo/chunk"},
        {"nan", {F(std::nanf(""))}, INT32_MIN, 68, 44100, "z_varmo~", "/z-varmo/chunk"},
        {"left 48000 right 96000", {S("left"), F(48000), S("right"), F(96000)}, 96000, 150, 96000,
         "z_varmo~ right", "/right/z-varmo/chunk"},
        {"a lone symbol", {S("left")}, -1, 68, 44100, "z_varmo~ left", "/left/z-varmo/chunk"},
        {"name kept verbatim", {S("my_inst")}, -1, 68, 44100, "z_varmo~ my_inst", "/my_inst/z-varmo/chunk"},
        {"default-typed atoms", {defsym, deffloat}, 48000, 75, 48000, "z_varmo~ ds", "/ds/z-varmo/chunk"},
        {"other atom types", {fakepd::atom_of_type(A_SEMI), F(48000), fakepd::atom_of_type(A_POINTER),
                              fakepd::atom_of_type(A_COMMA), fakepd::atom_of_type(A_DOLLAR)},
         48000, 75, 48000, "z_varmo~", "/z-varmo/chunk"},
    };
    for (const Creation& c : cases) {
        SCOPED_TRACE(c.what);
        t_dorva* x = make(c.args);
        ASSERT_NE(x->proc, nullptr);
        EXPECT_EQ(x->rate, c.rate);
        EXPECT_EQ(x->fade_blocks, c.fade_blocks);
        EXPECT_EQ(static_cast<z_varmo*>(x->proc)->sample_rate, c.init_rate);
        EXPECT_EQ(*x->label, c.label);
        EXPECT_EQ(x->active, 1);
        EXPECT_EQ(x->fade_left, 0);
        ASSERT_EQ(x->ui->control_count, 2);
        EXPECT_STREQ(x->ui->controls[0].path, c.first_path);
    }
}

TEST_F(Host, CompleteInstanceHasItsInletsOutletsAndArrays) {
    t_dorva* x = make();
    EXPECT_EQ(x->n_in, 1);
    EXPECT_EQ(x->n_out, 1);
    ASSERT_NE(x->in_vecs, nullptr);
    ASSERT_NE(x->out_vecs, nullptr);
    ASSERT_NE(x->scratch, nullptr);
    EXPECT_EQ(x->scratch[0], nullptr);

    // The object's own leftmost inlet is Pd's; the plug-in adds the signal inlet.
    auto ins = fakepd::inlets(&x->obj);
    ASSERT_EQ(ins.size(), 1u);
    EXPECT_EQ(ins[0]->dest, &x->obj.ob_pd);
    EXPECT_EQ(ins[0]->from, &s_signal);
    EXPECT_EQ(ins[0]->to, &s_signal);

    auto outs = fakepd::outlets(&x->obj);
    // Pd numbers outlets in creation order and patches store their connections by that number, so
    // the message outlet has to stay first and the signal outlet second.
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0], x->ctl_out);
    EXPECT_EQ(outs[0]->type, nullptr);
    EXPECT_EQ(outs[1]->type, &s_signal);

    // The controls point into the processor, which starts at its defaults.
    z_varmo* p = static_cast<z_varmo*>(x->proc);
    // Because the cells are the processor's own fields, a control message changes the sound
    // without any copying step.
    EXPECT_EQ(x->ui->controls[0].cell, &p->chunk);
    EXPECT_EQ(x->ui->controls[1].cell, &p->pitch);
    EXPECT_EQ(x->ui->group_path, "");
    EXPECT_TRUE(fakepd::lines().empty());
}

TEST_F(Host, DestructionReleasesEverythingOnce) {
    // The count of DSP starts before destruction. The second start doubles the block size from 64
    // to 128, so whatever the first one allocated must be reused or released, not lost.
    for (int started : {0, 1, 2}) {
        fakepd::heap::start();
        // Created directly and not through make(), which would have TearDown destroy the object a
        // second time. The long name makes the label too big for the usual in-place storage of
        // std::string, so it needs the heap too.
        t_dorva* x = (t_dorva*)fakepd::create(dorva_class, {S("a_rather_long_instance_name")});
        for (int i = 0; i < started; i++) {
            Signals s(3, 64 << i, 44100);
            dsp(x, s);
        }
        fakepd::destroy(&x->obj.ob_pd);
        // Shows that the monitor was counting; without it, a live count of 0 would prove nothing.
        EXPECT_GT(fakepd::heap::allocations(), 0) << started;
        EXPECT_EQ(fakepd::heap::live(), 0) << started;
        EXPECT_EQ(fakepd::heap::foreign_releases(), 0) << started;
        fakepd::heap::stop();
    }
}

