// Preloaded into the program by the fault suite (LD_PRELOAD): the Nth pthread_create whose thread
// function lies in the program itself fails with EAGAIN, as when the system's thread limit is
// reached; N is KORVANE_FAIL_THREAD_START (from 1). Threads that libraries start (the GL driver's)
// and every other call of the program are forwarded unchanged.
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "next_definition.h"

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Lookup {
    uintptr_t address;
    bool in_program;
};

// dl_iterate_phdr reports the program first: the address is the program's when it falls inside
// one of the program's loaded segments.
int inFirstObject(dl_phdr_info* info, size_t, void* data) {
    Lookup* lookup = static_cast<Lookup*>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (lookup->address >= begin && lookup->address < begin + segment.p_memsz)
            lookup->in_program = true;
    }
    return 1; // stop after the first object
}

bool inProgram(void* (*function)(void*)) {
    Lookup lookup{reinterpret_cast<uintptr_t>(function), false};
    dl_iterate_phdr(inFirstObject, &lookup);
    return lookup.in_program;
}

std::atomic<int> program_threads{0};

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    static const CreateFunction real =
        nextDefinition<CreateFunction>("fail_thread_start", "pthread_create");
    const char* setting = std::getenv("KORVANE_FAIL_THREAD_START");
    if (setting != nullptr && inProgram(start) && ++program_threads == std::atoi(setting))
        return EAGAIN;
    return real(thread, attr, start, arg);
}
