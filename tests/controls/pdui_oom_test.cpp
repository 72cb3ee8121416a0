// The control table when memory runs out: the entry array cannot grow, the
// path copy fails, or std::string cannot allocate. Failures are injected by
// the heap monitor; labels are long enough that std::string must allocate.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PdUI.h"
#include "heap.h"
#include "z_varmo.h"

namespace {

using testheap::Armed;

const std::string kLongName(40, 'n');
const std::string kLongLabel = "a label too long for any short-string buffer";

TEST(PdUIOutOfMemory, ArrayThatCannotGrowRecordsNothingAndTheNextControlTriesAgain) {
    float a = 0, b = 0, c = 0;
    PdUI ui;
    ui.addVerticalSlider("a", &a, 1, 0, 2, 1);
    ControlEntry* const table = ui.controls;
    {
        Armed fail(testheap::kRealloc, 0);
        ui.addVerticalSlider("b", &b, 1, 0, 2, 1);
    }
    ASSERT_EQ(ui.control_count, 1);
    EXPECT_EQ(ui.controls, table);
    EXPECT_STREQ(ui.controls[0].path, "/a");
    EXPECT_EQ(ui.controls[0].cell, &a);

    ui.addButton("c", &c);
    ASSERT_EQ(ui.control_count, 2);
    EXPECT_STREQ(ui.controls[1].path, "/c");
    EXPECT_EQ(ui.controls[1].cell, &c);
}

TEST(PdUIOutOfMemory, FailedPathCopyStillCountsTheEntryWithoutAPath) {
    testheap::start();
    {
        float a = 0, b = 0;
        PdUI ui;
        {
            Armed fail(testheap::kStrdup, 0);
            ui.addHorizontalSlider("a", &a, 1, 0, 2, 0.5f);
        }
        ui.addButton("b", &b);
        ASSERT_EQ(ui.control_count, 2);
        const ControlEntry& e = ui.controls[0];
        EXPECT_EQ(e.path, nullptr);
        EXPECT_EQ(e.type, CTL_HSLIDER);
        EXPECT_EQ(e.cell, &a);
        EXPECT_EQ(e.initial, 1);
        EXPECT_EQ(e.min, 0);
        EXPECT_EQ(e.max, 2);
        EXPECT_EQ(e.step, 0.5f);
        EXPECT_STREQ(ui.controls[1].path, "/b");
    }  // the destructor skips the missing path
    EXPECT_EQ(testheap::live(testheap::kC), 0);
    testheap::stop();
}

TEST(PdUIOutOfMemory, FullPathThatCannotBeBuiltLeavesTheTableAsItWas) {
    float cell = 0;
    PdUI ui(kLongName.c_str());
    ui.addButton("first", &cell);
    ControlEntry* const table = ui.controls;
    {
        Armed fail(testheap::kNew, 0);
        EXPECT_NO_THROW(ui.addToggleButton(kLongLabel.c_str(), &cell));
        ASSERT_GT(testheap::attempts(), 0) << "operator new is not the test's own";
    }
    EXPECT_EQ(ui.control_count, 1);
    EXPECT_EQ(ui.controls, table);
    EXPECT_EQ(testheap::last_realloc_size(), sizeof(ControlEntry));  // no spare entry was grown
    ui.addToggleButton("next", &cell);
    EXPECT_EQ(ui.control_count, 2);
}

TEST(PdUIOutOfMemory, BoxThatCannotBePushedLeavesTheGroupPathAsItWas) {
    PdUI ui(kLongName.c_str());
    for (int fail_at = 0;; ++fail_at) {
        int calls;
        {
            Armed fail(testheap::kNew, fail_at);
            EXPECT_NO_THROW(ui.openVerticalBox(kLongLabel.c_str()));
            calls = int(testheap::attempts());
        }
        if (calls <= fail_at) break;  // every allocation of a push has been failed once
        EXPECT_EQ(ui.group_path, kLongName) << "failing allocation " << fail_at;
        ui.group_path = kLongName;
    }
    EXPECT_EQ(ui.group_path, kLongName + "/a-label-too-long-for-any-short-string-buffer");
}

// Runs a declaration with its n-th allocation failing, for every n, and
// checks after each run that nothing was thrown, that the counted entries
// are filled (in declaration order, each with a canonical path or none) and
// that destroying the table gives back every block. The declared controls'
// cells lie in [first_cell, end_cell) in declaration order.
template <class Declare>
void sweepFailures(Declare declare, const float* first_cell, const float* end_cell, int controls_declared) {
    for (int fail_at = 0;; ++fail_at) {
        SCOPED_TRACE("failing allocation " + std::to_string(fail_at));
        testheap::start();
        int calls;
        {
            PdUI ui(kLongName.c_str());
            {
                Armed fail(testheap::kAll, fail_at);
                EXPECT_NO_THROW(declare(ui));
                calls = int(testheap::attempts());
            }
            const bool failed = calls > fail_at;
            EXPECT_GE(ui.control_count, failed ? controls_declared - 1 : controls_declared);
            EXPECT_LE(ui.control_count, controls_declared);
            const float* previous = first_cell - 1;
            for (int i = 0; i < ui.control_count; ++i) {
                const ControlEntry& e = ui.controls[i];
                EXPECT_GT(e.cell, previous) << "entry " << i;
                EXPECT_LT(e.cell, end_cell) << "entry " << i;
                previous = e.cell;
                if (e.path) {
                    EXPECT_EQ(e.path[0], '/');
                    EXPECT_EQ(std::string(e.path).find("//"), std::string::npos) << e.path;
                } else {
                    EXPECT_TRUE(failed);
                }
            }
        }
        EXPECT_EQ(testheap::live(testheap::kC), 0);
        EXPECT_EQ(testheap::live(testheap::kNew), 0);
        testheap::stop();
        if (calls <= fail_at) break;  // this run had no failure: all have been tried
    }
}

TEST(PdUIOutOfMemory, EveryFailingAllocationDuringTheShifterDeclaration) {
    auto shifter = std::make_unique<z_varmo>();
    shifter->init(48000);
    sweepFailures([&](UI& ui) { shifter->buildUserInterface(&ui); }, &shifter->chunk, &shifter->pitch + 1, 2);
}

TEST(PdUIOutOfMemory, EveryFailingAllocationDuringNestedLongDeclarations) {
    float cells[4] = {};
    sweepFailures(
        [&](UI& ui) {
            ui.openTabBox(kLongLabel.c_str());
            ui.addButton(kLongLabel.c_str(), &cells[0]);
            ui.openHorizontalBox("inner box with a long label");
            ui.addNumEntry(kLongLabel.c_str(), &cells[1], 0, 0, 1, 1);
            ui.addHorizontalBargraph("short", &cells[2], 0, 1);
            ui.closeBox();
            ui.addCheckButton(nullptr, &cells[3]);
            ui.closeBox();
        },
        cells, cells + 4, 4);
}

}  // namespace
