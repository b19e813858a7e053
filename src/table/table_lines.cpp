#include "table/table_lines.h"

namespace {

// The number field, then the fixed comment, by LineKind; the seat index is passed to every
// format and only the seat line shows it (twice).
const char* const kLineFormats[] = {
    "%*d; blockCS:   Entsperrg/Sperrung krit. Abschnitt |\r\n",
    "%*d; actId:     zuletzt blockierender Philosoph    |\r\n",
    "%*d; philNr:    Anzahl dinierender Philosophen     |\r\n",
    "%*d; phHung[%d]: Denk-/Hunger-/EssStatus Phil.Idx %d |\r\n",
    "%*d; closed:    Diner eroeffnen/schliessen/beenden |\r\n",
};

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
  return snprintf(text, kLineBuffer, kLineFormats[kind], kFieldWidth, fitField(value), seat, seat);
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
  rewind(table);
  fflush(table);
}

void keepPosition(FILE* table, bool afterWrite) {
  if (afterWrite) fflush(table);
  fseek(table, 0, SEEK_CUR);
}
