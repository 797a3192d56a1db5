// Platform seam, the phase barrier on a POSIX barrier (pthread_barrier_t).
#include <new>

#include <pthread.h>

#include "sys.h"

// Forwards each wait to a heap-held pthread barrier, which resets itself for the next round once
// count threads have arrived.
struct SysBarrier {
    pthread_barrier_t barrier;
};

SysBarrier* sysBarrierCreate(unsigned count) {
    if (count == 0)
        return nullptr;
    auto* made = new (std::nothrow) SysBarrier;
    if (made == nullptr)
        return nullptr;
    if (pthread_barrier_init(&made->barrier, nullptr, count) != 0) {
        // Init failed, so there is no barrier to destroy, only memory to free.
        delete made;
        return nullptr;
    }
    return made;
}

void sysBarrierWait(SysBarrier* barrier) {
    // One thread per round gets PTHREAD_BARRIER_SERIAL_THREAD, not 0; that is no error.
    pthread_barrier_wait(&barrier->barrier);
}

void sysBarrierDestroy(SysBarrier* barrier) {
    if (barrier == nullptr)
        return;
    pthread_barrier_destroy(&barrier->barrier);
    delete barrier;
}
