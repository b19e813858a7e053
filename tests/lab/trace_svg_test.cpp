// The trace as a picture: symposium-lab --svg after a real replay, and --from-trace of a kept
// trace. The SVG is read as XML and checked by its elements and attributes.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pty_session.h"
#include "support/temp_table.h"

namespace {

const std::string kLab = std::string(SYMPOSIUM_BIN_DIR) + "/symposium-lab";
const std::string kScenarios = std::string(SYMPOSIUM_SOURCE_DIR) + "/scenarios/";

// ---- The SVG as a document ----

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;

  std::string operator[](const std::string& attribute) const {
    for (const auto& pair : attributes)
      if (pair.first == attribute) return pair.second;
    return "";
  }
  double number(const std::string& attribute) const { return std::stod((*this)[attribute]); }
};

class Picture {
 public:
  explicit Picture(const std::string& svg)
      : document_(xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "picture.svg", nullptr,
                                XML_PARSE_NONET)) {}
  ~Picture() {
    if (document_ != nullptr) xmlFreeDoc(document_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool parsed() const { return document_ != nullptr; }

  // The elements an XPath expression finds; "s:" is the SVG namespace.
  std::vector<Element> find(const std::string& path) const {
    std::vector<Element> found;
    if (document_ == nullptr) return found;
    xmlXPathContextPtr context = xmlXPathNewContext(document_);
    xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>("s"),
                       reinterpret_cast<const xmlChar*>("http://www.w3.org/2000/svg"));
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context);
    if (result != nullptr && result->nodesetval != nullptr) {
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        const xmlNode* node = result->nodesetval->nodeTab[i];
        Element element;
        element.name = reinterpret_cast<const char*>(node->name);
        for (const xmlAttr* attribute = node->properties; attribute != nullptr;
             attribute = attribute->next) {
          xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute));
          element.attributes.push_back({reinterpret_cast<const char*>(attribute->name),
                                        reinterpret_cast<const char*>(value)});
          xmlFree(value);
        }
        found.push_back(element);
      }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return found;
  }

  // Every text the picture shows, one after the other.
  std::string texts() const {
    std::string all;
    if (document_ == nullptr) return all;
    xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(document_));
    all = reinterpret_cast<const char*>(content);
    xmlFree(content);
    return all;
  }

 private:
  xmlDocPtr document_;
};

struct Point {
  double x;
  double y;
};

Point markOf(const Picture& picture, const std::string& step) {
  const std::vector<Element> marks =
      picture.find("//s:g[@class='step'][@data-step='" + step + "']");
  if (marks.size() != 1) return {-1, -1};
  return {marks[0].number("data-x"), marks[0].number("data-y")};
}

// True when two segments cross at a point inside both.
bool cross(Point a, Point b, Point c, Point d) {
  const auto side = [](Point p, Point q, Point r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
  };
  return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
}

bool sameSpot(Point a, const Element& line, const char* x, const char* y) {
  return a.x == line.number(x) && a.y == line.number(y);
}

class TraceSvgTest : public testing::Test {
 protected:

  // Where the machine lets the lab trace no children, it says so in one line and exits 1: the
  // tests that run a lab are skipped then, never passed.
  bool noGate(int exitStatus, const std::string& errors) {
    return exitStatus == 1 && errors.find("gate") != std::string::npos;
  }

  // symposium-lab with arguments, standard error into *errors.
  int lab(const std::string& arguments, std::string* errors) {
    const Child run = runCommand(kLab + " " + arguments);
    *errors = run.errors;
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
  }

  const TableFolder scope;  // removed with the test, also when an assertion ends it early
  const TempTable& folder = scope.table;
};

// ---- A shipped scenario drawn ----

// The double entry: a lane per philosopher in every strip, and the double entry as each one's
// test of the lock joined to the other's set, the two lines crossing. The picture is the same
// drawn from a kept trace as from the lab's own temporary one.
TEST_F(TraceSvgTest, TheDoubleEntryIsDrawnAsTwoLanesWhoseTestsAndSetsCross) {
  const std::string kept = folder.root + "/kept.svg";
  const std::string own = folder.root + "/own.svg";
  const std::string trace = folder.root + "/trace";
  std::string errors;
  const int status =
      lab("--replay " + kScenarios + "double-entry --trace " + trace + " --svg " + kept, &errors);
  if (noGate(status, errors)) GTEST_SKIP() << errors;
  ASSERT_EQ(status, 0) << errors;
  ASSERT_EQ(lab("--replay " + kScenarios + "double-entry --svg " + own, &errors), 0) << errors;
  EXPECT_EQ(readFile(kept), readFile(own));
  EXPECT_NE(readFile(trace).find("moments: double entries 1"), std::string::npos);

  const Picture picture(readFile(kept));
  ASSERT_TRUE(picture.parsed());
  const std::vector<Element> strips = picture.find("//s:g[@class='strip']");
  ASSERT_FALSE(strips.empty());
  for (const Element& strip : strips) {
    std::multiset<std::string> lanes;
    for (const Element& lane : picture.find("//s:g[@class='strip'][@data-first='" +
                                            strip["data-first"] + "']/s:g[@class='lane']"))
      lanes.insert(lane["data-philosopher"]);
    EXPECT_EQ(lanes, (std::multiset<std::string>{"0", "1"}))
        << "strip from " << strip["data-first"];
  }

  // The step numbers follow from the table code's calls, so they come from the picture: both
  // tests come before both sets, the entry is the later set, and each line runs from one
  // philosopher's test to the other's set.
  const std::vector<Element> entries = picture.find("//s:g[@class='double-entry']");
  ASSERT_EQ(entries.size(), 1u);
  int tests[2] = {}, sets[2] = {};
  ASSERT_EQ(sscanf(entries[0]["data-tests"].c_str(), "%d %d", &tests[0], &tests[1]), 2);
  ASSERT_EQ(sscanf(entries[0]["data-sets"].c_str(), "%d %d", &sets[0], &sets[1]), 2);
  EXPECT_TRUE(tests[0] < tests[1] && tests[1] < sets[0] && sets[0] < sets[1]);
  const std::string entryStep = std::to_string(sets[1]);
  EXPECT_EQ(entries[0]["data-step"], entryStep);
  const std::vector<Element> lines = picture.find("//s:g[@class='double-entry']/s:line");
  ASSERT_EQ(lines.size(), 2u);
  const Point test0 = markOf(picture, std::to_string(tests[0]));
  const Point test1 = markOf(picture, std::to_string(tests[1]));
  const Point set0 = markOf(picture, std::to_string(sets[0]));
  const Point set1 = markOf(picture, std::to_string(sets[1]));
  EXPECT_TRUE(sameSpot(test0, lines[0], "x1", "y1") && sameSpot(set1, lines[0], "x2", "y2"));
  EXPECT_TRUE(sameSpot(test1, lines[1], "x1", "y1") && sameSpot(set0, lines[1], "x2", "y2"));
  EXPECT_TRUE(cross(test0, set1, test1, set0));
  EXPECT_NE(test0.y, test1.y) << "both tests in one lane";

  const std::vector<Element> moments = picture.find("//s:g[@class='moment']");
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_EQ(moments[0]["data-kind"], "double entry");
  EXPECT_EQ(moments[0]["data-step"], entryStep);
}

// The lost ending: while 1 moves the lines to a count of two, the old "closed 2" stands where its
// seat line belongs. The trace shows no status there ("?"), and the picture draws no meal for 1,
// who never ate; 0's meal is drawn.
TEST_F(TraceSvgTest, ALineInAnotherSeatsPlaceIsNoMeal) {
  const std::string svg = folder.root + "/lost.svg";
  const std::string trace = folder.root + "/trace";
  std::string errors;
  const int status =
      lab("--replay " + kScenarios + "lost-ending --trace " + trace + " --svg " + svg, &errors);
  if (noGate(status, errors)) GTEST_SKIP() << errors;
  ASSERT_EQ(status, 0) << errors;
  EXPECT_NE(readFile(trace).find(" | 1 1 2 -1,? - | "), std::string::npos) << readFile(trace);
  const Picture picture(readFile(svg));
  ASSERT_TRUE(picture.parsed());
  const auto eating = [&](const char* philosopher) {
    return picture
        .find(std::string("//s:g[@class='lane'][@data-philosopher='") + philosopher +
              "']/s:rect[@fill='#93c47d']")
        .size();
  };
  EXPECT_GE(eating("0"), 1u);
  EXPECT_EQ(eating("1"), 0u);
}

// A long trace (the starvation, 931 steps) is laid out for a landscape screen, every step of it
// drawn: on a 16:9 projector its text is as large as the picture's shape allows.
TEST_F(TraceSvgTest, ALongTraceIsLaidOutForALandscapeScreen) {
  const std::string svg = folder.root + "/starvation.svg";
  const std::string trace = folder.root + "/trace";
  std::string errors;
  const int status = lab("--replay " + kScenarios + "starvation --program starve --trace " + trace +
                             " --svg " + svg,
                         &errors);
  if (noGate(status, errors)) GTEST_SKIP() << errors;
  ASSERT_EQ(status, 0) << errors;
  const Picture picture(readFile(svg));
  ASSERT_TRUE(picture.parsed());
  const std::vector<Element> root = picture.find("/s:svg");
  ASSERT_EQ(root.size(), 1u);
  const double width = root[0].number("width");
  const double height = root[0].number("height");
  EXPECT_GE(width / height, 1.3) << width << "x" << height;
  EXPECT_LE(width / height, 2.5) << width << "x" << height;
  size_t steps = 0;  // the trace's step lines, which begin with their number
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) ++steps;
  EXPECT_GT(steps, 900u);
  EXPECT_EQ(picture.find("//s:g[@class='step']").size(), steps);

  // Seat 1's hunger is framed as starving, around the step of the moment; in plain it is not.
  const std::vector<Element> moments =
      picture.find("//s:g[@class='moment'][@data-kind='starvation']");
  ASSERT_EQ(moments.size(), 1u);
  const std::vector<Element> starving = picture.find("//s:g[@class='starving']");
  ASSERT_FALSE(starving.empty());
  for (const Element& stretch : starving) {
    EXPECT_EQ(stretch["data-seat"], "1");
    EXPECT_LE(stretch.number("data-from"), moments[0].number("data-step"));
    EXPECT_GE(stretch.number("data-to"), moments[0].number("data-step"));
  }
  ASSERT_EQ(lab("--replay " + kScenarios + "starvation --program plain --svg " + svg, &errors), 0)
      << errors;
  EXPECT_TRUE(Picture(readFile(svg)).find("//s:g[@class='starving']").empty());
}

// The view's picture key draws what was done so far; the lab's end draws it all again.
TEST_F(TraceSvgTest, TheViewDrawsWhatWasDoneSoFar) {
  const std::string svg = folder.root + "/view.svg";
  PtySession session = startInPty(kLab, {"--svg", svg, "plain", "plain"}, folder.workDir);
  if (!waitForText(session, "grant", kPatience)) {
    const std::string shown = outputOf(session);
    const int status = waitForExit(session, kPatience);
    if (WIFEXITED(status) && noGate(WEXITSTATUS(status), shown)) GTEST_SKIP() << shown;
    FAIL() << shown;
  }
  typeKeys(session, "ab");    // Enter into both
  typeKeys(session, "0101");  // both create the table, both test the lock
  ASSERT_TRUE(waitForText(session, "step 4", kPatience));
  typeKeys(session, "p");
  ASSERT_TRUE(waitForText(session, "steps 1 to 4 is in", kPatience));
  {
    const Picture picture(readFile(svg));
    ASSERT_TRUE(picture.parsed());
    EXPECT_EQ(picture.find("//s:g[@class='lane']").size(), 2u);
    EXPECT_EQ(picture.find("//s:g[@class='step']").size(), 4u);
  }
  typeKeys(session, "0q");
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 0");
  const Picture picture(readFile(svg));
  EXPECT_EQ(picture.find("//s:g[@class='step']").size(), 5u);
}

// ---- A kept trace ----

// A hand-made trace: three philosophers of whom one never steps, and markup where the trace
// has words. Each still gets its lane; none of the markup reaches the picture.
TEST_F(TraceSvgTest, AKeptTraceDrawsEveryPhilosopherAndNoneOfItsWords) {
  const std::string trace = folder.root + "/trace";
  writeFile(trace,
            "# symposium-lab trace: philosophers plain starve atomic\n"
            "- p0 key <b>Enter</b>\n"
            "1 p0 s- create creates-table - | empty | creates <script>alert(1)</script>\n"
            "2 p1 s- read tests-empty - | empty | reads the lock lines: <svg onload=x>\n"
            "3 p0 s0 write takes-lock 1:1,0 | 1 0 - - - | writes \"&'<\n"
            "4 p1 s0 write takes-lock 1:1,0 | 1 0 - - - | keeps the lock at lock.cpp:72\n"
            "5 p1 s0 read reads-table 1:1,0 | 1 0 - - - | reads at <a>.cpp:9\n"
            "! 4 double-entry: p1 takes the lock while p0 holds it <img src=y>\n"
            "! 4 no-such-moment: <iframe>\n"
            "- p2 <style>body{}</style>\n");
  const std::string svg = folder.root + "/picture.svg";
  std::string errors;
  ASSERT_EQ(lab("--from-trace " + trace + " --svg " + svg, &errors), 0) << errors;
  const std::string bytes = readFile(svg);
  const Picture picture(bytes);
  ASSERT_TRUE(picture.parsed());
  std::set<std::string> lanes;
  for (const Element& lane : picture.find("//s:g[@class='lane']"))
    lanes.insert(lane["data-philosopher"]);
  EXPECT_EQ(lanes, (std::set<std::string>{"0", "1", "2"}));
  const std::string shown = picture.texts();
  for (const char* markup : {"script", "onload", "img", "iframe", "style", "<b>", "&"}) {
    EXPECT_EQ(bytes.find(markup), std::string::npos) << markup;
    EXPECT_EQ(shown.find(markup), std::string::npos) << markup;
  }
  EXPECT_NE(shown.find("plain"), std::string::npos);
  EXPECT_NE(shown.find("double entry"), std::string::npos);
  // A step's place in the program is on its mark; a place that is no file name is left out.
  const auto codeOf = [&](const char* step) {
    const std::vector<Element> marks =
        picture.find(std::string("//s:g[@class='step'][@data-step='") + step + "']");
    return marks.size() == 1 ? marks[0]["data-code"] : "(no mark)";
  };
  EXPECT_EQ(codeOf("4"), "lock.cpp:72");
  EXPECT_EQ(codeOf("5"), "");
  EXPECT_NE(shown.find("step 4 at lock.cpp:72"), std::string::npos);
  EXPECT_EQ(picture
                .find("//s:*[local-name()!='svg' and local-name()!='g' and "
                      "local-name()!='rect' and local-name()!='line' and "
                      "local-name()!='circle' and local-name()!='polygon' and "
                      "local-name()!='text' and local-name()!='title']")
                .size(),
            0u);
}

// What cannot be drawn: a clear line, exit 1, no picture.
TEST_F(TraceSvgTest, WhatCannotBeDrawnIsRefused) {
  const struct {
    const char* trace;  // nullptr: no such file
    const char* svg;    // relative to the folder
    const char* message;
  } cases[] = {
      {"hello\n", "p.svg", "line 1: not a trace of symposium-lab"},
      {"# symposium-lab trace: philosophers plain\n- p0 key Enter\n"
       "1 p3 s- create creates-table - | empty | x\n",
       "p.svg", "line 3: not a step of this trace"},
      {"# symposium-lab trace: philosophers plain\n2 p0 s- create creates-table - | empty | x\n"
       "1 p0 s- create creates-table - | empty | x\n",
       "p.svg", "line 3: not a step of this trace"},
      // the step's word is what it did: a sentence alone, or a word of no step, is no step
      {"# symposium-lab trace: philosophers plain\n1 p0 s- create - | empty | creates\n",
       "p.svg", "line 2: not a step of this trace"},
      {"# symposium-lab trace: philosophers plain\n1 p0 s- create <b> - | empty | creates\n",
       "p.svg", "line 2: not a step of this trace"},
      {nullptr, "p.svg", "cannot read"},
      {"# symposium-lab trace: philosophers plain\n", "no/such/folder/p.svg", "cannot write"},
  };
  for (const auto& bad : cases) {
    const std::string trace = folder.root + "/trace";
    remove(trace.c_str());
    if (bad.trace != nullptr) writeFile(trace, bad.trace);
    const std::string svg = folder.root + "/" + bad.svg;
    std::string errors;
    EXPECT_EQ(lab("--from-trace " + trace + " --svg " + svg, &errors), 1) << bad.message;
    EXPECT_NE(errors.find(bad.message), std::string::npos) << errors;
    EXPECT_FALSE(fileExists(svg)) << bad.message;
  }
}

}  // namespace
