/*
 * Creates the concrete processor behind the dsp interface.
 */
#include "processor.h"

#include <new>

#include "z_varmo.h"

// Plain new would throw instead of returning null.
dsp* dorva_newproc() { return new (std::nothrow) z_varmo; }
