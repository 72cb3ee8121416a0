#include "multichannel.h"

#include <cstddef>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

void (*dorva_multichannel)(t_signal** sig, int nchans);

#if !defined(_WIN32)
// Weak: null in a Pd without it rather than a failed load. It resolves as
// Pd's other functions do: from the Pd that loads the plug-in, or from the
// app that links the plug-in and Pd (libpd) statically.
extern "C" void signal_setmultiout(t_signal** sig, int nchans) __attribute__((weak));
#endif

// Pd's signal_setmultiout, or null in a Pd without it, so that the same file
// loads in either. On Windows, where a reference cannot be left empty, it is
// looked up when the plug-in is loaded, in the DLL that holds Pd's functions
// (pd.dll, or the one that embeds Pd): the one that holds class_new.
static void (*multichannel_function())(t_signal**, int) {
#if defined(_WIN32)
    void* found = nullptr;
    HMODULE pd = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)(void*)&class_new, &pd))
        found = (void*)GetProcAddress(pd, "signal_setmultiout");
    return (void (*)(t_signal**, int))found;
#else
    return signal_setmultiout;
#endif
}

// Multichannel signals come with Pd 0.54; an older Pd must see the class it
// knows, with no flag it does not understand.
static bool takes_multichannel() {
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    return major > 0 || minor >= 54;
}

void (*dorva_findmultichannel())(t_signal**, int) { return takes_multichannel() ? multichannel_function() : nullptr; }

// Pd 0.54 and later give the count after the sample rate, where an older Pd
// keeps something else.
int dorva_nchans(const t_signal* s) {
    if (!dorva_multichannel) return 1;
    int nchans;
    memcpy(&nchans, (const char*)s + offsetof(dorva_signal, s_nchans), sizeof nchans);
    return nchans > 1 ? nchans : 1;
}
