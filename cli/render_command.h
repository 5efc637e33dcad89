// "vantrel render IN... -o OUT.pdf": every metafile as one page of its own.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Runs the command with its arguments (those after "render"); returns the exit status:
// 0 done, 1 an input or the output failed, 2 a wrong command line.
int RunRender(const std::vector<std::string>& args, std::FILE* err);

extern const char* const kRenderUsage;

namespace PoDoFo {
class PdfError;
}
// A PDF library error in plain words; systemError is errno as it was when the error came.
std::string DescribePdfError(const PoDoFo::PdfError& error, int systemError);
