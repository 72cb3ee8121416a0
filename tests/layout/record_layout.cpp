// Compiled into every target's build: the object record keeps its members,
// with their types, in this order right behind Pd's object header, each at
// the first offset its alignment allows. A member added, dropped, moved or
// retyped fails the build of the target where the layout changes.
#include "record.h"
#include "multichannel.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

constexpr std::size_t aligned(std::size_t off, std::size_t align) { return (off + align - 1) / align * align; }

#define ZV_TYPE_IN(S, m, T) static_assert(std::is_same<decltype(S::m), T>::value, #m " has the wrong type")
#define ZV_AFTER_IN(S, prev, m)                                                                           \
    static_assert(offsetof(S, m) == aligned(offsetof(S, prev) + sizeof(S::prev), alignof(decltype(S::m))), \
                  #m " does not follow " #prev)
#define ZV_TYPE(m, T) ZV_TYPE_IN(t_dorva, m, T)
#define ZV_AFTER(prev, m) ZV_AFTER_IN(t_dorva, prev, m)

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
// samples are not floats come after the members above, as one set.
ZV_TYPE(channels, dorva_channels);
ZV_AFTER(ctl_out, channels);
ZV_TYPE(fade_fall, double);
ZV_AFTER(channels, fade_fall);
static_assert(sizeof(t_dorva) == aligned(offsetof(t_dorva, fade_fall) + sizeof(double), alignof(t_dorva)),
              "nothing follows fade_fall");

static_assert(std::is_standard_layout<dorva_channels>::value, "the channel set is a plain C record");
ZV_TYPE_IN(dorva_channels, count, int32_t);
static_assert(offsetof(dorva_channels, count) == 0, "the count comes first");
ZV_TYPE_IN(dorva_channels, n_extra, int32_t);
ZV_AFTER_IN(dorva_channels, count, n_extra);
ZV_TYPE_IN(dorva_channels, extra, dorva_extra*);
ZV_AFTER_IN(dorva_channels, n_extra, extra);
ZV_TYPE_IN(dorva_channels, n_cells, int32_t);
ZV_AFTER_IN(dorva_channels, extra, n_cells);
ZV_TYPE_IN(dorva_channels, cells, float**);
ZV_AFTER_IN(dorva_channels, n_cells, cells);
ZV_TYPE_IN(dorva_channels, wires, dorva_wire*);
ZV_AFTER_IN(dorva_channels, cells, wires);
ZV_TYPE_IN(dorva_channels, own, dorva_wire);
ZV_AFTER_IN(dorva_channels, wires, own);
static_assert(sizeof(dorva_channels) == aligned(offsetof(dorva_channels, own) + sizeof(dorva_wire),
                                                alignof(dorva_channels)),
              "nothing follows own");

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
