// The bytes of the table file: fixed-length lines, CR LF, right-aligned number fields.
#include "table/table_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/table_fixture.h"
#include "support/table_text.h"

namespace {

using TableLines = TableFileTest;

// Two seated philosophers: seat 0 eats, seat 1 is hungry, the table is closed to newcomers,
// the lock is free and was last taken by seat 1.
const char* const kWorkedExample =
    "         0; blockCS:   Entsperrg/Sperrung krit. Abschnitt |\r\n"
    "         1; actId:     zuletzt blockierender Philosoph    |\r\n"
    "         2; philNr:    Anzahl dinierender Philosophen     |\r\n"
    "         2; phHung[0]: Denk-/Hunger-/EssStatus Phil.Idx 0 |\r\n"
    "         1; phHung[1]: Denk-/Hunger-/EssStatus Phil.Idx 1 |\r\n"
    "         1; closed:    Diner eroeffnen/schliessen/beenden |\r\n";

TEST_F(TableLines, WorkedExampleIsByteExact) {
  openTable("");
  writeBlockLine(sema.semaFile, 0);
  writeActIdLine(sema.semaFile, 1);
  writeCountLine(sema.semaFile, 2);
  writeSeatLine(sema.semaFile, 2, 0);
  writeSeatLine(sema.semaFile, 1, 1);
  writeClosedLine(sema.semaFile, 1);
  const std::string bytes = onDisk();
  EXPECT_EQ(bytes, kWorkedExample);
  EXPECT_EQ(bytes.size(), 366u);
  EXPECT_EQ(bytes, tableText(0, 1, {2, 1}, 1));  // the tests' own table text agrees
}

TEST_F(TableLines, TableOfFiveHasItsClosedLineAtByte488) {
  openTable("");
  writeBlockLine(sema.semaFile, 1);
  writeActIdLine(sema.semaFile, 4);
  writeCountLine(sema.semaFile, 5);
  for (int seat = 0; seat < 5; ++seat) writeSeatLine(sema.semaFile, seat % 3, seat);
  writeClosedLine(sema.semaFile, -1);
  const std::string bytes = onDisk();
  ASSERT_EQ(bytes.size(), 549u);
  EXPECT_EQ(bytes.substr(488), "        -1; closed:    Diner eroeffnen/schliessen/beenden |\r\n");
  EXPECT_EQ(bytes, tableText(1, 4, {0, 1, 2, 0, 1}, -1));
}

// Whatever a damaged file made of a value, the field stays ten characters wide, so that every
// line keeps its place in the file.
TEST_F(TableLines, EveryValueFitsTheNumberField) {
  struct Case {
    int32_t value;
    const char* field;
  };
  // clang-format off
  const Case cases[] = {
      {0, "         0"},          {-1, "        -1"},
      {2, "         2"},          {2000000000, "2000000000"},
      {-999999999, "-999999999"}, {INT32_MAX, "2147483647"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    openTable("");
    writeSeatLine(sema.semaFile, c.value, 3);
    EXPECT_EQ(onDisk(),
              std::string(c.field) + "; phHung[3]: Denk-/Hunger-/EssStatus Phil.Idx 3 |\r\n");
  }
  openTable("");
  writeClosedLine(sema.semaFile, INT32_MIN);  // does not fit: must still not widen the line
  const std::string bytes = onDisk();
  EXPECT_EQ(bytes.size(), 61u);
  EXPECT_EQ(bytes.substr(10), "; closed:    Diner eroeffnen/schliessen/beenden |\r\n");
}

}  // namespace
