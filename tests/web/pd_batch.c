/* Pd in batch mode for the web hosts: libpd with the plug-in linked in,
   taking the flags of a batch run of Pd (-r RATE, -open PATCH; the others
   mean nothing here and are passed over), printing Pd's console to stderr as
   Pd's -stderr does, and computing audio block by block as fast as it can
   until a patch sends "pd quit", which ends the program through Pd's own
   exit(). A patch that never quits stops after LIMIT_SECONDS of audio with
   an exit status of 3, so that no run spins for ever in a browser. The
   patches' files are read and written in the working folder, which the
   JavaScript side (pd-batch-run.js) fills and reads back. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <z_libpd.h>

void z_varmo_tilde_setup(void);

enum { LIMIT_SECONDS = 600, MAX_OPENS = 16 };

static void print(const char *s) { fputs(s, stderr); }

int main(int argc, char **argv) {
    int rate = 44100, opens = 0;
    const char *patches[MAX_OPENS];
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-r") && i + 1 < argc) {
            rate = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "-open") && i + 1 < argc && opens < MAX_OPENS) {
            patches[opens++] = argv[++i];
        } else if (!strcmp(argv[i], "-path") && i + 1 < argc) {
            ++i; /* the plug-in is linked in: there is nothing to load */
        }
    }
    if (rate <= 0) rate = 44100;
    /* libpd announces its version and its extras as it starts, before a
       print hook can be set (they go straight to stderr); Pd in batch mode
       prints none of it, so it goes nowhere. */
    int saved = dup(2), nowhere = open("/dev/null", O_WRONLY);
    if (saved >= 0 && nowhere >= 0) dup2(nowhere, 2);
    libpd_init();
    fflush(stderr);
    if (saved >= 0 && nowhere >= 0) dup2(saved, 2);
    if (nowhere >= 0) close(nowhere);
    if (saved >= 0) close(saved);
    libpd_set_printhook(print);
    z_varmo_tilde_setup();
    libpd_init_audio(2, 2, rate);
    for (int i = 0; i < opens; i++) {
        char dir[1024];
        const char *slash = strrchr(patches[i], '/');
        if (slash) {
            snprintf(dir, sizeof dir, "%.*s", (int)(slash - patches[i]), patches[i]);
        } else {
            strcpy(dir, ".");
        }
        if (!libpd_openfile(slash ? slash + 1 : patches[i], dir))
            fprintf(stderr, "error: %s: can't open\n", patches[i]);
    }
    float in[2 * 64] = {0}, out[2 * 64];
    for (long block = 0; block < (long)LIMIT_SECONDS * rate / 64; block++)
        libpd_process_float(1, in, out);
    fprintf(stderr, "error: pd-batch: no \"pd quit\" within %d s of audio\n", LIMIT_SECONDS);
    return 3;
}
