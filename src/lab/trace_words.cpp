/*
 * Translates steps and table calls to fixed words and back, each pair of directions sharing one
 * source of spellings. Turning a value into a word always yields some word, while reading an
 * unknown word returns false and leaves the outputs untouched.
 */
#include "lab/trace_words.h"

namespace {

// kNoCall is left out, so callOfName rejects "none" although callName can return it.
const TableCall kCalls[] = {kReadCall, kWriteCall, kCreateCall, kUnlinkCall};

struct StepWord {
  StepMeaning meaning;
  LockSeen seen;
  const char* slug;
};

// Only kTestsLock has a row for each LockSeen; elsewhere kSeenFree is a filler. So kTakesLock with
// kSeenHeld gives "takes-lock", which stepOfSlug reads back with kSeenFree.
const StepWord kStepWords[] = {
    {kTestsLock, kSeenFree, "tests-free"},
    {kTestsLock, kSeenHeld, "tests-held"},
    {kTestsLock, kSeenOwn, "tests-own"},
    {kTestsLock, kSeenEmpty, "tests-empty"},
    {kTestsLock, kSeenNewcomer, "tests-newcomer"},
    {kReadsTable, kSeenFree, "reads-table"},
    {kTakesLock, kSeenFree, "takes-lock"},
    {kKeepsLock, kSeenFree, "keeps-lock"},
    {kReleasesLock, kSeenFree, "releases-lock"},
    {kStartsLocked, kSeenFree, "starts-locked"},
    {kWritesCount, kSeenFree, "writes-count"},
    {kWritesSeat, kSeenFree, "writes-seat"},
    {kWritesClosed, kSeenFree, "writes-closed"},
    {kWritesOther, kSeenFree, "writes-other"},
    {kCreatesTable, kSeenFree, "creates-table"},
    {kRemovesTable, kSeenFree, "removes-table"},
    {kFails, kSeenFree, "fails"},
};

}  // namespace

const char* stepSlug(StepMeaning meaning, LockSeen seen) {
  for (const StepWord& word : kStepWords)
    if (word.meaning == meaning && (meaning != kTestsLock || word.seen == seen)) return word.slug;
  // Reached only by a pair without a row; the fallback is itself in the table, so it can be read
  // back.
  return "writes-other";
}

bool stepOfSlug(const std::string& slug, StepMeaning* meaning, LockSeen* seen) {
  for (const StepWord& word : kStepWords) {
    if (slug == word.slug) {
      *meaning = word.meaning;
      *seen = word.seen;
      return true;
    }
  }
  return false;
}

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

// Passing c_str() selects the C string overload, so this does not call itself.
bool momentOfSlug(const std::string& slug, MomentKind* kind) {
  return momentOfSlug(slug.c_str(), kind);
}
