// The single-instance guard: true tells the caller that another launcher
// runs (its window brought to the front when `activate`) or that the guard
// cannot be set up; false that this process is the only launcher.
#pragma once

#include <string>

bool checkSingleInstance(const std::string& caption, const std::string& windowClass, bool activate);
