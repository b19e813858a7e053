// Placeholder until the dinner is written.
#include <cstdlib>

#include "philosopher/philosopher.h"

[[noreturn]] void dine() { exit(0); }
