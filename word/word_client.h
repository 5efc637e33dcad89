// The word-processor engine as the converter uses it: LibreOffice in a process of our
// own, reached through UNO. One client runs one office for as many documents as a run
// converts, one document at a time. No UNO type appears here.
#pragma once

#include "document_signature.h"
#include "errors.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

// A document or engine failure, in plain words, with what it concerns.
class EngineError : public Error {
public:
    enum class Kind {
        EngineMissing,    // the office cannot be started (not installed, or its sandbox cannot be made)
        NotADocument,     // the file is not a Word (or RTF, OpenDocument text) document
        PasswordNeeded,   // protected, and no password was given
        WrongPassword,    // protected, and the password given does not open it
        EncryptionUnsupported,  // encrypted in a form the engine cannot open, whatever the password
        NoSpace,          // the temporary folder is full
        TooMuchMemory,    // the document needs more memory than the engine may use
        Damaged,          // the engine cannot read it
        TimedOut,         // the engine did not finish within the time limit
        EngineFailed,     // the office died or an engine call failed
        Cancelled,        // the run was cancelled while the engine worked
    };
    EngineError(Kind reason, const std::string& message) : Error(KindOf(reason), message), reason_(reason) {}
    Kind reason() const { return reason_; }
    // A refusal given again without trying (the document stopped engines before): trying
    // once more gives the same.
    EngineError Repeated() const {
        EngineError again = *this;
        again.repeated_ = true;
        return again;
    }
    bool repeated() const { return repeated_; }

private:
    bool repeated_ = false;
    static ErrorKind KindOf(Kind reason) {
        switch (reason) {
            case Kind::NotADocument:
            case Kind::Damaged: return ErrorKind::Input;
            case Kind::PasswordNeeded:
            case Kind::WrongPassword:
            case Kind::EncryptionUnsupported: return ErrorKind::Password;
            case Kind::NoSpace:
            case Kind::TooMuchMemory:
            case Kind::TimedOut: return ErrorKind::Resource;
            case Kind::Cancelled: return ErrorKind::Cancelled;
            case Kind::EngineMissing:
            case Kind::EngineFailed: break;
        }
        return ErrorKind::Engine;
    }
    Kind reason_;
};

// The paper a document is laid out on: a size (1/100 mm, portrait), an orientation, or
// both; what is not given stays as each page style has it.
// Tracked changes as the document shows them, or all accepted (the final text) or rejected
// (the original one) before the layout.
enum class TrackedChanges { Marked, Accepted, Rejected };

// The structure the engine's PDF carries: none, its tags (marked content and a structure
// tree), or its tags as it makes them for PDF/UA.
enum class PdfTags { None, Tagged, UniversalAccess };

struct PaperSetup {
    int width = 0, height = 0;  // 0: each page style's own size
    int orientation = 0;        // 0: as each page style has it; 1 portrait; 2 landscape
    bool empty() const { return width == 0 && orientation == 0; }
};

// What the pre-scan reads: the document information and the page count.
struct DocumentFacts {
    std::string title, subject, author, keywords, lastAuthor;
    int pageCount = 0;
    // Faces the document names that are not installed and have no installed face of their
    // metrics: "Aptos laid out in Liberation Sans" (filled in by the converter).
    std::vector<std::string> replacedFaces;
};

struct EngineOptions {
    // Longest time one document may take in the engine before the office is killed; the
    // office's start-up is not counted in it.
    double timeLimitSeconds = 120.0;
    // Longest time the office may take to start (a slow start on a loaded machine is no
    // document's fault); past it the office is killed.
    double startSeconds = 60.0;
    // The most memory the office (with the processes it starts) may hold; past it the
    // office is killed and the document refused.
    std::uint64_t memoryLimitBytes = std::uint64_t(2) << 30;
    // The office runs in its sandbox (no network, no files but the document); false runs
    // it without, where the sandbox cannot be made.
    bool sandbox = true;
    // Set from another thread or a signal handler; an engine call running then is cut
    // short (the office is killed) and ends with EngineError::Kind::Cancelled.
    const std::atomic<bool>* cancel = nullptr;
    // Where soffice.bin lives.
    std::string programFolder;
    // Where bubblewrap lives (it makes the sandbox).
    std::string bubblewrap = "/usr/bin/bwrap";
};

class WordClient {
public:
    explicit WordClient(EngineOptions options = {});
    ~WordClient();  // quits the office
    WordClient(const WordClient&) = delete;
    WordClient& operator=(const WordClient&) = delete;

    // Starts the office unless it runs already, within the options' startSeconds. Throws
    // EngineError: EngineMissing, TimedOut past that bound, Cancelled.
    void Start();
    // A second cancel flag, for one document (a request whose client went away): while
    // set, it cuts engine calls short as the options' flag does. Null for none.
    void SetDocumentCancel(const std::atomic<bool>* flag);
    // Opens path hidden and read-only, macros off, links not updated, every prompt
    // answered with abort; closes the document opened before. password may be empty;
    // name is what messages call the document (path when empty); format is what
    // CheckDocument found it to be, looked at here when not given (a file of a format the
    // engine does not open is never given to it). Throws EngineError.
    // With changes Accepted or Rejected the document is loaded as an untitled copy (the file
    // is never written) and every tracked change accepted or rejected before the layout.
    void CreateWorkingDocument(const std::string& path, const std::string& password, const std::string& name = "",
                               std::optional<DocumentFormat> format = std::nullopt,
                               TrackedChanges changes = TrackedChanges::Marked);
    // Sets every page style of the open document to the paper (its margins kept), before
    // the layout is asked for: the document reflows on it. Throws EngineError.
    void SetPaper(const PaperSetup& paper);
    // The page count of the engine's layout of the open document.
    int PageCount();
    // The document's information with its page count.
    DocumentFacts ReadDocumentFacts();
    // The document's information alone (pageCount 0): counting the pages lays the
    // document out for the screen, which a conversion need not wait for.
    DocumentFacts ReadDocumentInformation();
    // Writes the open document as a PDF with headings as outline items, every hyperlink
    // as a link annotation and comments as notes; the pages are those of the engine's own
    // export (blank pages of the document kept, blank pages the layout inserts left out).
    // With information, the document's information (as ReadDocumentInformation) is read
    // while the engine writes. comments: 0 as notes, 1 left out.
    void ExportPdf(const std::string& pdfPath, DocumentFacts* information = nullptr, int comments = 0,
                   PdfTags tags = PdfTags::None);
    // The engine's own PDF export with its default settings, for comparison.
    void ExportPdfAsIs(const std::string& pdfPath);
    // The pictures of the open document that are linked to a file or address outside it:
    // never loaded (the engine draws its placeholder), named here for a warning.
    std::vector<std::string> LinkedPictures();
    // The faces the open document's font table names (a .docx's; none for other formats),
    // as read when it was opened.
    std::vector<std::string> NamedFaces() const;
    void CloseDocument();
    // Closes the document on a thread of its own and returns at once, for a caller that
    // has all it needs of the document: the office tidies up while the caller goes on.
    // Every later call that needs the office waits for the close first (a close that
    // passes its bound kills the office, which the next call starts again).
    void ReleaseDocument();
    // Closes the document and ends the office: cleanly if it answers within a few
    // seconds, killed if not.
    void Quit();

    // Whether a released document is still closing (the next call would wait for it).
    // Not to be asked while another thread uses the client.
    bool closing() const;
    // Whether the office was started and was not ended since (it may have died since);
    // may be asked from any thread.
    bool started() const;
    // The office's process id (bubblewrap's in the sandbox), or -1 (for tests).
    int officeProcessId() const;
    // That process and every process it started (for tests).
    std::vector<int> officeProcessIds() const;
    // The most resident memory the office held so far (for tests).
    std::uint64_t peakMemoryBytes() const;
    // The resident memory of the office and the processes it started (0 when it runs not),
    // as the watch last read it: when the office was last called, or at most a second ago.
    // Costs nothing (reading it afresh walks the office's processes).
    std::uint64_t residentMemoryBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
