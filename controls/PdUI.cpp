#include "PdUI.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "paths.h"

// The UI operations run inside the host's object creation, where nothing may
// be thrown. The only thing that can throw in them is std::string running out
// of memory; each operation catches it and leaves the table as it was.

PdUI::PdUI() : control_count(0), controls(nullptr) {}

PdUI::PdUI(const char* initial_group)
    : control_count(0), controls(nullptr), group_path(initial_group ? initial_group : "") {}

PdUI::~PdUI() {
    for (int i = 0; i < control_count; ++i) std::free(controls[i].path);
    std::free(controls);
}

// Appends one entry. The full path is built before the array grows, so a
// failure in either step leaves control_count and the array exactly as they
// were; a failed copy of the path still records the control, without a name.
static void record(PdUI& ui, int type, const char* label, float* cell, float initial, float min,
                   float max, float step) {
    std::string path;
    try {
        path = pathcat(ui.group_path, mangle(label));
    } catch (const std::exception&) {
        return;
    }

    if (ui.control_count < 0 || ui.control_count == INT_MAX ||
        std::size_t(ui.control_count) + 1 > SIZE_MAX / sizeof(ControlEntry))
        return;
    void* grown = std::realloc(ui.controls, (std::size_t(ui.control_count) + 1) * sizeof(ControlEntry));
    if (!grown) return;
    ui.controls = static_cast<ControlEntry*>(grown);

    ControlEntry& entry = ui.controls[ui.control_count];
    entry.type = type;
    entry.path = strdup(path.c_str());
    entry.cell = cell;
    entry.initial = initial;
    entry.min = min;
    entry.max = max;
    entry.step = step;
    ++ui.control_count;
}

// All four kinds of box do the same: the group path gains one segment.
static void push(PdUI& ui, const char* label) {
    const std::size_t before = ui.group_path.size();
    try {
        const std::string segment = mangle(label);
        if (!ui.group_path.empty()) ui.group_path += '/';
        ui.group_path += segment;
    } catch (const std::exception&) {
        ui.group_path.erase(before);
    }
}

void PdUI::addButton(const char* label, float* cell) {
    record(*this, CTL_BUTTON, label, cell, 0.0f, 0.0f, 1.0f, 1.0f);
}

void PdUI::addToggleButton(const char* label, float* cell) {
    record(*this, CTL_TOGGLE, label, cell, 0.0f, 0.0f, 1.0f, 1.0f);
}

void PdUI::addCheckButton(const char* label, float* cell) {
    record(*this, CTL_CHECKBOX, label, cell, 0.0f, 0.0f, 1.0f, 1.0f);
}

void PdUI::addVerticalSlider(const char* label, float* cell, float initial, float min, float max,
                             float step) {
    record(*this, CTL_VSLIDER, label, cell, initial, min, max, step);
}

void PdUI::addHorizontalSlider(const char* label, float* cell, float initial, float min, float max,
                               float step) {
    record(*this, CTL_HSLIDER, label, cell, initial, min, max, step);
}

void PdUI::addNumEntry(const char* label, float* cell, float initial, float min, float max,
                       float step) {
    record(*this, CTL_NENTRY, label, cell, initial, min, max, step);
}

void PdUI::addNumDisplay(const char*, float*, int) {}

void PdUI::addTextDisplay(const char*, float*, const char* const*, float, float) {}

void PdUI::addHorizontalBargraph(const char* label, float* cell, float min, float max) {
    record(*this, CTL_HBARGRAPH, label, cell, 0.0f, min, max, 0.0f);
}

void PdUI::addVerticalBargraph(const char* label, float* cell, float min, float max) {
    record(*this, CTL_VBARGRAPH, label, cell, 0.0f, min, max, 0.0f);
}

void PdUI::openFrameBox(const char* label) { push(*this, label); }
void PdUI::openTabBox(const char* label) { push(*this, label); }
void PdUI::openHorizontalBox(const char* label) { push(*this, label); }
void PdUI::openVerticalBox(const char* label) { push(*this, label); }

// Drops the last "/"-separated piece. A segment never holds "/", so this
// undoes the matching push exactly; there is no nesting counter, and extra
// calls eat into the initial group path until it is empty.
void PdUI::closeBox() {
    const std::size_t slash = group_path.rfind('/');
    if (slash == std::string::npos)
        group_path.clear();
    else
        group_path.erase(slash);
}

void PdUI::run() {}
