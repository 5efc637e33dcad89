// The page `vantrel serve` shows at GET /: pick or drop documents, set the common options,
// follow each document's conversion and download its PDF. It uses the jobs API (POST /jobs,
// GET /jobs/ID); everything it needs is in the page itself, so it works offline.
#pragma once

#include <string_view>

namespace vantrel {

std::string_view WebPage();

}  // namespace vantrel
