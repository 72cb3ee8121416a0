// Compiled into every target's build: the object record keeps its members,
// with their types, in this order right behind Pd's object header, each at
// the first offset its alignment allows. A member added, dropped, moved or
// retyped fails the build of the target where the layout changes.
#include "dorva.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

constexpr std::size_t aligned(std::size_t off, std::size_t align) { return (off + align - 1) / align * align; }

#define ZV_TYPE(m, T) static_assert(std::is_same<decltype(t_dorva::m), T>::value, #m " has the wrong type")
#define ZV_AFTER(prev, m)                                                                       \
    static_assert(offsetof(t_dorva, m) ==                                                        \
                      aligned(offsetof(t_dorva, prev) + sizeof(t_dorva::prev), alignof(decltype(t_dorva::m))), \
                  #m " does not follow " #prev)

static_assert(std::is_standard_layout<t_dorva>::value, "the record must stay a plain C record");
ZV_TYPE(obj, t_object);
static_assert(offsetof(t_dorva, obj) == 0, "the host's header comes first");

ZV_TYPE(proc, dsp*);
ZV_AFTER(obj, proc);
ZV_TYPE(ui, PdUI*);
ZV_AFTER(proc, ui);
static_assert(std::is_pointer<decltype(t_dorva::label)>::value, "label is an owned pointer");
ZV_AFTER(ui, label);
ZV_TYPE(active, int32_t);
ZV_AFTER(label, active);
ZV_TYPE(fade_left, int32_t);
ZV_AFTER(active, fade_left);
ZV_TYPE(fade_blocks, int32_t);
ZV_AFTER(fade_left, fade_blocks);
ZV_TYPE(rate, int32_t);
ZV_AFTER(fade_blocks, rate);
ZV_TYPE(n_in, int32_t);
ZV_AFTER(rate, n_in);
ZV_TYPE(n_out, int32_t);
ZV_AFTER(n_in, n_out);
ZV_TYPE(in_vecs, float**);
ZV_AFTER(n_out, in_vecs);
ZV_TYPE(out_vecs, t_sample**);
ZV_AFTER(in_vecs, out_vecs);
ZV_TYPE(scratch, float**);
ZV_AFTER(out_vecs, scratch);
ZV_TYPE(ctl_out, t_outlet*);
ZV_AFTER(scratch, ctl_out);
// The channels of a multichannel signal and the conversions of a Pd whose
// samples are not floats come after the members above.
ZV_TYPE(nchans, int32_t);
ZV_AFTER(ctl_out, nchans);
ZV_TYPE(n_extra, int32_t);
ZV_AFTER(nchans, n_extra);
ZV_TYPE(extra, dorva_extra*);
ZV_AFTER(n_extra, extra);
ZV_TYPE(n_cells, int32_t);
ZV_AFTER(extra, n_cells);
ZV_TYPE(cells, float**);
ZV_AFTER(n_cells, cells);
ZV_TYPE(wires, dorva_wire*);
ZV_AFTER(cells, wires);
ZV_TYPE(own, dorva_wire);
ZV_AFTER(wires, own);
ZV_TYPE(fade_fall, double);
ZV_AFTER(own, fade_fall);
static_assert(sizeof(t_dorva) == aligned(offsetof(t_dorva, fade_fall) + sizeof(double), alignof(t_dorva)),
              "nothing follows fade_fall");

// Pd 0.54's signal descriptor starts the way the plug-in reads it.
#if PD_MINOR_VERSION >= 54 || PD_MAJOR_VERSION > 0
static_assert(offsetof(t_signal, s_n) == offsetof(dorva_signal, s_n), "s_n");
static_assert(offsetof(t_signal, s_vec) == offsetof(dorva_signal, s_vec), "s_vec");
static_assert(offsetof(t_signal, s_sr) == offsetof(dorva_signal, s_sr), "s_sr");
static_assert(offsetof(t_signal, s_nchans) == offsetof(dorva_signal, s_nchans), "s_nchans");
static_assert(std::is_same<decltype(t_signal::s_nchans), decltype(dorva_signal::s_nchans)>::value, "s_nchans type");
static_assert(CLASS_MULTICHANNEL == 0x10, "the flag the plug-in gives older headers");
#endif
// The fields before the channel count are those of every Pd.
static_assert(offsetof(t_signal, s_n) == offsetof(dorva_signal, s_n) &&
                  offsetof(t_signal, s_vec) == offsetof(dorva_signal, s_vec) &&
                  offsetof(t_signal, s_sr) == offsetof(dorva_signal, s_sr),
              "the signal descriptor's first fields");

// The DSP chain carries the record and the block length in t_int words.
static_assert(sizeof(t_int) >= sizeof(void*), "a chain word holds a pointer");

}  // namespace
