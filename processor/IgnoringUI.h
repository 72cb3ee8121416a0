// A control builder that ignores every call: the base of builders that want
// only some of them, and itself a valid argument to buildUserInterface.
#pragma once

#include "UI.h"

class IgnoringUI : public UI {
public:
    void addButton(const char*, float*) override {}
    void addToggleButton(const char*, float*) override {}
    void addCheckButton(const char*, float*) override {}
    void addVerticalSlider(const char*, float*, float, float, float, float) override {}
    void addHorizontalSlider(const char*, float*, float, float, float, float) override {}
    void addNumEntry(const char*, float*, float, float, float, float) override {}
    void addNumDisplay(const char*, float*, int) override {}
    void addTextDisplay(const char*, float*, const char* const*, float, float) override {}
    void addHorizontalBargraph(const char*, float*, float, float) override {}
    void addVerticalBargraph(const char*, float*, float, float) override {}
    void openFrameBox(const char*) override {}
    void openTabBox(const char*) override {}
    void openHorizontalBox(const char*) override {}
    void openVerticalBox(const char*) override {}
    void closeBox() override {}
    void run() override {}
};
