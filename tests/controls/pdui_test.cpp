// The control table: what each UI operation records and how boxes shape
// the paths.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PdUI.h"
#include "heap.h"
#include "z_varmo.h"

namespace {

// A null path becomes "(null)" because a std::string cannot be built from a null pointer.
std::vector<std::string> paths(const PdUI& ui) {
    std::vector<std::string> out;
    for (int i = 0; i < ui.control_count; ++i) out.push_back(ui.controls[i].path ? ui.controls[i].path : "(null)");
    return out;
}

// The assertion on a null path returns from this helper only: the remaining fields go unchecked,
// but the calling test carries on. Floats are compared exactly because the table stores them as
// passed.
void expectEntry(const ControlEntry& e, int type, const char* path, const float* cell, float initial, float min,
                 float max, float step) {
    EXPECT_EQ(e.type, type);
    ASSERT_NE(e.path, nullptr);
    EXPECT_STREQ(e.path, path);
    EXPECT_EQ(e.cell, cell);
    EXPECT_EQ(e.initial, initial);
    EXPECT_EQ(e.min, min);
    EXPECT_EQ(e.max, max);
    EXPECT_EQ(e.step, step);
}

TEST(PdUI, StartsEmpty) {
    PdUI plain;
    EXPECT_EQ(plain.control_count, 0);
    EXPECT_EQ(plain.controls, nullptr);
    EXPECT_EQ(plain.group_path, "");
    PdUI from_null(nullptr);
    EXPECT_EQ(from_null.group_path, "");
    PdUI named("a//b/ x");  // kept verbatim, not mangled
    EXPECT_EQ(named.group_path, "a//b/ x");
}

// The instance name enters the group path unmangled, so "my_inst" keeps its underscore while the
// box label "z_varmo" becomes "z-varmo". Repeated slashes vanish only in the recorded path:
// "a//b/" stays as it is in group_path but gives "/a/b/z-varmo/chunk".
TEST(PdUI, PitchShifterTableWithAndWithoutInstanceName) {
    const struct {
        const char* instance;
        const char* chunk_path;
        const char* pitch_path;
        const char* group_after;
    } cases[] = {
        {nullptr, "/z-varmo/chunk", "/z-varmo/pitch", ""},
        {"left", "/left/z-varmo/chunk", "/left/z-varmo/pitch", "left"},
        {"my_inst", "/my_inst/z-varmo/chunk", "/my_inst/z-varmo/pitch", "my_inst"},
        {"a//b/", "/a/b/z-varmo/chunk", "/a/b/z-varmo/pitch", "a//b/"},
        {"/x", "/x/z-varmo/chunk", "/x/z-varmo/pitch", "/x"},
    };
    // One shifter serves all cases, as declaring its controls only hands out labels, ranges and
    // cell addresses.
    auto shifter = std::make_unique<z_varmo>();
    shifter->init(44100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance ? c.instance : "(no instance name)");
        PdUI ui(c.instance);
        shifter->buildUserInterface(&ui);
        ASSERT_EQ(ui.control_count, 2);
        expectEntry(ui.controls[0], CTL_VSLIDER, c.chunk_path, &shifter->chunk, 1, 1, 10000, 1);
        expectEntry(ui.controls[1], CTL_VSLIDER, c.pitch_path, &shifter->pitch, 0, -120, 120, 1);
        EXPECT_EQ(ui.group_path, c.group_after);
    }
}

// The group path goes "Main", "Main/Filter", back to "Main", then "Main/Env-elope" and
// "Main/Env-elope/Amp". Each control takes the path in force when it is added, so "Gain", added
// after the tab box closes, lands directly under "Main".
TEST(PdUI, NestedBoxesOfEveryKindShapeThePaths) {
    float cell = 0;
    PdUI ui;
    ui.openFrameBox("Main");
    ui.openTabBox("Filter");
    ui.addVerticalSlider("Cutoff", &cell, 0, 0, 1, 0);
    ui.closeBox();
    ui.addHorizontalSlider("Gain", &cell, 0, 0, 1, 0);
    ui.openHorizontalBox("Env elope");
    ui.openVerticalBox("Amp");
    ui.addNumEntry("Attack (ms)", &cell, 0, 0, 1, 0);
    ui.closeBox();
    EXPECT_EQ(ui.group_path, "Main/Env-elope");
    ui.closeBox();
    ui.closeBox();
    EXPECT_EQ(ui.group_path, "");
    EXPECT_EQ(paths(ui), (std::vector<std::string>{"/Main/Filter/Cutoff", "/Main/Gain", "/Main/Env-elope/Amp/Attack-ms"}));
}

TEST(PdUI, LabelsThatMangleToNothing) {
    float cell = 0;
    PdUI ui;
    ui.openVerticalBox("***");  // top level: the group path stays empty
    EXPECT_EQ(ui.group_path, "");
    // Neither the group nor the null label adds a segment, which leaves the bare "/".
    ui.addButton(nullptr, &cell);
    ui.closeBox();

    ui.openVerticalBox("z_varmo");
    // "__" mangles to an empty name, so the control gets the path of its box, "/z-varmo".
    ui.addButton("__", &cell);
    ui.closeBox();

    ui.openVerticalBox("Main");
    ui.openVerticalBox("***");
    // Below a non-empty group even an empty name adds its slash. closeBox cuts at the last slash,
    // so without this one the matching close would remove "Main" itself.
    EXPECT_EQ(ui.group_path, "Main/");
    ui.addButton("x", &cell);
    // An empty label in the group "Main/" keeps the trailing slash, giving "/Main/", where the box
    // "z_varmo" above gave no trailing slash.
    ui.addButton("", &cell);
    ui.closeBox();
    EXPECT_EQ(ui.group_path, "Main");
    ui.closeBox();
    EXPECT_EQ(paths(ui), (std::vector<std::string>{"/", "/z-varmo", "/Main/x", "/Main/"}));
}

// "a b" and "a_b" both mangle to "a-b". The entries are neither merged nor renamed, so only their
// order and their cells tell them apart.
TEST(PdUI, EqualPathsAreAllRecordedInOrder) {
    float a = 0, b = 0, c = 0;
    PdUI ui;
    ui.openVerticalBox("box");
    ui.addToggleButton("a b", &a);
    ui.addToggleButton("a_b", &b);
    ui.addToggleButton("a b", &c);
    ui.closeBox();
    ASSERT_EQ(paths(ui), (std::vector<std::string>(3, "/box/a-b")));
    EXPECT_EQ(ui.controls[0].cell, &a);
    EXPECT_EQ(ui.controls[1].cell, &b);
    EXPECT_EQ(ui.controls[2].cell, &c);
}

TEST(PdUI, CloseBoxBeyondThePushesEatsTheInitialGroupPath) {
    PdUI ui("a/b");
    ui.openVerticalBox("x");
    EXPECT_EQ(ui.group_path, "a/b/x");
    // Each close drops the text from the last slash on: "a/b/x" gives "a/b", then "a". With no
    // slash left the whole path goes, and closing on an empty path leaves it empty.
    for (const char* expected : {"a/b", "a", "", ""}) {
        ui.closeBox();
        EXPECT_EQ(ui.group_path, expected);
    }
    PdUI trailing("a/");  // a matching closeBox gives back the trailing "/"
    trailing.openVerticalBox("y");
    // The push adds its own slash after the one already there, so cutting at the last slash
    // restores "a/" exactly.
    EXPECT_EQ(trailing.group_path, "a//y");
    trailing.closeBox();
    EXPECT_EQ(trailing.group_path, "a/");
}

TEST(PdUI, IgnoredOperationsChangeNothing) {
    // The value 3 differs from every number passed below, so a write of an initial value or a
    // bound to the cell would show.
    float cell = 3;
    const char* names[] = {"one", "two", nullptr};
    PdUI ui("g");
    ui.addNumEntry("n", &cell, 1, 0, 2, 1);
    ControlEntry* const table = ui.controls;
    ui.addNumDisplay("shown", &cell, 2);
    ui.addTextDisplay("text", &cell, names, 0, 1);
    ui.run();
    ui.declare(&cell, "unit", "dB");
    EXPECT_EQ(ui.control_count, 1);
    EXPECT_EQ(ui.controls, table);
    EXPECT_EQ(ui.group_path, "g");
    EXPECT_EQ(cell, 3);
}

TEST(PdUI, EachOperationStoresItsTypeAndValues) {
    float cell = 5;  // recording never reads or writes the cell
    PdUI ui;
    ui.addButton("b", &cell);
    ui.addToggleButton("t", &cell);
    ui.addCheckButton("c", &cell);
    ui.addVerticalSlider("v", &cell, 7, 3, -3, 0);  // stored as passed, unchecked
    ui.addHorizontalSlider("h", &cell, -1, 0, 1, -0.5f);
    ui.addNumEntry("n", nullptr, 2, 1, 3, 0.25f);
    ui.addVerticalBargraph("vb", &cell, -3, 7);
    ui.addHorizontalBargraph("hb", &cell, 10, -10);
    // Buttons take no range and get 0, 0, 1, 1 for initial, min, max and step; bargraphs get 0 for
    // initial and step. The null cell and the reversed ranges must come back unchanged.
    ASSERT_EQ(ui.control_count, 8);
    expectEntry(ui.controls[0], CTL_BUTTON, "/b", &cell, 0, 0, 1, 1);
    expectEntry(ui.controls[1], CTL_TOGGLE, "/t", &cell, 0, 0, 1, 1);
    expectEntry(ui.controls[2], CTL_CHECKBOX, "/c", &cell, 0, 0, 1, 1);
    expectEntry(ui.controls[3], CTL_VSLIDER, "/v", &cell, 7, 3, -3, 0);
    expectEntry(ui.controls[4], CTL_HSLIDER, "/h", &cell, -1, 0, 1, -0.5f);
    expectEntry(ui.controls[5], CTL_NENTRY, "/n", nullptr, 2, 1, 3, 0.25f);
    expectEntry(ui.controls[6], CTL_VBARGRAPH, "/vb", &cell, 0, -3, 7, 0);
    expectEntry(ui.controls[7], CTL_HBARGRAPH, "/hb", &cell, 0, 10, -10, 0);
    EXPECT_EQ(cell, 5);
}

TEST(PdUI, ArrayGrowsByExactlyOneEntryPerControl) {
    float cell = 0;
    PdUI ui;
    for (int n = 1; n <= 5; ++n) {
        ui.addButton("b", &cell);
        // The monitor keeps the size of the last successful realloc whether or not it is counting,
        // so no start() is needed. The path copies come from strdup and do not disturb it.
        EXPECT_EQ(testheap::last_realloc_size(), n * sizeof(ControlEntry));
    }
}

// Random byte labels, null included, weighted towards separators.
const char* randomLabel(std::mt19937& rng, std::string& storage) {
    if (rng() % 8 == 0) return nullptr;
    static const char bytes[] = "ab/_ -/Z9";
    storage.clear();
    // Lengths run from 0 to 8, so empty labels occur besides the null ones.
    for (unsigned n = rng() % 9; n > 0; --n) {
        const unsigned pick = rng() % 3;
        // 1 + rng() % 255 covers 1 to 255 and never yields a zero byte, which would end the label
        // early. The - 1 keeps the terminating zero of the literal out of the other picks for the
        // same reason.
        storage += pick == 0 ? char(1 + rng() % 255) : bytes[rng() % (sizeof bytes - 1)];
    }
    // The pointer refers to the caller's string and holds only until the next call with the same
    // storage.
    return storage.c_str();
}

TEST(PdUI, RandomSequencesKeepPathsCanonicalAndBoxesBalanced) {
    // The fixed seed makes every run produce the same sequences, so the round number in a failure
    // message is enough to find it again.
    std::mt19937 rng(20261222);
    const char* const initial_groups[] = {nullptr, "", "left", "a//b/", "/x", "//"};
    float cells[4] = {};
    std::string label;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Counting starts before the table exists, and the inner scope destroys the table before
        // the count of live blocks is checked.
        testheap::start();
        {
            PdUI ui(initial_groups[rng() % 6]);
            std::vector<std::string> open;  // group path before each unclosed push
            int recorded = 0;
            std::vector<std::string> seen;  // each path as it was recorded
            for (int step = 0; step < 40; ++step) {
                // Of the 14 values, 4 open a box, 2 close one and 8 add a control. Opening is
                // twice as likely as closing, so the nesting tends to deepen over the 40 steps.
                const unsigned op = rng() % 14;
                if (op < 4) {
                    open.push_back(ui.group_path);
                    const char* l = randomLabel(rng, label);
                    if (op == 0) ui.openFrameBox(l);
                    if (op == 1) ui.openTabBox(l);
                    if (op == 2) ui.openHorizontalBox(l);
                    if (op == 3) ui.openVerticalBox(l);
                } else if (op < 6) {
                    // The close is made even with no box open and then eats into the initial group
                    // path. A result is expected only for a close that matches a push.
                    ui.closeBox();
                    if (!open.empty()) {
                        ASSERT_EQ(ui.group_path, open.back());
                        open.pop_back();
                    }
                } else {
                    const char* l = randomLabel(rng, label);
                    float* cell = &cells[rng() % 4];
                    switch (op) {
                        case 6: ui.addButton(l, cell); break;
                        case 7: ui.addToggleButton(l, cell); break;
                        case 8: ui.addCheckButton(l, cell); break;
                        case 9: ui.addVerticalSlider(l, cell, 0, 0, 1, 1); break;
                        case 10: ui.addHorizontalSlider(l, cell, 0, 0, 1, 1); break;
                        case 11: ui.addNumEntry(l, cell, 0, 0, 1, 1); break;
                        case 12: ui.addVerticalBargraph(l, cell, 0, 1); break;
                        default: ui.addHorizontalBargraph(l, cell, 0, 1); break;
                    }
                    ++recorded;
                    ASSERT_EQ(ui.control_count, recorded);
                    // This reference holds only until the next control is added, since growing the
                    // array may move it.
                    const ControlEntry& e = ui.controls[recorded - 1];
                    ASSERT_NE(e.path, nullptr);
                    EXPECT_EQ(e.path[0], '/') << e.path;
                    EXPECT_EQ(std::strstr(e.path, "//"), nullptr) << e.path;
                    EXPECT_EQ(e.cell, cell);
                    // Stores a copy of the text, so that a later change to the entry would show in
                    // the final comparison.
                    seen.push_back(e.path);
                }
            }
            EXPECT_EQ(paths(ui), seen);  // entries never change once recorded
        }
        EXPECT_EQ(testheap::live(testheap::kC), 0) << "table or paths not released";
        testheap::stop();
    }
}

}  // namespace
