// Worker pool internals: the barrier, the phase selector and the pieces of a phase.
#pragma once

#include "sys.h"

// Phase selector values of threads_do.
constexpr int PHASE_IDLE = 0;
constexpr int PHASE_TICK = 1;
constexpr int PHASE_DRAW = 2;
constexpr int PHASE_EXIT = 3; // sends the workers home: threadsShutdown alone opens it

// The phase barrier of the running pool (nullptr without one): the platform's, see sys.h.
extern SysBarrier* threads_barrier;
extern int threads_do; // one of the PHASE_ values, written by the main thread alone

// The draw phase alone (every thread queues the draws of its slice), without any GL call.
void threadsDrawPhase();

void doTick(int thread);
void doDraw(int thread);

// Thread's contiguous slice [start, end) of the entity list.
void getEntityPartition(int thread, int* start, int* end);
