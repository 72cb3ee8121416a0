/* Two patches at once, each in a Pd instance of its own, each processed on a
   thread of its own. PATCH_DIR/embed.pd: [r zv-ctl] into [z_varmo~], [adc~ 1]
   into its right inlet, its right outlet into [dac~ 1]. */
#include <pthread.h>
#include <z_libpd.h>

void z_varmo_tilde_setup(void); /* from libz_varmo_tilde_multi.a; extern "C" in C++ */

static void *audio(void *instance) {
    float in[16 * 64] = {0}, out[16 * 64];
    libpd_set_instance(instance); /* this thread's Pd instance, until it sets another */
    for (int i = 0; i < 1000; i++) libpd_process_float(16, in, out); /* 16 blocks of 64 frames */
    return NULL;
}

int main(int argc, char **argv) {
    t_pdinstance *instance[2];
    pthread_t thread[2];
    libpd_init();
    z_varmo_tilde_setup(); /* once: [z_varmo~] exists in every instance, made before or after */
    for (int i = 0; i < 2; i++) {
        instance[i] = libpd_new_instance(); /* the current instance from here on */
        libpd_init_audio(1, 1, 44100);
        if (argc < 2 || !libpd_openfile("embed.pd", argv[1])) return 1;
        libpd_start_message(1);
        libpd_add_float(1);
        libpd_finish_message("pd", "dsp");
        libpd_start_message(1);
        libpd_add_float(i ? -120 : 70);
        libpd_finish_message("zv-ctl", "pitch");
    }
    for (int i = 0; i < 2; i++) pthread_create(&thread[i], NULL, audio, instance[i]);
    for (int i = 0; i < 2; i++) pthread_join(thread[i], NULL);
    for (int i = 0; i < 2; i++) libpd_free_instance(instance[i]);
    return 0;
}
