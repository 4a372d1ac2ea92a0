// The fade of a staggered element whose entry includes its inEnd field: the
// opacity of an element on a field of its page from its window.
#ifndef CG_FADE_H
#define CG_FADE_H

#include <stdint.h>

#include "cg/stagger.h"

namespace cg {

// Opacity of an element on field f of its page, and whether it is drawn at
// all. opacity is set to 1.0 first; outside the window (before inStart, after
// outEnd) the element is not drawn. Within its entry, inEnd included, it rises
// from 0 by steps of 1 / (inEnd - inStart + 1), so it is fully opaque only
// from the field after inEnd; from outStart on it falls to
// 1 / (outEnd - outStart + 1) on outEnd.
bool fadeOpacity(const StaggerWindow& w, int32_t f, double& opacity);

}  // namespace cg

#endif  // CG_FADE_H
