/*
 * Converts broken-down UTC time fields to a time_t through timegm.
 */
#include <ctime>

time_t when(tm* fields) { return timegm(fields); }
