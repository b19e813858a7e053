#include "lab/view.h"

int runView(Lab& lab, const ReplayLimits& limits, const std::string& savePath) {
  (void)lab;
  (void)limits;
  (void)savePath;
  return 1;
}
