// Messages for the user of the command line: printed on standard error.
#pragma once

#include "message_box.h"

class ConsoleMessages : public MessageSink {
public:
    int MessageBox(const std::string& text, unsigned flags) override;
};
