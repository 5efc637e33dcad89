// How the application shows a message to the user: a message box, or in the tests a
// script that answers it.
#pragma once

#include <string>

namespace vantrel {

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

}  // namespace vantrel
