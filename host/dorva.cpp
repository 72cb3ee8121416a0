#include "dorva.h"

#include <cstdlib>

#include "PdUI.h"
#include "audio.h"
#include "convert.h"
#include "dsp.h"
#include "fade.h"
#include "messages.h"
#include "multichannel.h"
#include "processor.h"

t_class* dorva_class;

// Runs one creation step, turning an exception into failure: nothing may be
// thrown into Pd.
template <typename F>
static bool attempt(F step) {
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

// Pd never receives null: a failed step leaves an inert instance instead.
void* dorva_new(t_symbol* s, int argc, t_atom* argv) {
    (void)s;
    t_dorva* x = (t_dorva*)pd_new(dorva_class);
    x->active = 1;

    // The last float is the rate and the last symbol the instance name.
    bool have_rate = false;
    int32_t rate = 0;
    t_symbol* name = nullptr;
    for (int i = 0; i < argc; i++) {
        if (argv[i].a_type == A_FLOAT || argv[i].a_type == A_DEFFLOAT) {
            rate = dorva_int(argv[i].a_w.w_float);
            have_rate = true;
        } else if (argv[i].a_type == A_SYMBOL || argv[i].a_type == A_DEFSYM) {
            name = argv[i].a_w.w_symbol;
        }
    }
    x->rate = have_rate ? rate : -1;
    int init_rate = 44100;
    if (x->rate > 0) {
        x->fade_blocks = dorva_fadeblocks(x->rate, 64);
        init_rate = x->rate;
    } else {
        x->fade_blocks = 68;
    }
    x->fade_left = 0;
    x->fade_fall = dorva_fadefall(x->fade_blocks);
    x->in_vecs = nullptr;
    x->out_vecs = nullptr;
    x->scratch = nullptr;
    x->channels.count = 1;

    attempt([&] { x->label = new std::string("z_varmo~"); });
    x->proc = dorva_newproc();
    attempt([&] { x->ui = new PdUI(name ? name->s_name : nullptr); });
    if (!x->proc || !x->ui || !x->label) goto fail;
    if (name && !attempt([&] { x->label->append(" ").append(name->s_name); })) goto fail;

    x->n_in = x->proc->getNumInputs();
    x->n_out = x->proc->getNumOutputs();
    if (x->n_in > 0) x->in_vecs = (float**)malloc(x->n_in * sizeof(float*));
    if (x->n_out > 0) {
        x->out_vecs = (t_sample**)malloc(x->n_out * sizeof(t_sample*));
        x->scratch = (float**)calloc(x->n_out, sizeof(float*));
    }
    if ((x->n_in > 0 && !x->in_vecs) || (x->n_out > 0 && (!x->out_vecs || !x->scratch))) goto fail;

    x->proc->init(init_rate);
    // Nothing may leave into Pd: a declaration that throws makes the instance inert.
    if (!attempt([&] { x->proc->buildUserInterface(x->ui); })) goto fail;

    for (int i = 0; i < x->n_in; i++) inlet_new(&x->obj, &x->obj.ob_pd, &s_signal, &s_signal);
    x->ctl_out = outlet_new(&x->obj, nullptr);
    for (int i = 0; i < x->n_out; i++) outlet_new(&x->obj, &s_signal);
    return x;

fail:
    // An inert instance: it ignores messages, adds nothing to the DSP chain
    // and has nothing left to release when Pd frees it. The box stays, with
    // its connections, and the console says why it is silent; the label may
    // be what could not be made, so the line spells it out itself.
    pd_error(x, "[dorva] z_varmo~%s%s: could not be created (out of memory), inert until re-created",
             name ? " " : "", name ? name->s_name : "");
    dorva_free(x);
    x->proc = nullptr;
    x->ui = nullptr;
    x->label = nullptr;
    x->in_vecs = nullptr;
    x->out_vecs = nullptr;
    x->scratch = nullptr;
    return x;
}

void dorva_free(t_dorva* x) {
    // The channels first: releasing their wiring clears the entries of in_vecs.
    dorva_freechannels(&x->channels, dorva_firstof(x));
    delete x->label;
    delete x->proc;
    delete x->ui;
    free(x->in_vecs);
    free(x->out_vecs);
    if (x->scratch) {
        for (int j = 0; j < x->n_out; j++) free(x->scratch[j]);
        free(x->scratch);
    }
}

extern "C" DORVA_EXPORT void z_varmo_tilde_setup(void) {
    t_symbol* name = gensym("z_varmo~");
    dorva_multichannel = dorva_findmultichannel();
    // Through t_method, the type that every function pointer may be cast to
    // without a warning; Pd calls dorva_new with A_GIMME's arguments.
    dorva_class = class_new(name, (t_newmethod)(t_method)dorva_new, (t_method)dorva_free, sizeof(t_dorva),
                            dorva_multichannel ? CLASS_MULTICHANNEL : 0, A_GIMME, A_NULL);
    // A_CANT: only Pd's DSP chain builder may call it, never a "dsp" message.
    class_addmethod(dorva_class, (t_method)dorva_dsp, gensym("dsp"), A_CANT, A_NULL);
    class_addanything(dorva_class, dorva_any);
    // Lets the leftmost inlet take a signal connection.
    class_addmethod(dorva_class, nullfn, &s_signal, A_NULL);

    // The counts come from the processor itself; it is never initialised here.
    dsp* probe = dorva_newproc();
    if (probe) {
        post("[dorva] %s: %d inputs, %d outputs", name->s_name, probe->getNumInputs(), probe->getNumOutputs());
        delete probe;
    }
}
