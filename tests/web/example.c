/* Pd on the web with z_varmo~ linked in: a patch written into Emscripten's
   file system, a second of a 441 Hz sine through [z_varmo~] an octave up
   (pitch 120, chunk 2048), and the rate of the output's upward zero
   crossings in the second half: about 880 Hz. */
#include <stdio.h>
#include <math.h>
#include <z_libpd.h>

void z_varmo_tilde_setup(void); /* from libz_varmo_tilde.a; extern "C" in C++ */

int main(void) {
    float in[64], out[64], last = 0;
    int crossings = 0, counted = 0;
    FILE *f = fopen("/shift.pd", "w");
    fputs("#N canvas 0 0 400 300 12;\n#X obj 20 20 r zv-ctl;\n#X obj 180 20 adc~ 1;\n"
          "#X obj 20 70 z_varmo~;\n#X obj 180 120 dac~ 1;\n"
          "#X connect 0 0 2 0;\n#X connect 1 0 2 1;\n#X connect 2 1 3 0;\n", f);
    fclose(f);
    libpd_init();
    z_varmo_tilde_setup(); /* once, after libpd_init() and before a patch uses the object */
    libpd_init_audio(1, 1, 44100);
    if (!libpd_openfile("shift.pd", "/")) return 1;
    libpd_start_message(1);
    libpd_add_float(1);
    libpd_finish_message("pd", "dsp");
    libpd_start_message(1);
    libpd_add_float(120);
    libpd_finish_message("zv-ctl", "pitch");
    libpd_start_message(1);
    libpd_add_float(2048); /* a window of 2048 samples (a new object's is 1) */
    libpd_finish_message("zv-ctl", "chunk");
    for (int block = 0; block < 44100 / 64; block++) {
        for (int i = 0; i < 64; i++) in[i] = 0.5f * sinf(2 * 3.14159265f * 441 * (block * 64 + i) / 44100);
        libpd_process_float(1, in, out); /* one block of 64 frames */
        for (int i = 0; i < 64; i++) {
            if (block >= 44100 / 128) {
                crossings += last < 0 && out[i] >= 0;
                counted++;
            }
            last = out[i];
        }
    }
    printf("%.0f Hz\n", crossings * 44100.0 / counted);
    return 0;
}
