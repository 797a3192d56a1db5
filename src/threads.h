// Worker pool: every frame phase runs on all threads between two waits of one barrier.
#pragma once

#include <pthread.h>

constexpr int MAX_THREADS = 32;

// Phase selector values of threads_do.
constexpr int PHASE_IDLE = 0;
constexpr int PHASE_TICK = 1;
constexpr int PHASE_DRAW = 2;

extern int thread_count; // threads taking part, the main thread (0) included
extern pthread_barrier_t threads_barrier;
extern int threads_do;       // PHASE_IDLE, PHASE_TICK or PHASE_DRAW
extern double threads_delta; // time step of the tick phase in progress, seconds

// Creates the barrier and starts count - 1 workers. 0 on success, 1 on failure: count not
// positive, the barrier or a worker could not be made. On failure no worker is left running.
int threadsInit(int count);
// Body of worker thread *arg (a heap int it frees); returns only if threadsInit calls the pool off.
void* threadMain(void* arg);

// Tick phase with step dt on every thread, then the merge of creations and removals.
void threadsTick(double dt);
// Draw phase on every thread, then the overlay text and submission of all draw lists.
void threadsDraw();
// The draw phase alone (every thread queues the draws of its slice), without any GL call.
void threadsDrawPhase();

void doTick(int thread);
void doDraw(int thread);

// Thread's contiguous slice [start, end) of the entity list.
void getEntityPartition(int thread, int* start, int* end);
