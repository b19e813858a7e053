#include "lab/trace_words.h"

namespace {

const TableCall kCalls[] = {kReadCall, kWriteCall, kCreateCall, kUnlinkCall};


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

bool momentOfSlug(const std::string& slug, MomentKind* kind) {
  return momentOfSlug(slug.c_str(), kind);
}
