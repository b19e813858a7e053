#include "lab/trace_words.h"

namespace {

const TableCall kCalls[] = {kReadCall, kWriteCall, kCreateCall, kUnlinkCall};

const char* const kMomentSlugs[kMomentKinds] = {
    "double-entry", "neighbours-eating", "ending-overwritten", "double-seat",
    "withdrawn",    "hidden-hunger",     "lock-left-held"};

}  // namespace

const char* callName(TableCall call) {
  switch (call) {
    case kReadCall:
      return "read";
    case kWriteCall:
      return "write";
    case kCreateCall:
      return "create";
    case kUnlinkCall:
      return "unlink";
    case kNoCall:
      break;
  }
  return "none";
}

bool callOfName(const std::string& name, TableCall* call) {
  for (TableCall known : kCalls) {
    if (name == callName(known)) {
      *call = known;
      return true;
    }
  }
  return false;
}

const char* momentSlug(MomentKind kind) {
  return kind >= 0 && kind < kMomentKinds ? kMomentSlugs[kind] : "moment";
}

bool momentOfSlug(const std::string& slug, MomentKind* kind) {
  for (int k = 0; k < kMomentKinds; ++k) {
    if (slug == kMomentSlugs[k]) {
      *kind = static_cast<MomentKind>(k);
      return true;
    }
  }
  return false;
}
