#include "table/sema.h"

SemaRecord& getSema() {
  static SemaRecord sema;  // static storage: zero-filled when the process starts
  return sema;
}

int32_t seatStatus(const SemaRecord& sema, int32_t seat) {
  return seatInRecord(seat) ? sema.phHung[seat] : kNoPhilosopher;
}
