// Faces made for the engine where no installed face has the metrics of a face Office
// documents use: an installed open face with its vertical metrics set to those Word lays
// the other face out with, under a name of its own. Private to the word folder.
#pragma once

#include <string>

namespace vantrel {

// The family name the made faces take.
extern const char* const kOfficeSansFamily;

// Writes "Vantrel Office Sans" (Liberation Sans, SIL Open Font License 1.1, renamed as the
// licence asks of a modified version, with Aptos's ascent 0.939 em and descent 0.282 em and
// no line gap, so that lines are as far apart as Word sets Aptos) in its four styles into
// folder. False (nothing written) when Liberation Sans is not installed or cannot be read.
bool WriteOfficeSansFaces(const std::string& folder);

}  // namespace vantrel
