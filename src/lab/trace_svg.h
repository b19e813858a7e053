// The trace as a picture: swimlanes, one per philosopher, with every table operation a mark in
// the order of the steps, the lock's holder along the top of each strip, each philosopher's
// status as its lane's colour, and the moments that matter marked where they happened. A double
// entry is drawn as two lines from each philosopher's test of the lock to the other's set:
// each test came before the other's set, so the lines cross.
//
// The SVG carries what a program checks it by: each lane is <g class="lane"
// data-philosopher="K">, each mark <g class="step" data-step="N" data-x="X" data-y="Y">, each
// double entry <g class="double-entry" data-step="N" data-tests="T1 T2" data-sets="S1 S2">
// holding its two <line>s.
#pragma once

#include <cstdio>
#include <string>

#include "lab/trace_read.h"

// The picture as SVG text. Every text in it is built from numbers and fixed words.
std::string traceSvg(const Trace& trace);

// Reads a trace's text and writes its picture to svgPath. False with the reason in *error.
bool drawTrace(const std::string& traceText, const std::string& svgPath, std::string* error);

// The same from an open trace file, read from its start (the lab's own trace, opened "w+", can
// be drawn while the lab goes on writing it: it is left positioned at its end).
bool drawTraceFile(FILE* trace, const std::string& svgPath, std::string* error);
