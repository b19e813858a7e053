// Code lines in words, the same with and without libdw.
#include "lab/code_lines.h"

std::string codeFileName(const CodeFrame& frame) {
  const size_t slash = frame.path.rfind('/');
  // Without a '/' the whole path is the name.
  return slash == std::string::npos ? frame.path : frame.path.substr(slash + 1);
}

std::string codePlaceWords(const std::vector<CodeFrame>& frames) {
  if (frames.empty()) return "";
  return " at " + codeFileName(frames[0]) + ":" + std::to_string(frames[0].line);
}

std::string codeChainWords(const std::vector<CodeFrame>& frames) {
  std::string chain;
  // The index is unsigned, so it counts from size() down to 1 and reads i - 1; no frames give an
  // empty chain.
  for (size_t i = frames.size(); i > 0; --i)
    chain += (chain.empty() ? "" : " > ") + frames[i - 1].function;
  return chain;
}
