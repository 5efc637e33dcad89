// Metafiles as pages of a PDF: what `vantrel render` and the service's POST /render share.
#pragma once

#include "input_files.h"
#include "metafile_document.h"
#include "standard_streams.h"
#include "writer_options.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class FontLibrary;
class WarningTally;

struct LoadedInput {
    std::unique_ptr<SpooledInput> source;  // read while the picture is played
    std::unique_ptr<MetafileDocument> document;
    double width = 0;  // points
    double height = 0;
};

// Loads the picture of input.source; empty when it loaded, else what is wrong with it
// ("is not a metafile").
std::string LoadMetafile(LoadedInput& input);

// Writes the pages of the loaded inputs into the file at path, first to last; with
// progress, a line on err per page. Throws OutputError.
void WritePages(const std::string& path, const std::string& shownName, std::vector<LoadedInput>& loaded,
                const WriterOptions& options, FontLibrary& library, WarningTally& warnings, bool progress,
                std::FILE* err);
