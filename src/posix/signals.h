// Signals as a descriptor (Linux signalfd): a tool's loop polls it beside its other descriptors
// instead of being interrupted by a handler.
#pragma once

#include <signal.h>

#include <cstddef>
#include <initializer_list>

// ---- Signals as a descriptor ----

// Blocks the signals and opens a descriptor that reads them, non-blocking and closed on exec;
// -1 when none can be opened. previous, when given, receives the mask before.
int openSignalDescriptor(std::initializer_list<int> signals, sigset_t* previous = nullptr);

// The next signal the descriptor has, 0 when none is pending.
int nextSignal(int signalFd);

// The signals the descriptor has, up to most of them, in one read; how many.
size_t pendingSignals(int signalFd, int* signals, size_t most);
