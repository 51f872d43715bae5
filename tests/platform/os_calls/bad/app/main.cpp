/*
 * Exits with 0 when HOME is set in the environment, else 1.
 */
#include <unistd.h>

#include <cstdlib>

int main() { return std::getenv("HOME") != nullptr ? 0 : 1; }
