#include "table/table_lines.h"

#define BLOCK_CS_LINE "%*d; blockCS:   Entsperrg/Sperrung krit. Abschnitt |\r\n"
#define ACT_ID_LINE "%*d; actId:     zuletzt blockierender Philosoph    |\r\n"
#define PHIL_NR_LINE "%*d; philNr:    Anzahl dinierender Philosophen     |\r\n"
#define PH_HUNG_LINE "%*d; phHung[%d]: Denk-/Hunger-/EssStatus Phil.Idx %d |\r\n"
#define CLOSED_LINE "%*d; closed:    Diner eroeffnen/schliessen/beenden |\r\n"

namespace {

// The smallest value the ten-character field can show; anything below would push the line's
// comment to the right and break the fixed line length. Only a damaged file gets there.
constexpr int32_t kFieldMinimum = -999999999;

int32_t fitField(int32_t value) {
  return value < kFieldMinimum ? kFieldMinimum : value;
}

void writeLine(FILE* table, LineKind kind, int32_t value, int seat = 0) {
  char text[kLineBuffer];
  fwrite(text, 1, static_cast<size_t>(formatLine(text, kind, value, seat)), table);
}

}  // namespace

int formatLine(char* text, LineKind kind, int32_t value, int seat) {
  const int32_t field = fitField(value);
  switch (kind) {
    case kBlockLine:
      return snprintf(text, kLineBuffer, BLOCK_CS_LINE, kFieldWidth, field);
    case kActIdLine:
      return snprintf(text, kLineBuffer, ACT_ID_LINE, kFieldWidth, field);
    case kCountLine:
      return snprintf(text, kLineBuffer, PHIL_NR_LINE, kFieldWidth, field);
    case kSeatLine:
      return snprintf(text, kLineBuffer, PH_HUNG_LINE, kFieldWidth, field, seat, seat);
    case kClosedLine:
      break;
  }
  return snprintf(text, kLineBuffer, CLOSED_LINE, kFieldWidth, field);
}

void writeBlockLine(FILE* table, int32_t blockCS) {
  writeLine(table, kBlockLine, blockCS);
}

void writeActIdLine(FILE* table, int32_t actId) {
  writeLine(table, kActIdLine, actId);
}

void writeCountLine(FILE* table, int32_t philNr) {
  writeLine(table, kCountLine, philNr);
}

void writeSeatLine(FILE* table, int32_t status, int seat) {
  writeLine(table, kSeatLine, status, seat);
}

void writeClosedLine(FILE* table, int32_t closed) {
  writeLine(table, kClosedLine, closed);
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

void keepPosition(FILE* table) {
  fseek(table, 0, SEEK_CUR);
}
