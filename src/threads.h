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

// The CPUs thread may run on, out of cpus allowed to the process, when count threads share
// them: positions [begin, end) of the allowed CPUs, counted from the position where thread 0's
// group starts and wrapping around. The groups of the count threads are disjoint, cover every
// allowed CPU and differ in size by at most one. Returns 0, and leaves begin and end alone,
// when the threads are not confined: a single thread, or fewer CPUs than threads.
int threadsCpuGroup(int cpus, int thread, int count, int* begin, int* end);
