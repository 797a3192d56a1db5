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
