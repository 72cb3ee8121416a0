// Fuzzes the control table: arbitrary sequences of box and control calls
// with arbitrary byte labels. Checks after every call that each recorded
// path begins with "/" and holds no "//", that control_count counts the
// recorded entries with the values the call passed, that the segments made
// from labels hold only alphanumerics and single inner "-", and that a
// closeBox after a push restores the group path exactly.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PdUI.h"
#include "fuzz_input.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "control fuzzer: %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

struct Expected {
    int type;
    float* cell;
    float initial, min, max, step;
};

bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Checks the part of a path that comes from labels: segments of alphanumeric
// bytes with single "-" inside them.
void checkSegments(const std::string& path) {
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string seg = path.substr(start, end - start);
        if (!seg.empty()) {
            if (seg.front() == '-' || seg.back() == '-') fail("segment begins or ends with '-'", path);
            if (seg.find("--") != std::string::npos) fail("segment holds '--'", path);
            for (unsigned char c : seg)
                if (!std::isalnum(c) && c != '-') fail("segment holds a byte that is not alphanumeric", path);
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zvfuzz::Input in(data, size);
    float cells[4] = {0.0f, 1.0f, 2.0f, 3.0f};

    // The initial group path: none, or arbitrary bytes (not mangled).
    const std::uint8_t head = in.byte();
    std::string initial;
    const bool with_initial = head & 1;
    const bool free_initial = head & 2;  // arbitrary bytes, else labels' kind of bytes only
    if (with_initial) initial = in.bytes(24);
    if (with_initial && !free_initial)
        for (char& c : initial)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '/';
    PdUI ui(with_initial ? initial.c_str() : nullptr);
    if (ui.group_path != initial) fail("initial group path not copied verbatim", ui.group_path);

    std::vector<Expected> expected;
    std::vector<std::string> pushed;  // group paths before each open box

    for (int step = 0; step < 256 && !in.empty(); ++step) {
        const std::uint8_t op = in.byte();
        std::string label_text = in.bytes(16);
        const char* label = (op & 0x80) ? nullptr : label_text.c_str();
        float* cell = (op & 0x40) ? nullptr : &cells[op % 4];
        const float a = in.interestingFloat(), b = in.interestingFloat();
        const float c = in.interestingFloat(), d = in.interestingFloat();
        const std::string before = ui.group_path;

        switch (op % 17) {
            case 0: ui.addButton(label, cell); expected.push_back({CTL_BUTTON, cell, 0, 0, 1, 1}); break;
            case 1: ui.addToggleButton(label, cell); expected.push_back({CTL_TOGGLE, cell, 0, 0, 1, 1}); break;
            case 2: ui.addCheckButton(label, cell); expected.push_back({CTL_CHECKBOX, cell, 0, 0, 1, 1}); break;
            case 3: ui.addVerticalSlider(label, cell, a, b, c, d); expected.push_back({CTL_VSLIDER, cell, a, b, c, d}); break;
            case 4: ui.addHorizontalSlider(label, cell, a, b, c, d); expected.push_back({CTL_HSLIDER, cell, a, b, c, d}); break;
            case 5: ui.addNumEntry(label, cell, a, b, c, d); expected.push_back({CTL_NENTRY, cell, a, b, c, d}); break;
            case 6: ui.addVerticalBargraph(label, cell, a, b); expected.push_back({CTL_VBARGRAPH, cell, 0, a, b, 0}); break;
            case 7: ui.addHorizontalBargraph(label, cell, a, b); expected.push_back({CTL_HBARGRAPH, cell, 0, a, b, 0}); break;
            case 8: ui.addNumDisplay(label, cell, int(op)); break;
            case 9: {
                const char* names[] = {label, "x", nullptr};
                ui.addTextDisplay(label, cell, names, a, b);
                break;
            }
            case 10: ui.run(); break;
            case 11: ui.declare(cell, label ? label : "key", "value"); break;
            case 12: ui.openFrameBox(label); pushed.push_back(before); break;
            case 13: ui.openTabBox(label); pushed.push_back(before); break;
            case 14: ui.openHorizontalBox(label); pushed.push_back(before); break;
            case 15: ui.openVerticalBox(label); pushed.push_back(before); break;
            case 16:
                ui.closeBox();
                if (!pushed.empty()) {
                    if (ui.group_path != pushed.back()) fail("closeBox did not restore the group path", ui.group_path);
                    pushed.pop_back();
                }
                break;
        }
        if (op % 17 >= 8 && op % 17 <= 11 && ui.group_path != before) fail("a non-recording call changed the group path", ui.group_path);

        if (ui.control_count != int(expected.size())) fail("control_count differs from the recorded entries", std::to_string(ui.control_count));
        if (ui.control_count > 0 && ui.controls == nullptr) fail("entries counted but no array", "");
        for (int i = 0; i < ui.control_count; ++i) {
            const ControlEntry& e = ui.controls[i];
            const Expected& x = expected[std::size_t(i)];
            if (e.path == nullptr) fail("entry without a path", std::to_string(i));
            const std::string path = e.path;
            if (path.empty() || path[0] != '/') fail("path does not begin with '/'", path);
            if (path.find("//") != std::string::npos) fail("path holds '//'", path);
            // Paths made only from labels (or from an initial group path of
            // alphanumerics and "/") hold nothing but well-formed segments.
            if (!with_initial || !free_initial) checkSegments(path);
            if (e.type != x.type || e.cell != x.cell || !same(e.initial, x.initial) || !same(e.min, x.min) ||
                !same(e.max, x.max) || !same(e.step, x.step))
                fail("entry does not hold what was recorded", path);
        }
    }
    return 0;
}
