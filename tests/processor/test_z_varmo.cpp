// The pitch shifter against worked examples, and the properties the host
// relies on: block boundaries leave no trace, in-place processing, the write
// counter wrapping, and finite output whatever the control cells hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IgnoringUI.h"
#include "UI.h"
#include "z_varmo.h"

namespace {

// NaN compares false with every number, so a check such as "chunk < 1" does not catch it. That is
// why the absurd controls below include it beside the infinities.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The controls must be set after init, which puts chunk back to 1 and pitch to 0. The object lives
// on the heap because it holds its whole delay line as a member array.
std::unique_ptr<z_varmo> makeShifter(int rate, float chunk, float pitch) {
    auto p = std::make_unique<z_varmo>();
    p->init(rate);
    p->chunk = chunk;
    p->pitch = pitch;
    return p;
}

// Runs everything as one compute call with separate buffers. The input is taken by value, so the
// caller's copy stays intact and data() gives the non-const pointer compute takes. Phases, history
// and write counter stay in p, so successive calls continue one stream.
std::vector<float> run(z_varmo& p, std::vector<float> in) {
    std::vector<float> out(in.size());
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    p.compute(int(in.size()), ins, outs);
    return out;
}

// A fixed seed makes the signal repeatable: two calls with the same n and seed return equal
// vectors.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Sample i holds i + 1, so an output value shows which input it came from, and 0 can only mean
// silence or a zero gain. Whole numbers this small are exact in a float.
std::vector<float> ramp(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = float(i + 1);
    return v;
}

// Distance in units in the last place between two finite floats.
std::int64_t ulps(float a, float b) {
    // Turns the bit pattern into an integer that rises with the float's value, so neighbouring
    // floats have neighbouring keys, across zero as well.
    auto key = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, sizeof i);
        // Negative floats are stored as sign and magnitude, so their raw integers run backwards;
        // the subtraction turns them round. -0.0f has the bits of INT32_MIN and gives 0, the key
        // of +0.0f; the next float below gives -1.
        return i < 0 ? std::int64_t(INT32_MIN) - i : std::int64_t(i);
    };
    // The difference needs 64 bits: the largest and the lowest finite float lie about 4.28e9
    // apart, more than an int32_t holds.
    return std::llabs(key(a) - key(b));
}

// A size mismatch ends this helper before any indexing. Sample mismatches do not, so one run
// reports each sample that is off.
void expectWithinOneUlp(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_LE(ulps(got[i], want[i]), 1) << "sample " << i << ": got " << got[i] << ", want " << want[i];
}

// Compares member by member, leaving out padding and the virtual table pointer. The floats are
// compared as bits, so a NaN equals an identical NaN, and +0 differs from -0.
bool sameState(const z_varmo& a, const z_varmo& b) {
    return a.sample_rate == b.sample_rate && a.write_pos == b.write_pos &&
           std::memcmp(a.delay_line, b.delay_line, sizeof a.delay_line) == 0 &&
           std::memcmp(&a.chunk, &b.chunk, sizeof(float)) == 0 &&
           std::memcmp(&a.pitch, &b.pitch, sizeof(float)) == 0 &&
           std::memcmp(a.phase, b.phase, sizeof a.phase) == 0;
}

// One worked case: the settings for a freshly initialised shifter, its input and the expected
// output. The name also becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct Example {
    const char* name;
    int rate;
    float chunk, pitch;
    std::vector<float> input, output;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, MatchWithinOneUlp) {
    const Example& e = GetParam();
    auto p = makeShifter(e.rate, e.chunk, e.pitch);
    expectWithinOneUlp(run(*p, e.input), e.output);
}

// The ramp one sample late, times the two gains: 1 for one tap and about -4.37e-8 for the other.
// An input of 1 gives 1 - 4.37e-8, which rounds to 0.99999994; an input of 5 loses 2.2e-7, less
// than half an ulp there, and stays 5.
const std::vector<float> kRampOut = {0.0f, 0.99999994f, 1.9999999f, 2.9999998f, 3.9999998f, 5.0f};

// The advances below fit |2^(pitch/120) - 1| / chunk: pitch 120 with chunk 4 gives 1/4, and pitch
// -120 gives 0.5/4 = 0.125.
INSTANTIATE_TEST_SUITE_P(
    Worked, Examples,
    ::testing::Values(
        // Right after init both taps read one sample back; the rate only
        // decides the direction, so every positive rate gives the same.
        Example{"AfterInit44100", 44100, 1, 0, ramp(6), kRampOut},
        Example{"AfterInit1", 1, 1, 0, ramp(6), kRampOut},
        Example{"AfterInit96000", 96000, 1, 0, ramp(6), kRampOut},
        // Octave up: advance 0.25, shrinking; a phase of exactly 1 carries on.
        Example{"Chunk4OctaveUp", 44100, 4, 120, ramp(10),
                {0, 0, 1.4142135f, 1.9999999f, 0, 5.656854f, 5, 8.485281f, 6.9999995f, 0}},
        Example{"Chunk4OctaveUpOtherRate", 8000, 4, 120, ramp(10),
                {0, 0, 1.4142135f, 1.9999999f, 0, 5.656854f, 5, 8.485281f, 6.9999995f, 0}},
        // Octave down: advance 0.125, growing.
        Example{"Chunk4OctaveDown", 44100, 4, -120, ramp(10),
                {0, 0.70710677f, 1.847759f, 2, 4.302372f, 5.656854f, 7.074011f, 6, 4.553739f,
                 10.835187f}}),
    [](const auto& info) { return std::string(info.param.name); });

// At pitch 0 the taps stand still at half and all of the window: tap B at
// W/2 with gain 1, tap A at W (limited to 20000) with gain cos(pi/2).
TEST(ZVarmo, StillTapsAtPitchZero) {
    // Not zero, because the float nearest pi/2 is slightly above it and its cosine is slightly
    // negative. Leaving tap A out would shift results by more than an ulp wherever xB is small.
    const float gA = -4.371139e-08f;
    for (auto [chunk, dB, dA] : {std::tuple{1000.0f, 500, 1000}, std::tuple{30000.0f, 15000, 20000}}) {
        SCOPED_TRACE(chunk);
        auto p = makeShifter(44100, chunk, 0);
        // Longer than the largest delay of 20000, so in both cases the last samples hear real
        // input through both taps.
        const auto in = noise(25000, 7);
        const auto out = run(*p, in);
        std::vector<float> want(in.size());
        for (int i = 0; i < int(in.size()); ++i) {
            // Until the input has travelled the delay, a tap reads the zeros left by init.
            const float xB = i >= dB ? in[i - dB] : 0.0f;
            const float xA = i >= dA ? in[i - dA] : 0.0f;
            want[i] = 1.0f * xB + gA * xA;
        }
        expectWithinOneUlp(out, want);
    }
}

// (chunk, pitch) settings used by the property tests below.
const std::vector<std::pair<float, float>> kSettings = {
    {1, 0}, {4, 120}, {4, -120}, {2000, 70}, {2048, -35}, {333.7f, 13.5f}, {30000, 120}, {-5, 50}};

// Phases, history and write counter must all carry over from one compute call to the next. The
// state is compared too, because with a long window 64 samples are too few for every difference to
// reach the output.
TEST(ZVarmo, BlockBoundariesLeaveNoTrace) {
    for (auto [chunk, pitch] : kSettings) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk << " pitch " << pitch);
        auto whole = makeShifter(48000, chunk, pitch);
        auto split = makeShifter(48000, chunk, pitch);
        const auto in = noise(64, 3);
        const auto out = run(*whole, in);
        auto first = run(*split, {in.begin(), in.begin() + 32});
        auto second = run(*split, {in.begin() + 32, in.end()});
        first.insert(first.end(), second.begin(), second.end());
        EXPECT_EQ(0, std::memcmp(out.data(), first.data(), out.size() * sizeof(float)));
        EXPECT_TRUE(sameState(*whole, *split));
    }
}

// Input and output are the same pointer, so compute must take in each input sample before output
// overwrites it. The reference run works on a copy, which leaves buf unchanged for the second
// shifter.
TEST(ZVarmo, InPlaceEqualsSeparateBuffers) {
    for (auto [chunk, pitch] : kSettings) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk << " pitch " << pitch);
        auto a = makeShifter(44100, chunk, pitch);
        auto b = makeShifter(44100, chunk, pitch);
        auto buf = noise(5000, 11);
        const auto want = run(*a, buf);
        float* io[] = {buf.data()};
        b->compute(int(buf.size()), io, io);
        EXPECT_EQ(0, std::memcmp(want.data(), buf.data(), buf.size() * sizeof(float)));
    }
}

// Only the low 15 bits of the write counter index the delay line, so a
// counter started anywhere, including just short of 2^32, plays the same.
TEST(ZVarmo, WriteCounterWraps) {
    // The first start passes the end of the 32768-sample line after 11 samples, the second passes
    // 2^32 after 101. With 40000 samples both also go round the whole line.
    for (std::uint32_t start : {32767u - 10u, 0xFFFFFFFFu - 100u}) {
        SCOPED_TRACE(start);
        auto ref = makeShifter(44100, 3000, 70);
        auto p = makeShifter(44100, 3000, 70);
        // Must follow init, which zeroes the counter. The line is still silent here, so a
        // different start only rotates where samples are stored.
        p->write_pos = start;
        const auto in = noise(40000, 5);
        EXPECT_EQ(run(*ref, in), run(*p, in));
        // The sum wraps modulo 2^32 just as the counter does: the second start ends at 39899.
        EXPECT_EQ(p->write_pos, std::uint32_t(start + 40000u));
    }
}

// Compares a shifter that has played and is then initialised twice with a new one initialised
// once. The used one began at another rate, so a stale sample_rate would show.
TEST(ZVarmo, InitResetsEverythingAndTwiceIsOnce) {
    auto used = makeShifter(44100, 2000, 70);
    run(*used, noise(1000, 2));
    used->init(48000);
    used->init(48000);
    auto fresh = std::make_unique<z_varmo>();
    std::memset(static_cast<void*>(fresh.get()), 0xA5, sizeof(z_varmo));  // garbage before init
    // Construction has to follow the fill, which also overwrote the virtual table pointer that
    // virtual calls and the destructor depend on.
    new (fresh.get()) z_varmo;
    fresh->init(48000);
    EXPECT_TRUE(sameState(*used, *fresh));
    EXPECT_EQ(fresh->chunk, 1.0f);
    EXPECT_EQ(fresh->pitch, 0.0f);
    EXPECT_EQ(fresh->write_pos, 0u);
}

TEST(ZVarmo, CountOfZeroOrLessChangesNothing) {
    auto p = makeShifter(44100, 2000, 70);
    run(*p, noise(100, 4));
    // Taken after 100 samples, so the phases, counter and history being compared are no longer
    // those of a fresh object.
    auto before = std::make_unique<z_varmo>(*p);
    float sentinel = 123.0f;
    float* ins[] = {&sentinel};
    float* outs[] = {&sentinel};
    p->compute(0, ins, outs);
    p->compute(-5, ins, outs);
    EXPECT_TRUE(sameState(*p, *before));
    EXPECT_EQ(sentinel, 123.0f);
}

// Control values that would make the sweep speed or the gains not a number
// give silent blocks, which still record their input; usable values bring
// the sound straight back.
TEST(ZVarmo, AbsurdControlsGiveFiniteOutputAndRecover) {
    // With 120 to the octave, 15200 gives a ratio near 1.35e38, which still fits a float, while
    // 1e6 overflows to infinity. Both sides of that limit are tried with small and large windows.
    const std::vector<std::pair<float, float>> absurd = {
        {0, 0},     {0, 70},     {0.5f, 0},   {0.5f, -120}, {-5, 0},     {kNaN, 0},  {kInf, 70},
        {-kInf, 70}, {1e30f, 70}, {-1e30f, 70}, {1, kNaN},   {2000, kNaN}, {1, kInf}, {1, -kInf},
        {1, 1e6f},  {1, 15200},  {2, 15200},  {2000, 1e6f}, {kNaN, kNaN},
    };
    for (auto [chunk, pitch] : absurd) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk << " pitch " << pitch);
        auto p = makeShifter(44100, 2000, 70);
        const auto in = noise(3000, 9);
        run(*p, in);
        p->chunk = chunk;
        p->pitch = pitch;
        for (float y : run(*p, in)) ASSERT_TRUE(std::isfinite(y)) << y;
        // The phases feed the next block, so a NaN or infinity stored here could outlast the bad
        // controls.
        ASSERT_TRUE(std::isfinite(p->phase[0]) && std::isfinite(p->phase[1]));

        // The absurd block still recorded its input.
        for (std::uint32_t k = 1; k <= in.size(); ++k)
            ASSERT_EQ(p->delay_line[(p->write_pos - k) & z_varmo::kDelayMask], in[in.size() - k]);

        // There is no init here: the same object must recover from the control values alone.
        p->chunk = 2000;
        p->pitch = 70;
        bool sound = false;
        for (float y : run(*p, noise(4000, 10))) {
            ASSERT_TRUE(std::isfinite(y));
            sound = sound || y != 0.0f;
        }
        EXPECT_TRUE(sound);
    }
}

// A UI that records the calls it gets, as text.
struct RecordingUI : UI {
    // Kept in call order, so comparing the whole list also catches extra, missing or misplaced
    // calls.
    std::vector<std::string> calls;
    // Addresses handed over by the slider calls; null until a slider is declared.
    float* chunk = nullptr;
    float* pitch = nullptr;
    void add(const std::string& s) { calls.push_back(s); }
    // Expected texts go through this same function, so both sides have the same number of
    // decimals.
    static std::string f(float v) { return std::to_string(v); }
    void addButton(const char* l, float*) override { add(std::string("button ") + l); }
    void addToggleButton(const char* l, float*) override { add(std::string("toggle ") + l); }
    void addCheckButton(const char* l, float*) override { add(std::string("check ") + l); }
    // A label other than "chunk" lands in pitch; a wrong label still fails the test through the
    // recorded text.
    void addVerticalSlider(const char* l, float* c, float i, float lo, float hi, float s) override {
        (std::string(l) == "chunk" ? chunk : pitch) = c;
        add(std::string("vslider ") + l + " " + f(i) + " " + f(lo) + " " + f(hi) + " " + f(s));
    }
    void addHorizontalSlider(const char* l, float*, float, float, float, float) override {
        add(std::string("hslider ") + l);
    }
    void addNumEntry(const char* l, float*, float, float, float, float) override {
        add(std::string("nentry ") + l);
    }
    void addNumDisplay(const char* l, float*, int) override { add(std::string("numdisplay ") + l); }
    void addTextDisplay(const char* l, float*, const char* const*, float, float) override {
        add(std::string("textdisplay ") + l);
    }
    void addHorizontalBargraph(const char* l, float*, float, float) override { add(std::string("hbar ") + l); }
    void addVerticalBargraph(const char* l, float*, float, float) override { add(std::string("vbar ") + l); }
    void openFrameBox(const char* l) override { add(std::string("frame ") + l); }
    void openTabBox(const char* l) override { add(std::string("tab ") + l); }
    void openHorizontalBox(const char* l) override { add(std::string("hbox ") + l); }
    void openVerticalBox(const char* l) override { add(std::string("vbox ") + l); }
    void closeBox() override { add("close"); }
    void run() override { add("run"); }
};

// 17 and -3 differ from the declared initial values 1 and 0, so writing those initial values into
// the controls would be noticed.
TEST(ZVarmo, DeclaresItsTwoControlsWithoutTouchingThem) {
    auto p = makeShifter(44100, 17, -3);
    RecordingUI ui;
    p->buildUserInterface(&ui);
    const std::vector<std::string> want = {
        "vbox z_varmo",
        "vslider chunk " + RecordingUI::f(1) + " " + RecordingUI::f(1) + " " + RecordingUI::f(10000) + " " +
            RecordingUI::f(1),
        "vslider pitch " + RecordingUI::f(0) + " " + RecordingUI::f(-120) + " " + RecordingUI::f(120) + " " +
            RecordingUI::f(1),
        "close"};
    EXPECT_EQ(ui.calls, want);
    // The UI must get the addresses of the members themselves, since moving a slider writes
    // through them and compute reads the members.
    EXPECT_EQ(ui.chunk, &p->chunk);
    EXPECT_EQ(ui.pitch, &p->pitch);
    EXPECT_EQ(p->chunk, 17.0f);
    EXPECT_EQ(p->pitch, -3.0f);
}

TEST(ZVarmo, RunsAfterADoNothingUI) {
    auto p = makeShifter(44100, 1, 0);
    IgnoringUI ui;  // a UI that does nothing at all is a valid argument
    p->buildUserInterface(&ui);
    // Chunk 1 and pitch 0 are also what init sets, so the output must match the run right after
    // init.
    expectWithinOneUlp(run(*p, ramp(6)), kRampOut);
}

TEST(ZVarmo, CountsAndDestructionThroughTheInterface) {
    // Static because a local class cannot use the automatic variables of the function around it,
    // and the flag must outlive the deleted object.
    static bool destroyed = false;
    struct Probe : z_varmo {
        ~Probe() override { destroyed = true; }
    };
    dsp* d = new Probe;
    EXPECT_EQ(d->getNumInputs(), 1);
    EXPECT_EQ(d->getNumOutputs(), 1);
    // Deleting through the base pointer reaches ~Probe only if the destructor of dsp is virtual.
    delete d;
    EXPECT_TRUE(destroyed);
}

}  // namespace
