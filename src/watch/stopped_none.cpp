// Where no /proc tells the state of a process, no tracer is seen: a lock that stands too long
// is stale.
#include "watch/watch.h"

int tracedProcessWithFile(const char*, int) {
  return 0;
}
