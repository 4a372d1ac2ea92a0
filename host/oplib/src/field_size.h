// Exported by oplib for the other host libraries (not for plug-ins): the
// current field size, which new field-sized images take.
#ifndef CGHOST_OPLIB_FIELD_SIZE_H
#define CGHOST_OPLIB_FIELD_SIZE_H

#include "cghost/control.h"

#ifdef __cplusplus
extern "C" {
#endif

CGHOST_API void cghostFieldSize(int* width, int* fieldHeight);

#ifdef __cplusplus
}
#endif

#endif  // CGHOST_OPLIB_FIELD_SIZE_H
