#include "messages.h"

#include <cstring>

#include "PdUI.h"
#include "convert.h"
#include "fade.h"

// Whether the selector text `name` addresses the control at `path`: a
// leading "/" asks for the whole path, otherwise the last segment or the
// last several segments must match. An empty name matches every path.
static bool matches(const char* path, const char* name) {
    size_t path_len = strlen(path), name_len = strlen(name);
    if (path_len == 0 || name_len == 0) return true;
    if (name[0] == '/') return strcmp(path, name) == 0;
    if (path_len > name_len && path[path_len - name_len - 1] == '/')
        return strcmp(path + path_len - name_len, name) == 0;
    return strcmp(path + 1, name) == 0;
}

// Pd's atom_getfloat gives 0 for an A_DEFFLOAT atom; its value is the float.
static t_float value(const t_atom* a) { return a->a_type == A_DEFFLOAT ? a->a_w.w_float : atom_getfloat(a); }

// The symbol a control of this type code is listed under, or null. Taken
// from Pd when the listing is made: a Pd with several instances keeps a
// symbol table in each, and a listing must carry the symbols of the instance
// that sends it (in a Pd with one instance this is the same symbol every
// time).
static t_symbol* typesym(int type) {
    switch (type) {
        case CTL_BUTTON: return gensym("button");
        case CTL_TOGGLE:
        case CTL_CHECKBOX: return gensym("checkbox");
        case CTL_VSLIDER: return gensym("vslider");
        case CTL_HSLIDER: return gensym("hslider");
        case CTL_NENTRY: return gensym("nentry");
        case CTL_VBARGRAPH: return gensym("vbargraph");
        case CTL_HBARGRAPH: return gensym("hbargraph");
        default: return nullptr;
    }
}

// The table does not change after creation, but a reply may come back into
// this object as a nested message and change a cell: every value is read at
// the moment its message is sent.
static void listing(t_dorva* x) {
    for (int i = 0; i < x->ui->control_count; i++) {
        const ControlEntry& e = x->ui->controls[i];
        t_symbol* type = typesym(e.type);
        if (!e.path || !e.cell || !type) continue;
        t_atom atoms[6];
        SETSYMBOL(&atoms[0], gensym(e.path));
        SETFLOAT(&atoms[1], *e.cell);
        SETFLOAT(&atoms[2], e.initial);
        SETFLOAT(&atoms[3], e.min);
        SETFLOAT(&atoms[4], e.max);
        SETFLOAT(&atoms[5], e.step);
        outlet_anything(x->ctl_out, type, 6, atoms);
    }
}

void dorva_any(t_dorva* x, t_symbol* s, int argc, t_atom* argv) {
    if (!x->proc) return;
    if (s == &s_bang) {
        listing(x);
        return;
    }
    bool has_value = argc == 1 && (argv[0].a_type == A_FLOAT || argv[0].a_type == A_DEFFLOAT);
    int taken = 0;
    for (int i = 0; i < x->ui->control_count; i++) {
        const ControlEntry& e = x->ui->controls[i];
        if (!e.path || !matches(e.path, s->s_name)) continue;
        if (argc == 0) {
            if (e.cell) {
                t_atom reply;
                SETFLOAT(&reply, *e.cell);
                outlet_anything(x->ctl_out, gensym(e.path), 1, &reply);
            }
            taken++;
        } else if (has_value && e.cell) {
            *e.cell = dorva_float(value(argv));
            taken++;
        } else {
            pd_error(x, "[dorva] %s: bad control argument: %s", x->label->c_str(), s->s_name);
        }
    }
    if (taken > 0 || strcmp(s->s_name, "active") != 0) return;
    if (argc == 0) {
        t_atom reply;
        SETFLOAT(&reply, (t_float)x->active);
        outlet_anything(x->ctl_out, gensym("active"), 1, &reply);
    } else if (has_value) {
        x->active = dorva_int(value(argv));
        x->fade_left = x->fade_blocks;
        x->fade_fall = dorva_fadefall(x->fade_blocks);
    }
}
