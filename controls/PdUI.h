// PdUI: the control builder that turns a processor's declaration of its
// controls into a flat table of named controls, one ControlEntry per
// button, toggle, check button, slider, number entry and bargraph.
// Layout boxes only shape the path names.
#pragma once

#include <string>

#include "../processor/UI.h"

enum {
    CTL_BUTTON = 0,
    CTL_TOGGLE = 1,
    CTL_CHECKBOX = 2,
    CTL_VSLIDER = 3,
    CTL_HSLIDER = 4,
    CTL_NENTRY = 5,
    CTL_VBARGRAPH = 6,
    CTL_HBARGRAPH = 7,
};

struct ControlEntry {
    int type;
    char* path;   // owned, from strdup; null only when the copy failed
    float* cell;  // the processor's value cell; not owned, may be null
    float initial;
    float min;
    float max;
    float step;
};

class PdUI : public UI {
public:
    // Constructing with a group path may throw std::bad_alloc while copying
    // it; the caller catches that. No other operation throws.
    PdUI();
    explicit PdUI(const char* initial_group);  // copied verbatim; null gives ""
    ~PdUI() override;
    PdUI(const PdUI&) = delete;
    PdUI& operator=(const PdUI&) = delete;

    void addButton(const char* label, float* cell) override;
    void addToggleButton(const char* label, float* cell) override;
    void addCheckButton(const char* label, float* cell) override;
    void addVerticalSlider(const char* label, float* cell, float initial, float min, float max,
                           float step) override;
    void addHorizontalSlider(const char* label, float* cell, float initial, float min, float max,
                             float step) override;
    void addNumEntry(const char* label, float* cell, float initial, float min, float max,
                     float step) override;
    void addNumDisplay(const char* label, float* cell, int precision) override;
    void addTextDisplay(const char* label, float* cell, const char* const* names, float min,
                        float max) override;
    void addHorizontalBargraph(const char* label, float* cell, float min, float max) override;
    void addVerticalBargraph(const char* label, float* cell, float min, float max) override;

    void openFrameBox(const char* label) override;
    void openTabBox(const char* label) override;
    void openHorizontalBox(const char* label) override;
    void openVerticalBox(const char* label) override;
    void closeBox() override;

    void run() override;

    int control_count;
    ControlEntry* controls;
    std::string group_path;
};
