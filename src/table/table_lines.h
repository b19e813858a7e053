// The line formats of the table file, and reading and writing one line.
//
// Every line is 59 characters and CR LF, 61 bytes: a number field ten characters wide, then a
// fixed comment for a human reader. Because all lines have the same length, one line can be
// rewritten in place without moving any other. The line ends are written as "\r\n" on every
// platform, and the file is opened in binary mode, so the bytes on disk are the same everywhere.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int kFieldWidth = 10;
constexpr int kLineBytes = 61;   // 59 characters and CR LF
constexpr int kLineBuffer = 80;  // holds the rest of any line behind its number

enum LineKind { kBlockLine, kActIdLine, kCountLine, kSeatLine, kClosedLine };

// The bytes of one line holding value (seat: the seat index of a seat line) into text, which
// holds kLineBuffer bytes; returns their number. A value too small for the field is written as
// the smallest it can show, so that no line ever grows.
int formatLine(char* text, LineKind kind, int32_t value, int seat = 0);

void writeBlockLine(FILE* table, int32_t blockCS);
void writeActIdLine(FILE* table, int32_t actId);
void writeCountLine(FILE* table, int32_t philNr);
void writeSeatLine(FILE* table, int32_t status, int seat);
void writeClosedLine(FILE* table, int32_t closed);

// Reads the number at the start of a line into value, then passes over the rest of the line.
// A line that does not begin with a number leaves value as it was. Returns false when the rest
// of the line could not be read (the end of the file).
bool readNumberLine(FILE* table, int32_t* value);

// Passes over one whole line. Returns false at the end of the file.
bool skipLine(FILE* table);

// Goes to the start of the file and drops whatever the stream has buffered, so that the next
// read sees the file as the other processes last flushed it. rewind alone does not do that:
// glibc only moves inside a read buffer that still covers the start; the flush behind it drops
// that buffer. Flushed behind the rewind, not before it, the stream also stops trusting its own
// idea of the file position, at no cost: glibc then makes the next positioning behind a read
// with one call on the file, where it would make two (to the end of what it read ahead, and back).
void rewindTable(FILE* table);

// The positioning that must stand between reading and writing on one stream. Behind a line just
// written (afterWrite) the stream is flushed first: the line reaches the file as it would at the
// positioning, and glibc then has no block to read again, which it does when it positions a stream
// that still holds output.
void keepPosition(FILE* table, bool afterWrite);
