#include "table/sema.h"

SemaRecord& getSema() {
  static SemaRecord sema;  // static storage: zero-filled when the process starts
  return sema;
}
