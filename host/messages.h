// The control messages on the leftmost inlet, through the catch-all method
// registered with the class: "bang" lists every control; a control's path,
// or the tail of its path, reads or sets it; "active" reads or switches the
// bypass.
#pragma once

#include <m_pd.h>

#include "record.h"

void dorva_any(t_dorva* x, t_symbol* s, int argc, t_atom* argv);
