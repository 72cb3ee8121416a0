// The control-builder interface. A processor describes its controls by
// calling these operations, once, from buildUserInterface. Labels and
// strings live only for the duration of a call: a UI copies what it keeps.
// Cells are the processor's own float value cells and outlive the UI's use.
#pragma once

class UI {
public:
    virtual ~UI() {}

    virtual void addButton(const char* label, float* cell) = 0;
    virtual void addToggleButton(const char* label, float* cell) = 0;
    virtual void addCheckButton(const char* label, float* cell) = 0;
    virtual void addVerticalSlider(const char* label, float* cell, float initial, float min, float max,
                                   float step) = 0;
    virtual void addHorizontalSlider(const char* label, float* cell, float initial, float min, float max,
                                     float step) = 0;
    virtual void addNumEntry(const char* label, float* cell, float initial, float min, float max,
                             float step) = 0;
    virtual void addNumDisplay(const char* label, float* cell, int precision) = 0;
    virtual void addTextDisplay(const char* label, float* cell, const char* const* names, float min,
                                float max) = 0;
    virtual void addHorizontalBargraph(const char* label, float* cell, float min, float max) = 0;
    virtual void addVerticalBargraph(const char* label, float* cell, float min, float max) = 0;

    virtual void openFrameBox(const char* label) = 0;
    virtual void openTabBox(const char* label) = 0;
    virtual void openHorizontalBox(const char* label) = 0;
    virtual void openVerticalBox(const char* label) = 0;
    virtual void closeBox() = 0;

    virtual void run() = 0;

    // Metadata about a control; nothing here uses it.
    virtual void declare(float* cell, const char* key, const char* value) {
        (void)cell;
        (void)key;
        (void)value;
    }
};
