// Worker pool: every frame phase runs on all threads between two waits of one barrier.
#pragma once

constexpr int MAX_THREADS = 32;

extern int thread_count; // threads taking part, the main thread (0) included

// Creates the barrier and starts count - 1 workers. 0 on success, 1 on failure: count not
// positive, the barrier or a worker could not be made. On failure no worker is left running.
int threadsInit(int count);

// Tick phase with step dt on every thread, then the merge of creations and removals.
void threadsTick(double dt);
// Draw phase on every thread, then the overlay text and submission of all draw lists.
void threadsDraw();

// Between phases, on the main thread: sends every worker home through one last opening of the
// barrier, joins them, destroys the barrier and leaves the pool as at process start
// (thread_count 1, no phase), so that another pool may start. The program calls it after its
// frame loop, so that no worker is left waiting while the process ends; tests start one fresh
// pool after another with it. Without a pool it does nothing.
void threadsShutdown();
