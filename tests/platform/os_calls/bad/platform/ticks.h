/*
 * Declares owner(), which gives a process id of type pid_t.
 */
#pragma once

#include <sys/types.h>

pid_t owner();
