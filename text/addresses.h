// Web and mail addresses written out in text.
#pragma once

#include <string>

namespace vantrel {

// When the text is one whole, well-formed address, the link it stands for; empty
// otherwise. A web address has a scheme ("http://", "https://", "ftp://") or starts with
// "www.", and a host with a dot; a bare "www." address gets "http://". A mail address has
// a local part and a domain with a dot, and gets "Mailto:" unless it has the scheme
// already. Blanks around it and punctuation that ends a sentence after it are not part
// of it.
std::string WholeAddressLink(const std::string& text);

}  // namespace vantrel
