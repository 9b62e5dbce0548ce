#include "addons/addon_exports.h"
