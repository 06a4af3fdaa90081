// Sync response handling.
#include "config/core/vantarel_impl.h"
