// The z_varmo~ class as Pd sees it: its registration, and the creation and
// destruction that Pd calls by the pointers given when the class is
// registered (the record: record.h; the DSP start and perform routine:
// audio.h; the control messages: messages.h).
//
// Everything here except z_varmo_tilde_setup has hidden visibility; the
// routines are reached by Pd through the pointers given at registration.
#pragma once

#include <m_pd.h>

#include "record.h"

#if defined(_WIN32)
#define DORVA_EXPORT __declspec(dllexport)
#else
#define DORVA_EXPORT __attribute__((visibility("default")))
#endif

// Set once, by the setup routine, before any instance exists; every
// instance of every Pd instance in the process shares it and only reads it,
// as it does dorva_multichannel. Nothing else lives outside the records:
// symbols belong to a Pd instance (a Pd built for several has a symbol table
// in each) and are asked of Pd when they are needed.
extern t_class* dorva_class;

void* dorva_new(t_symbol* s, int argc, t_atom* argv);
void dorva_free(t_dorva* x);

extern "C" DORVA_EXPORT void z_varmo_tilde_setup(void);
