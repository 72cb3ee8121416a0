/* Pd with z_varmo~ for the page: libpd with the plug-in linked in, one
   patch ([r zv-ctl] into [z_varmo~], the input into it, its output out), and
   what the AudioWorklet calls: a fresh start at a sample rate, the input and
   output buffers of one render quantum, the computation of its blocks, and
   a control message in the object's own words ("pitch 70", "active 0"). */
#include <stdio.h>
#include <string.h>

#include <emscripten.h>
#include <z_libpd.h>

void z_varmo_tilde_setup(void);

enum { QUANTUM = 128 };
static float in[QUANTUM], out[QUANTUM];
static void *patch;

static const char patch_text[] =
    "#N canvas 0 0 400 300 12;\n"
    "#X obj 20 20 r zv-ctl;\n"
    "#X obj 180 20 adc~ 1;\n"
    "#X obj 20 70 z_varmo~;\n"
    "#X obj 180 120 dac~ 1;\n"
    "#X connect 0 0 2 0;\n"
    "#X connect 1 0 2 1;\n"
    "#X connect 2 1 3 0;\n";

static void print(const char *s) { fputs(s, stderr); }

static void dsp(float on) {
    libpd_start_message(1);
    libpd_add_float(on);
    libpd_finish_message("pd", "dsp");
}

/* A new patch at RATE, DSP on; 0 when it would not open. */
EMSCRIPTEN_KEEPALIVE int zv_start(int rate) {
    static int initialised;
    if (!initialised) {
        libpd_init();
        libpd_set_printhook(print);
        z_varmo_tilde_setup();
        initialised = 1;
    }
    if (patch) {
        dsp(0);
        libpd_closefile(patch);
        patch = NULL;
    }
    FILE *f = fopen("/zv.pd", "w");
    if (!f) return 0;
    fputs(patch_text, f);
    fclose(f);
    libpd_init_audio(1, 1, rate);
    patch = libpd_openfile("zv.pd", "/");
    if (!patch) return 0;
    dsp(1);
    return 1;
}

EMSCRIPTEN_KEEPALIVE float *zv_in(void) { return in; }
EMSCRIPTEN_KEEPALIVE float *zv_out(void) { return out; }

/* One render quantum: two of Pd's blocks of 64. */
EMSCRIPTEN_KEEPALIVE void zv_process(void) { libpd_process_float(QUANTUM / 64, in, out); }

/* The object's own message "SELECTOR VALUE", the selector by its number
   in SELECTORS (what the page's controls send). */
static const char *const selectors[] = {"pitch", "chunk", "active"};
EMSCRIPTEN_KEEPALIVE void zv_control(int selector, float value) {
    if (selector < 0 || selector >= (int)(sizeof selectors / sizeof *selectors)) return;
    libpd_start_message(1);
    libpd_add_float(value);
    libpd_finish_message("zv-ctl", selectors[selector]);
}
