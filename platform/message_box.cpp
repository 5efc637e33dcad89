/*
 * Copies the format, putting the argument in place of the first %s; later ones, and any inside the
 * argument, stay as written.
 */
#include "message_box.h"

std::string FormatMessageText(const std::string& format, const std::string& argument) {
    std::string out;
    bool used = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (!used && format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            out += argument;
            used = true;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}
