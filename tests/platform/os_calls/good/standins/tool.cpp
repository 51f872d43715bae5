/*
 * Exits with 0 when TOOL_LOG is set in the environment, else 1.
 */
#include <cstdlib>

int main() { return std::getenv("TOOL_LOG") != nullptr ? 0 : 1; }
