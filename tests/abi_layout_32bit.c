/* Compiled with 32-bit pointers: the layout asserts in the headers must hold. */
#include "abi/addon_exports.h"
#include "abi/dravix_exports.h"
#include "abi/host_interface.h"
#include "abi/quorrel_exports.h"

_Static_assert(sizeof(void*) == 4, "compile this file with -m32");
