#include "console_messages.h"

#include <cstdio>

int ConsoleMessages::MessageBox(const std::string& text, unsigned flags) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "vantrel: %s\n", line.c_str());
    // Without a person to ask, a question is answered no.
    return (flags & MB_YESNO) ? IDNO : IDOK;
}
