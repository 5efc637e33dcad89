// How the program shows a message to the user. The command line prints it; the dialogs
// show a message box. Code that needs to tell the user something takes a MessageSink.
#pragma once

#include <string>

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;  // the message reports a failure
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows text; returns the button the user chose (IDOK for MB_OK).
    virtual int MessageBox(const std::string& text, unsigned flags) = 0;
};

// Formats a message text with one %s, as the program's message strings use it.
std::string FormatMessageText(const std::string& format, const std::string& argument);
