// Process entry: command-line arguments are ignored; the program is configured by "config.txt".
#include "main.h"

int main() {
    return korvaneMain();
}
