#include "table/table_lines.h"

namespace {

// The smallest value the ten-character field can show; anything below would push the line's
// comment to the right and break the fixed line length. Only a damaged file gets there.
constexpr int32_t kFieldMinimum = -999999999;

int32_t fitField(int32_t value) {
  return value < kFieldMinimum ? kFieldMinimum : value;
}

}  // namespace

void writeBlockLine(FILE* table, int32_t blockCS) {
  fprintf(table, BLOCK_CS_LINE, kFieldWidth, fitField(blockCS));
}

void writeActIdLine(FILE* table, int32_t actId) {
  fprintf(table, ACT_ID_LINE, kFieldWidth, fitField(actId));
}

void writeCountLine(FILE* table, int32_t philNr) {
  fprintf(table, PHIL_NR_LINE, kFieldWidth, fitField(philNr));
}

void writeSeatLine(FILE* table, int32_t status, int seat) {
  fprintf(table, PH_HUNG_LINE, kFieldWidth, fitField(status), seat, seat);
}

void writeClosedLine(FILE* table, int32_t closed) {
  fprintf(table, CLOSED_LINE, kFieldWidth, fitField(closed));
}

bool readNumberLine(FILE* table, int32_t* value) {
  int number = 0;
  if (fscanf(table, "%d", &number) == 1) *value = number;
  return skipLine(table);
}

bool skipLine(FILE* table) {
  char rest[kLineBuffer];
  return fgets(rest, sizeof rest, table) != nullptr;
}

void rewindTable(FILE* table) {
  fflush(table);
  rewind(table);
}

void keepPosition(FILE* table, bool afterWrite) {
  if (afterWrite) fflush(table);
  fseek(table, 0, SEEK_CUR);
}
