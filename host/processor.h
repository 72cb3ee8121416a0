// The processor that every instance runs, for the first channel and for each
// further one.
#pragma once

class dsp;

// A new processor, not yet initialised, or null when memory fails.
dsp* dorva_newproc();
