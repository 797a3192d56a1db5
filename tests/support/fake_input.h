// A keyboard without a window: tests hold and release keys by their GLFW codes.
#pragma once

#include <GLFW/glfw3.h>

#include <initializer_list>

#include "main.h"
#include "main_local.h"

namespace fake_input {

inline bool held[GLFW_KEY_LAST + 1];

inline int query(int key) {
    return key >= 0 && key <= GLFW_KEY_LAST && held[key] ? 1 : 0;
}

// Routes keyPressed to the table above with exactly these keys held, and clears the cursor.
inline void install(std::initializer_list<int> keys = {}) {
    for (bool& k : held)
        k = false;
    for (int key : keys)
        held[key] = true;
    key_query = query;
    c_offset_x = 0.0;
    c_offset_y = 0.0;
}

} // namespace fake_input
