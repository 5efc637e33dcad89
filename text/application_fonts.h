// Fonts made available to this process only, for as long as a document needs them:
// the stand-in of AddFontResource / RemoveFontResource on fontconfig's application fonts.
// Nothing is installed for other programs.
#pragma once

#include <string>

// Adds the font file to this process's font lookup; false when fontconfig refuses it.
bool AddFontResource(const std::string& path);
// Withdraws a font added before; false when it was not added.
bool RemoveFontResource(const std::string& path);
// True when path is among the fonts this process added.
bool IsFontResourceAdded(const std::string& path);

// Changes whenever a font is added or withdrawn, so that font lists can be read again.
int ApplicationFontGeneration();
