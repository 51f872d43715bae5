/*
 * Exits with 0 when getpid reports a positive process id, else 1.
 */
#include <unistd.h>

int main() { return getpid() > 0 ? 0 : 1; }
