// Placeholder until the table layer is written.
#include "table/sema.h"

int enterCS(SemaRecord&) { return 1; }
int transferSema(SemaRecord&, int) { return 1; }
int accessSema(SemaRecord&, int) { return 1; }
