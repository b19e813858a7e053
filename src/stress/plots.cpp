// The plots of a stress run, written as SVG text.
//
// Three charts of one size, so that the runs of the three programs stand side by side: a bar
// per seat for its meals, a histogram of hunger times in bins that widen tenfold every few steps
// (a run's hungers span milliseconds to seconds), and one rising step line per kind of moment
// over the dinner's time. Every text is built from numbers and fixed words.
#include "stress/plots.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "posix/files.h"

namespace {

constexpr int kWidth = 480, kHeight = 300;                       // the whole picture
constexpr int kLeft = 56, kRight = 16, kTop = 48, kBottom = 48;  // margins around the chart
constexpr int kChartWidth = kWidth - kLeft - kRight;
constexpr int kChartHeight = kHeight - kTop - kBottom;

const char* const kBarColour = "#5b8fd6";
const char* const kMomentColours[kStressMomentKinds] = {"#d03030", "#8a3ab0", "#f0a030"};
const char* const kMomentWords[kStressMomentKinds] = {"neighbours eating together",
                                                      "endings overwritten", "status withdrawn"};

// Upper ends of the hunger bins in ms; the last bin has no end.
const int64_t kHungerBins[] = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
const char* const kHungerBinWords[] = {"0",   "10",  "20",  "50",  "100",
                                       "200", "500", "1 s", "2 s", "5 s"};
constexpr int kHungerBinCount = sizeof kHungerBins / sizeof kHungerBins[0] + 1;

// ---- Pieces of SVG ----

std::string format(const char* pattern, double a = 0, double b = 0, double c = 0, double d = 0) {
  char text[256];
  snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

// The program's name when it is one of ours: nothing read from a run folder is written as is.
const char* programWords(const std::string& program) {
  for (const char* known : {"symposium-plain", "symposium-starve", "symposium-atomic"}) {
    if (program == known) return known;
  }
  return "unknown program";
}

std::string text(double x, double y, const std::string& words, const char* anchor = "middle",
                 int size = 12) {
  return format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\"", x, y, size) + " text-anchor=\"" +
         anchor + "\">" + words + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const char* colour = "#333") {
  return format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"", x1, y1, x2, y2) +
         " stroke=\"" + colour + "\"/>\n";
}

std::string rect(double x, double y, double width, double height, const char* colour) {
  return format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"", x, y, width, height) +
         " fill=\"" + colour + "\"/>\n";
}

std::string begin(const StressPlots& plots, const char* title) {
  return format(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
             "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
             kWidth, kHeight, kWidth, kHeight) +
         rect(0, 0, kWidth, kHeight, "#ffffff") + text(kWidth / 2.0, 18, title, "middle", 15) +
         text(kWidth / 2.0, 35,
              std::string(programWords(plots.program)) +
                  format(", %.0f seats, seed %.0f, dinner of %.1f s", plots.seats,
                         static_cast<double>(plots.seed), plots.dinnerMillis / 1000.0),
              "middle", 11);
}

// A round upper end for an axis of counts that reaches above most, with room for the value
// written over the highest bar: 5, 10, 20, 50, 100, ..., so that each of five steps is whole.
int64_t axisTop(int64_t most) {
  most = most + most / 10 + 1;
  if (most <= 5) return 5;
  int64_t step = 1;
  while (step * 10 < most) step *= 10;
  for (int64_t top : {step, 2 * step, 5 * step, 10 * step}) {
    if (top >= most) return top;
  }
  return 10 * step;
}

// The value axis at the left, 0 to top, with five steps and its words beside.
std::string valueAxis(int64_t top, const char* words) {
  std::string svg = line(kLeft, kTop, kLeft, kTop + kChartHeight);
  for (int step = 0; step <= 5; ++step) {
    const double y = kTop + kChartHeight - kChartHeight * step / 5.0;
    svg += line(kLeft - 4, y, kLeft, y);
    svg += line(kLeft, y, kLeft + kChartWidth, y, "#e4e4e4");
    svg += text(kLeft - 7, y + 4, format("%.0f", top * step / 5.0), "end", 11);
  }
  svg += format(
             "<text x=\"14\" y=\"%.1f\" font-size=\"11\" text-anchor=\"middle\" "
             "transform=\"rotate(-90 14 %.1f)\">",
             kTop + kChartHeight / 2.0, kTop + kChartHeight / 2.0) +
         words + "</text>\n";
  return svg;
}

double valueY(int64_t value, int64_t top) {
  return kTop + kChartHeight - kChartHeight * static_cast<double>(value) / static_cast<double>(top);
}

// Bars of equal width over the chart, each with its value on top and its name below.
std::string bars(const std::vector<int64_t>& values, const std::vector<std::string>& names,
                 int64_t top) {
  std::string svg;
  const double slot = static_cast<double>(kChartWidth) / static_cast<double>(values.size());
  for (size_t at = 0; at < values.size(); ++at) {
    const double x = kLeft + slot * static_cast<double>(at);
    const double y = valueY(values[at], top);
    svg += rect(x + slot * 0.15, y, slot * 0.7, kTop + kChartHeight - y, kBarColour);
    svg += text(x + slot / 2, y - 4, format("%.0f", static_cast<double>(values[at])), "middle", 11);
    svg += text(x + slot / 2, kTop + kChartHeight + 16, names[at], "middle", 11);
  }
  return svg + line(kLeft, kTop + kChartHeight, kLeft + kChartWidth, kTop + kChartHeight);
}

// ---- The three charts ----

std::string mealsChart(const StressPlots& plots) {
  std::vector<int64_t> values;
  std::vector<std::string> names;
  int64_t most = 1;
  for (size_t seat = 0; seat < plots.meals.size(); ++seat) {
    values.push_back(plots.meals[seat]);
    names.push_back(format("process %.0f", static_cast<double>(seat)));
    most = std::max<int64_t>(most, plots.meals[seat]);
  }
  const int64_t top = axisTop(most);
  return begin(plots, "Meals per philosopher") + valueAxis(top, "meals") +
         bars(values, names, top) + "</svg>\n";
}

int hungerBin(int64_t ms) {
  int bin = 0;
  while (bin < kHungerBinCount - 1 && ms >= kHungerBins[bin]) ++bin;
  return bin;
}

std::string hungerChart(const StressPlots& plots) {
  std::vector<int64_t> counts(kHungerBinCount, 0);
  std::vector<int64_t> all;
  for (const std::vector<int64_t>& hungers : plots.hungers) {
    for (int64_t ms : hungers) {
      counts[static_cast<size_t>(hungerBin(ms))] += 1;
      all.push_back(ms);
    }
  }
  std::sort(all.begin(), all.end());
  const int64_t top =
      axisTop(std::max<int64_t>(1, *std::max_element(counts.begin(), counts.end())));
  std::string svg =
      begin(plots, "Hunger times (from hungry to eating)") + valueAxis(top, "hungers") +
      bars(counts, std::vector<std::string>(kHungerBinWords, kHungerBinWords + kHungerBinCount),
           top);
  svg += text(kLeft + kChartWidth / 2.0, kHeight - 10,
              all.empty() ? std::string("ms, each bin from its mark on (no hunger ended in a meal)")
                          : format("ms, each bin from its mark on: %.0f hungers, median %.0f ms, "
                                   "longest %.0f ms",
                                   static_cast<double>(all.size()),
                                   static_cast<double>(all[all.size() / 2]),
                                   static_cast<double>(all.back())),
              "middle", 11);
  return svg + "</svg>\n";
}

std::string momentLine(const std::vector<StressMoment>& moments, int kind, double seconds,
                       int64_t top) {
  std::string points = format("%.1f,%.1f", kLeft, valueY(0, top));
  int64_t count = 0;
  for (const StressMoment& moment : moments) {
    if (moment.kind != kind) continue;
    const double x = kLeft + kChartWidth * std::min(1.0, moment.ms / 1000.0 / seconds);
    points += format(" %.1f,%.1f", x, valueY(count, top));
    count += 1;
    points += format(" %.1f,%.1f", x, valueY(count, top));
  }
  points += format(" %.1f,%.1f", kLeft + kChartWidth, valueY(count, top));
  return std::string("<polyline fill=\"none\" stroke-width=\"2\" stroke=\"") +
         kMomentColours[kind] + "\" points=\"" + points + "\"/>\n";
}

std::string momentsChart(const StressPlots& plots) {
  int64_t counts[kStressMomentKinds] = {};
  for (const StressMoment& moment : plots.moments) {
    if (moment.kind >= 0 && moment.kind < kStressMomentKinds) counts[moment.kind] += 1;
  }
  const int64_t top =
      axisTop(std::max<int64_t>(1, *std::max_element(counts, counts + kStressMomentKinds)));
  const double seconds = std::max(0.001, plots.dinnerMillis / 1000.0);
  std::string svg = begin(plots, "Moments that matter, counted over the dinner") +
                    valueAxis(top, "how often so far");
  svg += line(kLeft, kTop + kChartHeight, kLeft + kChartWidth, kTop + kChartHeight);
  for (int step = 0; step <= 5; ++step) {
    const double x = kLeft + kChartWidth * step / 5.0;
    svg += line(x, kTop + kChartHeight, x, kTop + kChartHeight + 4);
    svg += text(x, kTop + kChartHeight + 16, format("%.0f", seconds * step / 5.0), "middle", 11);
  }
  svg += text(kLeft + kChartWidth / 2.0, kHeight - 10, "s since all were seated", "middle", 11);
  for (int kind = 0; kind < kStressMomentKinds; ++kind) {
    svg += momentLine(plots.moments, kind, seconds, top);
    const double y = kTop + 14 + 15 * kind;
    svg += line(kLeft + 10, y - 4, kLeft + 28, y - 4, kMomentColours[kind]);
    svg +=
        text(kLeft + 34, y,
             std::string(kMomentWords[kind]) + format(": %.0f", static_cast<double>(counts[kind])),
             "start", 11);
  }
  return svg + "</svg>\n";
}

bool writeFile(const std::string& path, const std::string& svg) {
  FILE* out = createOutputFile(path);
  if (out == nullptr) return false;
  const bool written = fwrite(svg.data(), 1, svg.size(), out) == svg.size();
  return fclose(out) == 0 && written;
}

}  // namespace

bool writeStressPlots(const std::string& dir, const StressPlots& plots) {
  return writeFile(dir + "/meals.svg", mealsChart(plots)) &&
         writeFile(dir + "/hunger.svg", hungerChart(plots)) &&
         writeFile(dir + "/moments.svg", momentsChart(plots));
}
