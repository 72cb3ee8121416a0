// The block-based audio processor interface. The host binding knows the
// processor only through this class; it deletes it through the virtual
// destructor.
#pragma once

class UI;

class dsp {
public:
    virtual ~dsp() {}
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual void buildUserInterface(UI* ui) = 0;
    virtual void init(int sample_rate) = 0;
    // Writes all count samples of every output buffer; reads the inputs.
    virtual void compute(int count, float** inputs, float** outputs) = 0;
};
