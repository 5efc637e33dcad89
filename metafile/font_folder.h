// Fonts shipped beside a metafile: a folder "Fonts" next to the loaded file whose
// TrueType files are made available to this process while the document is loaded.
#pragma once

#include <string>
#include <vector>

// True when the first 172 bytes of the file are a TrueType header: the version
// 00 01 00 00 followed by a big-endian table count above 9.
bool HasTrueTypeHeader(const std::string& path);

// Adds the TrueType fonts of <folder of documentPath>/Fonts to this process's font
// lookup; returns the files added, to be given to UninstallFontFolder later.
std::vector<std::string> InstallFontFolder(const std::string& documentPath);
void UninstallFontFolder(std::vector<std::string>& installedFonts);
