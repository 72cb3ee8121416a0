// Multichannel signals: each channel of a multichannel object against a
// single-channel object fed that channel, bit for bit; channel counts that
// change between DSP starts; memory that fails; and a Pd older than
// multichannel signals.

#include <cstring>
#include <memory>
#include <random>

#include "host_test.h"

namespace {

// One object with the signals of its current DSP run and its routine, run
// on its own (the stand-in host's chain holds the last start's only).
struct Shifter {
    t_dorva* x = nullptr;
    std::unique_ptr<Signals> s;
    fakepd::Routine routine;

    // A DSP start with an input of `nchans` channels. The outlet's signal
    // has one channel, so that the plug-in must ask for a signal of its own;
    // or, `in_place`, it is the input's own signal, as Pd may hand it over,
    // which the stand-in then keeps.
    void start(int n, float sr, int nchans, bool in_place = false) {
        s.reset(new Signals(3, n, sr, 1));
        s->buffers[1].assign(size_t(n) * size_t(nchans), 0.0f);
        s->signals[1].s_vec = s->buffers[1].data();
        s->signals[1].s_nchans = nchans;
        if (in_place) {
            s->share(2, 1);
            s->signals[2].s_nchans = nchans;
        }
        fakepd::dsp(&x->obj.ob_pd, s->pointers);
        ASSERT_FALSE(fakepd::chain().empty());
        routine = fakepd::chain().back();
    }
    void block() { ASSERT_EQ(routine.fn(routine.words.data()), routine.words.data() + routine.words.size()); }
    int n() const { return (*s)(1).s_n; }
    t_sample* in(int c) { return s->buffers[1].data() + size_t(c) * size_t(n()); }
    const t_sample* out(int c) const { return (*s)(2).s_vec + size_t(c) * size_t((*s)(2).s_n); }
    int out_channels() const { return (*s)(2).s_nchans; }
};

class Multichannel : public Host {
protected:
    Shifter multi;
    std::vector<Shifter> singles;  // singles[c] hears channel c
    std::mt19937 gen{7};
    long compared = 0;

    Shifter made(const std::vector<t_atom>& args = {}) {
        Shifter s;
        s.x = make(args);
        return s;
    }

    // A DSP start of everything: the multichannel object with C channels,
    // the singles with one each. New channels get new singles, which are
    // sent the controls' current values and share the object's bypass
    // state, a crossfade under way included; removed channels drop theirs.
    void start(int C, int n = 64, float sr = 44100, bool in_place = false) {
        multi.start(n, sr, C, in_place);
        EXPECT_EQ(multi.out_channels(), C);
        while (int(singles.size()) > C) singles.pop_back();
        while (int(singles.size()) < C) {
            singles.push_back(made());
            for (const char* control : {"chunk", "pitch"}) {
                t_atom value = F(value_of(control));
                send(singles.back().x, control, {value});
            }
            singles.back().x->active = multi.x->active;
            singles.back().x->fade_left = multi.x->fade_left;
        }
        for (Shifter& s : singles) s.start(n, sr, 1);
    }

    float value_of(const char* control) {
        fakepd::sent().clear();
        send(multi.x, control);
        EXPECT_EQ(fakepd::sent().size(), 1u);
        float v = fakepd::sent().empty() ? 0.0f : fakepd::sent()[0].atoms[0].a_w.w_float;
        fakepd::sent().clear();
        return v;
    }

    void all(const char* selector, t_float value) {
        send(multi.x, selector, {F(value)});
        for (Shifter& s : singles) send(s.x, selector, {F(value)});
    }

    // Blocks of noise, a different one in every channel, and every
    // channel's output against its single's.
    void blocks(int count) {
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (int b = 0; b < count; b++) {
            int n = multi.n();
            for (size_t c = 0; c < singles.size(); c++)
                for (int i = 0; i < n; i++) singles[c].in(0)[i] = multi.in(int(c))[i] = d(gen);
            std::fill(multi.s->buffers[0].begin(), multi.s->buffers[0].end(), 1000.0f);  // never heard
            multi.block();
            for (Shifter& s : singles) s.block();
            for (size_t c = 0; c < singles.size(); c++) {
                ASSERT_EQ(std::memcmp(multi.out(int(c)), singles[c].out(0), size_t(n) * sizeof(t_sample)), 0)
                    << "channel " << c << " of " << singles.size() << ", block " << b;
                ++compared;
            }
        }
    }
};

}  // namespace

TEST_F(Multichannel, EveryChannelEqualsASingleChannelObjectBitForBit) {
    for (bool in_place : {false, true})
    for (int C : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(C) + (in_place ? " channels, the outlet on the inlet's vector" : " channels"));
        fakepd::reset();
        singles.clear();
        multi = made();
        start(C, 64, 44100, in_place);
        all("chunk", 1500);
        all("pitch", 70);
        blocks(40);
        all("pitch", -120);  // a new value reaches every channel
        blocks(20);
        all("active", 0);  // the crossfade to the bypass, then the bypass
        blocks(80);
        all("active", 1);  // and back
        blocks(30);
        all("active", 1);  // a crossfade while active, restarted midway
        blocks(10);
        all("active", 0);
        blocks(10);
        // Every further channel has its own shifter.
        EXPECT_EQ(multi.x->channels.n_extra, C - 1);
        // One channel asks Pd for its outlet's signal all the same, as a
        // multichannel class must.
        ASSERT_EQ(fakepd::multiouts().size(), size_t(1 + C));
        EXPECT_EQ(fakepd::multiouts()[0].nchans, C);
    }
    EXPECT_GT(compared, 0);
}

TEST_F(Multichannel, ChannelsKeepTheirStateAcrossStartsThatChangeTheCount) {
    multi = made();
    start(2);
    all("chunk", 900);
    all("pitch", 35);
    blocks(30);
    start(5);  // channels 0 and 1 go on, 2 to 4 start afresh with the current values
    EXPECT_EQ(multi.x->channels.n_extra, 4);
    blocks(30);
    all("pitch", -50);
    fakepd::heap::start();
    start(3);  // 3 and 4 are released
    EXPECT_EQ(multi.x->channels.n_extra, 2);
    EXPECT_GE(fakepd::heap::foreign_releases(), 2);
    fakepd::heap::stop();
    blocks(30);
    start(3, 128, 44100);  // the same count with longer blocks
    blocks(20);
    start(1);
    EXPECT_EQ(multi.x->channels.n_extra, 0);
    EXPECT_EQ(multi.x->channels.extra, nullptr);
    // One channel of floats runs on the record's own vectors again.
    EXPECT_EQ(multi.x->channels.wires == &multi.x->channels.own, sizeof(t_sample) == sizeof(float));
    blocks(20);
    start(8);
    all("active", 0);
    blocks(90);
    start(10);  // new channels while bypassed: bypassed too
    blocks(5);
    all("active", 1);
    blocks(30);
    start(12);  // new channels mid-fade join it: their dry input against a fresh shifter
    blocks(50);
    all("active", 0);
    blocks(20);
    start(3);  // fewer channels mid-fade: the rest fade on
    blocks(60);
}

TEST_F(Multichannel, ChannelsFollowAFirstStartAtTheHostsRate) {
    multi = made();  // no rate: the first start initialises at the host's
    send(multi.x, "pitch", {F(7)});
    start(3, 64, 48000);
    EXPECT_EQ(multi.x->rate, 48000);
    for (int c = 0; c < 2; c++) EXPECT_EQ(static_cast<z_varmo*>(multi.x->channels.extra[c].proc)->sample_rate, 48000);
    all("chunk", 2000);
    blocks(30);
}

// Without memory for its channels the object is silent on every channel
// and says so once per DSP start; a later start brings the sound back.
TEST_F(Multichannel, FailedChannelsGiveSilenceAndOneLinePerStartThenRecover) {
    multi = made({S("left")});
    start(2);
    all("chunk", 600);
    blocks(10);
    for (long site = 1;; site++) {
        SCOPED_TRACE(site);
        fakepd::lines().clear();
        Signals s(3, 64, 44100, 1);
        s.buffers[1].assign(64 * 4, 0.5f);
        s.signals[1].s_vec = s.buffers[1].data();
        s.signals[1].s_nchans = 4;
        fakepd::heap::start();
        fakepd::heap::fail_at(site);
        fakepd::dsp(&multi.x->obj.ob_pd, s.pointers);
        bool failed = fakepd::heap::failed();
        fakepd::heap::fail_at(0);
        if (!failed) {
            EXPECT_TRUE(fakepd::lines().empty());
            fakepd::heap::stop();
            ASSERT_GE(site, 4);  // the shifters, their cells, the scratch buffer, the wiring
            break;
        }
        fakepd::Routine r = fakepd::chain().back();
        t_sample* out = s.pointers[2]->s_vec;
        // The shifters there were stay for the next start; new ones stay
        // fresh when what failed came after them.
        expectSilentWithoutMemory(multi.x, "z_varmo~ left", 4, 1, 3, [&] {
            std::fill(out, out + 4 * 64, 777.0f);  // what another signal left there
            r.fn(r.words.data());
            return Samples(out, out + 4 * 64);
        });
        fakepd::heap::stop();
        ASSERT_LT(site, 50);
    }
    // The start that failed took nothing away: channels 0 and 1 go on as
    // their singles do, and the new ones start afresh.
    start(4);
    blocks(20);
}

// A Pd before 0.54 has no channel count in its signal descriptor: whatever
// sits there is not read, the outlet is Pd's own and one block long.
TEST_F(Multichannel, OlderPdGetsOneChannelWhateverTheDescriptorHolds) {
    fakepd::reset();
    fakepd::set_version(0, 53, 1);
    z_varmo_tilde_setup();
    t_dorva* x = make();
    t_dorva* reference = make();
    send(x, "chunk", {F(800)});
    send(reference, "chunk", {F(800)});
    send(x, "pitch", {F(120)});
    send(reference, "pitch", {F(120)});
    Signals s(3, 64, 44100, 1), r(3, 64, 44100, 1);
    for (fakepd_signal& sig : s.signals) sig.s_nchans = 5;  // another field of Pd 0.53's
    s.buffers[2].assign(64 * 5, 777.0f);
    s.signals[2].s_vec = s.buffers[2].data();
    dsp(x, s);
    fakepd::Routine routine = fakepd::chain().back();
    dsp(reference, r);
    EXPECT_TRUE(fakepd::multiouts().empty());
    EXPECT_EQ(x->channels.count, 1);
    EXPECT_EQ(x->channels.n_extra, 0);
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int b = 0; b < 20; b++) {
        for (int i = 0; i < 64; i++) s[1][i] = r[1][i] = d(gen);
        routine.fn(routine.words.data());
        fakepd::tick();
        ASSERT_EQ(std::memcmp(s[2].data(), r[2].data(), 64 * sizeof(t_sample)), 0) << b;
        for (int i = 64; i < 64 * 5; i++) ASSERT_EQ(s[2][i], 777.0f);
    }
}
