// What the finishing pass is told to sign: the signer, what the signature says, and where
// its field's widget goes. A header of the pdf folder's own.
#pragma once

#include "pdf_signer.h"

#include <string>

namespace vantrel {

struct SignaturePlan {
    const Signer* signer = nullptr;
    std::string reason, location, contact;
    std::string when;  // a PDF date: when the file was signed
    int page = 0;      // 0-based: the page the field's widget is on
    double rect[4] = {0, 0, 0, 0};  // the widget's lower-left and upper-right corners; zero: invisible
    int appearance = 0;  // the object number of the widget's appearance in the file read; 0: none
};

}  // namespace vantrel
