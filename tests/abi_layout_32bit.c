/* Compiled with 32-bit pointers: the layout asserts in the headers must hold. */
#include "addons/addon_exports.h"
#include "host/host_interface.h"
#include "tracker/quorrel_exports.h"

_Static_assert(sizeof(void*) == 4, "compile this file with -m32");
