// "vantrel inspect FILE...": what the loader makes of each file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Prints the report of every file to out and problems to err; returns the exit status
// (0 when every file loaded and its records walked to the end, 1 otherwise).
int RunInspect(const std::vector<std::string>& files, std::FILE* out, std::FILE* err);
