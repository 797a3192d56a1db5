// Worker pool internals: the barrier, the phase selector and the pieces of a phase.
#pragma once

#include <pthread.h>

// Phase selector values of threads_do.
constexpr int PHASE_IDLE = 0;
constexpr int PHASE_TICK = 1;
constexpr int PHASE_DRAW = 2;
constexpr int PHASE_EXIT = 3; // sends the workers home: threadsShutdown alone opens it

// The phase barrier. Where the system has POSIX barriers it is one; elsewhere (macOS has none),
// or when built with KORVANE_PORTABLE_BARRIER, a barrier of the pool's own: a mutex, a condition
// variable, the number of threads still to arrive and a generation number, which tells a waiter
// that its own round is over however soon the next round begins.
#if defined(__APPLE__) && !defined(KORVANE_PORTABLE_BARRIER)
#define KORVANE_PORTABLE_BARRIER 1
#endif

#ifdef KORVANE_PORTABLE_BARRIER
struct PhaseBarrier {
    pthread_mutex_t mutex;
    pthread_cond_t all_arrived;
    unsigned count;      // threads taking part
    unsigned remaining;  // of this round, still to arrive
    unsigned generation; // rounds completed, wrapping
};
#else
struct PhaseBarrier {
    pthread_barrier_t barrier;
};
#endif

// 0 on success; otherwise the barrier is not made and needs no barrierDestroy.
int barrierInit(PhaseBarrier* barrier, unsigned count);
// Returns once all count threads of this round have called it.
void barrierWait(PhaseBarrier* barrier);
// Only with no thread waiting.
void barrierDestroy(PhaseBarrier* barrier);

extern PhaseBarrier threads_barrier;
extern int threads_do; // one of the PHASE_ values, written by the main thread alone

// The draw phase alone (every thread queues the draws of its slice), without any GL call.
void threadsDrawPhase();

void doTick(int thread);
void doDraw(int thread);

// Thread's contiguous slice [start, end) of the entity list.
void getEntityPartition(int thread, int* start, int* end);
