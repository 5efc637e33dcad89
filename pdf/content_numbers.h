// Numbers as the page writer writes them into content streams: fixed notation, three
// decimals, without trailing zeros.
#pragma once

#include <cstdio>
#include <string>

inline void AppendNumber(std::string& out, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    out += text;
}
