// The trace's fixed words that both its writer (steps.cpp) and its reader (trace_read.cpp) use,
// kept in one place so that what the lab writes is always what it can read back.
#pragma once

#include <string>

#include "lab/lab.h"

// "read", "write", "create", "unlink"; "none" for kNoCall.
const char* callName(TableCall call);

// The call a trace names; false for any other word.
bool callOfName(const std::string& name, TableCall* call);

// The moment a trace names (its words are the referee's momentSlug); false for any other word.
bool momentOfSlug(const std::string& slug, MomentKind* kind);
