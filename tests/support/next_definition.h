// For libraries preloaded into the program: the definition of a function past the preloaded one.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

// The next definition of name after the calling library (the one the program would have called
// without it); a name that has none ends the program, as the interposed call could not go on.
template <typename F> F nextDefinition(const char* library, const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "%s: %s not found: %s\n", library, name, dlerror());
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}
