// The line formats of the table file. Every line is 59 characters and CR LF: the number field
// is ten characters wide, so a line can be rewritten in place without moving any other line.
#pragma once

constexpr int kFieldWidth = 10;
constexpr int kLineBytes = 61;   // 59 characters and CR LF
constexpr int kLineBuffer = 80;  // enough for the rest of any line behind its number

#define BLOCK_CS_LINE "%*d; blockCS:   Entsperrg/Sperrung krit. Abschnitt |\r\n"
#define ACT_ID_LINE "%*d; actId:     zuletzt blockierender Philosoph    |\r\n"
#define PHIL_NR_LINE "%*d; philNr:    Anzahl dinierender Philosophen     |\r\n"
#define PH_HUNG_LINE "%*d; phHung[%d]: Denk-/Hunger-/EssStatus Phil.Idx %d |\r\n"
#define CLOSED_LINE "%*d; closed:    Diner eroeffnen/schliessen/beenden |\r\n"
