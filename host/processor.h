// The processor that every instance runs, for the first channel and for each
// further one; the setup routine asks one for the counts it prints. The one
// file of the binding that names the processor's class is processor.cpp.
#pragma once

class dsp;

// A new processor, not yet initialised, or null when memory fails.
dsp* dorva_newproc();
