// Multichannel signals, which Pd has from 0.54 on: whether the running Pd
// has them, its function that gives an outlet's signal its channels, and the
// channel count of a signal. One plug-in file serves a Pd with them and one
// without, so all of it is found when the plug-in is loaded, not linked.
#pragma once

#include <m_pd.h>

// Pd 0.54 and later: the flag that lets a class take multichannel signals.
// Declared here too so that the same source builds against older headers;
// it is only ever passed to a Pd that has it (see dorva_multichannel).
#ifndef CLASS_MULTICHANNEL
#define CLASS_MULTICHANNEL 0x10
#endif

// Pd 0.54 and later lay out the signal descriptor's start like this: the
// older fields, then the channel count. s_n is the length of one channel and
// s_vec holds the channels one after another. An older Pd has other fields
// after s_sr, so s_nchans is read only from a Pd that has it.
struct dorva_signal {
    int s_n;
    t_sample* s_vec;
    t_float s_sr;
    int s_nchans;
};

// Pd's signal_setmultiout when the running Pd takes multichannel signals,
// else null; set by the plug-in's setup from dorva_findmultichannel.
extern void (*dorva_multichannel)(t_signal** sig, int nchans);

// The running Pd's signal_setmultiout, or null when it has no multichannel
// signals (before 0.54) or the function cannot be found.
void (*dorva_findmultichannel())(t_signal**, int);

// The channel count of a signal: 1 unless the running Pd has multichannel
// signals (dorva_multichannel set).
int dorva_nchans(const t_signal* s);
