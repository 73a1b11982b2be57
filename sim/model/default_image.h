// The image served when no file says otherwise: a 30 kVA unit with one power module,
// on mains at 40 % load, batteries floating, no alarm.
#pragma once

#include "sim/model/register_image.h"

namespace upssim {

void load_default_image(RegisterImage& image);

// One of `units` in a parallel system: the counts of units powered and on inverter, and the
// inverter master flags only on the `master`.
void load_parallel_image(RegisterImage& image, int units, bool master);

}  // namespace upssim
