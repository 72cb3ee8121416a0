// zv_probe~: a Pd signal object for the soak test that inspects the bits of
// every sample it receives and counts the NaNs, infinities and subnormal
// numbers, over all its instances together. Pd may flush subnormals in its
// own arithmetic, so the test cannot see them with Pd's objects; this one
// reads the samples as they are. A "bang" to any instance prints
//   PROBE: samples N nan N inf N subnormal N
#include <m_pd.h>

#include <cstdint>
#include <cstring>

namespace {

t_class* probe_class;
std::uint64_t samples, nans, infs, subnormals;

struct t_probe {
    t_object obj;
    t_float f;
};

t_int* probe_perform(t_int* w) {
    const t_sample* in = (const t_sample*)w[1];
    const int n = (int)w[2];
    for (int i = 0; i < n; i++) {
        std::uint32_t bits;
        float x = in[i];
        std::memcpy(&bits, &x, sizeof bits);
        const std::uint32_t exponent = bits & 0x7F800000u, mantissa = bits & 0x007FFFFFu;
        if (exponent == 0x7F800000u) {
            if (mantissa) ++nans;
            else ++infs;
        } else if (exponent == 0 && mantissa) {
            ++subnormals;
        }
    }
    samples += std::uint64_t(n > 0 ? n : 0);
    return w + 3;
}

void probe_dsp(t_probe* x, t_signal** sp) {
    (void)x;
    dsp_add(probe_perform, 2, (t_int)sp[0]->s_vec, (t_int)sp[0]->s_n);
}

void probe_bang(t_probe* x) {
    (void)x;
    post("PROBE: samples %llu nan %llu inf %llu subnormal %llu", (unsigned long long)samples,
         (unsigned long long)nans, (unsigned long long)infs, (unsigned long long)subnormals);
}

void* probe_new() { return pd_new(probe_class); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void zv_probe_tilde_setup(void) {
    probe_class = class_new(gensym("zv_probe~"), (t_newmethod)probe_new, nullptr, sizeof(t_probe), 0, A_NULL);
    CLASS_MAINSIGNALIN(probe_class, t_probe, f);
    class_addmethod(probe_class, (t_method)probe_dsp, gensym("dsp"), A_CANT, A_NULL);
    class_addbang(probe_class, probe_bang);
}
