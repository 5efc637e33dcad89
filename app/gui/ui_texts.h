// Every text the desktop application shows, in one place so that a translation can follow
// (each goes through QCoreApplication::translate in the "Vantrel" context).
#pragma once

namespace vantrel {

namespace texts {

// The English text is also the key that translate looks up, so a changed wording here no longer
// finds its old translation and is shown in English.
constexpr const char* kMainTitle = "Vantrel Word to PDF converter";
constexpr const char* kMessageCaption = "Vantrel Word to PDF";
constexpr const char* kSelectFile = "Select file";
// An & marks the Alt letter, here Alt+I. On a label it works only once the label has a buddy.
// Letters shown together must differ: "O&utput" uses the u, as O is taken by "&Option".
constexpr const char* kInputLabel = "&Input word file:";
constexpr const char* kOutputLabel = "O&utput pdf file:";
constexpr const char* kBrowse = "...";
constexpr const char* kPageRange = "Page range";
constexpr const char* kAllPages = "&ALL pages";
constexpr const char* kPages = "&Pages";
constexpr const char* kRangeHint = "Enter page numbers and/or page ranges separated by commas, for example, 1,3,5-12.";
constexpr const char* kOption = "&Option";
constexpr const char* kConvert = "&Convert";
constexpr const char* kCancel = "Cancel";
constexpr const char* kHelp = "&Help";
constexpr const char* kAbout = "About";
constexpr const char* kHelpItem = "Help";
// Qt's filter form: entries are separated by ";;", and the patterns stand in brackets with spaces
// between them. They are given in lower and upper case, for file systems that tell the two apart;
// there a name such as a.Docx appears only under All files.
constexpr const char* kWordFilter =
    "Word files (*.doc *.docx *.docm *.dotx *.rtf *.odt *.xml *.DOC *.DOCX *.DOCM *.DOTX *.RTF *.ODT *.XML);;All files (*)";
constexpr const char* kPdfFilter = "PDF files (*.pdf *.PDF)";

constexpr const char* kInvalidInput = "Invalid input file.";
constexpr const char* kInvalidOutput = "Invalid output file.";
// A translation must keep the %s, the place of the file name.
constexpr const char* kOverwrite = "File %s exists, overwrite?";
constexpr const char* kNoEngine =
    "There is no LibreOffice Writer installed on this computer, \nso that no PDF file will be created. Please install \n"
    "LibreOffice Writer and re-run Vantrel Word to PDF converter.";
constexpr const char* kViewOutput = "View the output pdf ?";
constexpr const char* kConversionFailed = "The PDF file was not created:\n%s";
constexpr const char* kExamineFailed = "The document cannot be examined:\n%s";
// Takes two values, the range as text and then the page count as a number; a translation must keep
// both.
constexpr const char* kRangeNamesNoPage = "The page range %s names no page of the document (it has %d pages).";
constexpr const char* kAboutText =
    "Vantrel Word to PDF converter %s\n\nWord documents laid out by LibreOffice, drawn into PDF pages by Vantrel.";

constexpr const char* kSettingsTitle = "Settings";
constexpr const char* kTabDescriptions = "Descriptions";
constexpr const char* kTabSecurity = "Security";
constexpr const char* kTabWatermark = "Watermark";
constexpr const char* kTabFonts = "Fonts";
constexpr const char* kTabLayout = "Layout";
constexpr const char* kMergedAfter = "Merged after it into one PDF: %s";
constexpr const char* kPaper = "&Paper:";
// Items 1 to 5 belong to the rows of kPaperSides in settings_dialog.cpp, in the same order, so a
// paper is added or moved in both places. Item 0 has no row and sets no size.
constexpr const char* kPapers[6] = {"As the document has it", "A4", "Letter", "Legal", "A3", "A5"};
constexpr const char* kOrientation = "&Orientation:";
// The position is the number stored as the paper's orientation, 0 to 2.
constexpr const char* kOrientations[3] = {"As the document has it", "Portrait", "Landscape"};
constexpr const char* kComments = "&Comments:";
constexpr const char* kCommentModes[3] = {"As notes", "Left out", "In the margin"};
constexpr const char* kChanges = "&Tracked changes:";
constexpr const char* kChangeModes[3] = {"As the document shows them", "Accepted (final)", "Rejected (original)"};
constexpr const char* kPdfInformation = "PDF Information";
constexpr const char* kTitle = "&Title:";
constexpr const char* kSubject = "&Subject:";
constexpr const char* kAuthor = "&Author:";
constexpr const char* kKeywords = "&Keywords:";
// The letters of the Security page, E, P, C, M, 4, 1, A, U and O, differ from each other; a
// repeated one would make its shortcut ambiguous.
constexpr const char* kEncrypt = "&Encrypt PDF files ";
constexpr const char* kAllowPrint = "Allow &Print";
constexpr const char* kAllowCopy = "Allow &Copy";
constexpr const char* kAllowModify = "Allow &Modify";
constexpr const char* kLevel40 = "Encrypt level &40 bits";
constexpr const char* kLevel128 = "Encrypt level &128 bits";
constexpr const char* kCompatible40 = "(Compatible with acrobat 3.0 or later)";
constexpr const char* kCompatible128 = "(Compatible with acrobat 5.0 or later)";
constexpr const char* kLevelAes256 = "Encrypt with &AES 256 bits";
constexpr const char* kCompatibleAes256 = "(Compatible with acrobat X or later)";
constexpr const char* kUserPassword = "&User password to open PDF:";
constexpr const char* kOwnerPassword = "&Owner password to change permissions:";
constexpr const char* kPageHeader = "Page &header";
constexpr const char* kPageFooter = "Page &footer";
constexpr const char* kTextWatermark = "Text &watermark";
// First item of both insert lists; choosing it adds nothing.
constexpr const char* kInsert = "Insert";
constexpr const char* kSize = "Size(mm):";
constexpr const char* kEmbedFonts = "&Embedded font in the PDF";
constexpr const char* kArchive = "&Archival PDF:";
// The position is archivePart; above 0, fonts are embedded and encryption is off.
constexpr const char* kArchiveLevels[4] = {"None", "PDF/A-1b (no transparency)", "PDF/A-2b", "PDF/A-3b"};
constexpr const char* kAccessibility = "&Structure for screen readers:";
// Position 1 sets tagged; position 2 sets both tagged and universalAccess.
constexpr const char* kAccessibilityLevels[3] = {"None", "Tagged PDF", "PDF/UA-1 (accessible PDF)"};
// The alignment lists add these three in this order, and the positions 0, 1 and 2 are stored as
// the alignment.
constexpr const char* kLeft = "Left";
constexpr const char* kCenter = "Center";
constexpr const char* kRight = "Right";
// Three rows of three, so the position is row x 3 + column: Center is 1 x 3 + 1 = 4, which the
// settings dialog also falls back to.
constexpr const char* kPositions[9] = {"Left-Top", "Top",         "Right-Top", "Left",        "Center",
                                       "Right",    "Left-bottom", "Bottom",    "Right-bottom"};
// The insert lists: what is shown, and after its first ':' what is appended.
constexpr const char* kInsertItems[6] = {"Time:~hour : mintute~",      "Date:~month, date year~",
                                         "Date:~year-month-date~",     "Date:~month / date / year~",
                                         "File name:~filename~",       "Page number: ~page NO~"};

constexpr const char* kProgressTitle = "Converting";
constexpr const char* kStop = "&Stop";
constexpr const char* kClose = "Close";
constexpr const char* kFinished = "Convert completely.";
constexpr const char* kBusyTitle = "Examining the document";
constexpr const char* kBusyText = "Reading the document's information and counting its pages...";

}  // namespace texts

}  // namespace vantrel
