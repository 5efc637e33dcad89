// The commands that take Word documents: convert, facts and capture.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

extern const char* const kConvertUsage;
extern const char* const kFactsUsage;
extern const char* const kCaptureUsage;

int RunConvert(const std::vector<std::string>& args, std::FILE* err);
int RunFacts(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunCapture(const std::vector<std::string>& args, std::FILE* err);
