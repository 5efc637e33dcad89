#include "word_client.h"

#include "document_signature.h"
#include "engine_watch.h"
#include "office_process.h"
#include "pending_output.h"
#include "private_folder.h"
#include "regular_file.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/document/BrokenPackageRequest.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XDocumentProperties.hpp>
#include <com/sun/star/document/XDocumentPropertiesSupplier.hpp>
#include <com/sun/star/document/XRedlinesSupplier.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/io/XInputStream.hpp>
#include <com/sun/star/packages/zip/ZipFileAccess.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/graphic/XGraphic.hpp>
#include <com/sun/star/text/XTextGraphicObjectsSupplier.hpp>
#include <com/sun/star/text/XTextField.hpp>
#include <com/sun/star/text/XTextFieldsSupplier.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XPropertyReplace.hpp>
#include <com/sun/star/util/XSearchDescriptor.hpp>
#include <com/sun/star/util/XSearchable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ref.hxx>
#include <rtl/ustring.hxx>

#include <signal.h>
#include <unistd.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <fstream>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

using namespace com::sun::star;
using com::sun::star::uno::Reference;
using com::sun::star::uno::UNO_QUERY;
using com::sun::star::uno::UNO_QUERY_THROW;
using rtl::OUString;
using rtl::OUStringToOString;

namespace {

constexpr const char* kDefaultProgramFolder = LO_PROGRAM_DIR;
constexpr double kCloseSeconds = 5.0;   // to close a document
constexpr double kQuitSeconds = 3.0;    // to end
constexpr std::size_t kMaxLinkedPictures = 1000;
constexpr const char* kLinkStyle = "Vantrel Link";
// Below this much free space in the temporary folder, a failing engine is taken to have
// run out of room there: it keeps its profile, the document's parts and the layout there.
constexpr unsigned long long kEngineRoom = 64ull << 20;

// When the temporary folder is (nearly) full, the words that say so; empty otherwise.
std::string TemporarySpaceProblem() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0) return {};
    const unsigned long long free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    if (free >= kEngineRoom) return {};
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.1f MB", double(free) / 1e6);
    return "no space left in the temporary folder " + folder + " (" + amount +
           " free; the engine needs room there: set TMPDIR to a folder with more)";
}

std::string Utf8(const OUString& s) { return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }
OUString Ustr(const std::string& s) { return OUString(s.data(), sal_Int32(s.size()), RTL_TEXTENCODING_UTF8); }

beans::PropertyValue Property(const char* name, const uno::Any& value) {
    beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

uno::Sequence<beans::PropertyValue> Properties(const std::vector<beans::PropertyValue>& list) {
    return uno::Sequence<beans::PropertyValue>(list.data(), sal_Int32(list.size()));
}

// A digest of a file's bytes (FNV-1a): which document it is, not a secret.
std::uint64_t DigestOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint64_t hash = 1469598103934665603ull;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        for (std::streamsize i = 0; i < in.gcount(); ++i) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    return hash;
}

OUString FileUrl(const std::string& path) {
    std::error_code ignored;
    const std::string absolute = std::filesystem::absolute(path, ignored).lexically_normal().string();
    OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(Ustr(absolute), url) != osl::FileBase::E_None)
        throw EngineError(EngineError::Kind::NotADocument, path + " cannot be handed to the engine");
    return url;
}

// Answers every question the engine asks while loading with "abort", noting what it was.
class AbortingHandler : public cppu::WeakImplHelper1<task::XInteractionHandler> {
public:
    void SAL_CALL handle(const Reference<task::XInteractionRequest>& request) override {
        const uno::Any what = request->getRequest();
        if (what.isExtractableTo(cppu::UnoType<task::PasswordRequest>::get()))
            ++passwordRequests;
        else if (what.isExtractableTo(cppu::UnoType<document::BrokenPackageRequest>::get()))
            broken = true;
        else
            other = true;
        for (const Reference<task::XInteractionContinuation>& c : request->getContinuations()) {
            Reference<task::XInteractionAbort> abort(c, UNO_QUERY);
            if (abort.is()) {
                abort->select();
                return;
            }
        }
    }
    std::atomic<int> passwordRequests{0};
    std::atomic<bool> broken{false};
    std::atomic<bool> other{false};
};

std::string AmountOfMemory(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t(1) << 20, kGiB = std::uint64_t(1) << 30;
    if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    char text[32];
    if (bytes >= kGiB) {
        std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(kGiB));
        return text;
    }
    return std::to_string((bytes + kMiB / 2) / kMiB) + " MiB";
}

}  // namespace

struct WordClient::Impl {
    EngineOptions options;
    std::unique_ptr<OfficeProcess> process;
    Reference<uno::XComponentContext> local;
    Reference<frame::XDesktop2> desktop;
    Reference<lang::XComponent> document;
    std::string documentPath;
    // The search for hyperlinks, made by this office once (see GiveLinksAStyle).
    Reference<util::XSearchDescriptor> linkSearch;
    bool sandboxChecked = false;
    std::string sandboxProblem;

    // Bounds every engine call (made with the options, in the client's constructor).
    std::unique_ptr<EngineWatch> watch;
    using Fired = EngineWatch::Fired;
    void Arm(double seconds) { watch->Arm(seconds); }
    void Disarm() { watch->Disarm(); }
    Fired WhatFired() { return watch->fired(); }
    double SecondsLeft() { return watch->SecondsLeft(); }
    bool Cancelled() const { return watch->Cancelled(); }

    void KillOffice() {
        watch->Forget();
        process->Kill();
        desktop.clear();
        document.clear();
        linkSearch.clear();
    }

    // An engine call failed: say why in plain words, and forget the office if it is gone.
    [[noreturn]] void Fail(const std::string& doing, const std::string& detail) {
        const auto [why, seconds, memory] = watch->TakeOutcome();
        const bool alive = process->Running();
        if (!alive || why != Fired::No) KillOffice();
        switch (why) {
            case Fired::Cancel:
                throw EngineError(EngineError::Kind::Cancelled, "cancelled");
            case Fired::Timeout:
                throw EngineError(EngineError::Kind::TimedOut,
                                  "the engine took longer than " + std::to_string(int(std::lround(seconds))) + " s " + doing);
            case Fired::Memory:
                throw EngineError(EngineError::Kind::TooMuchMemory,
                                  documentPath + " needs more than " + AmountOfMemory(options.memoryLimitBytes) +
                                      " of memory (the engine was stopped at " + AmountOfMemory(memory) +
                                      ") and was not converted");
            case Fired::No:
                break;
        }
        if (const std::string full = TemporarySpaceProblem(); !full.empty()) throw EngineError(EngineError::Kind::NoSpace, full);
        throw EngineError(EngineError::Kind::EngineFailed,
                          (alive ? "the engine failed " : "the engine stopped working ") + doing +
                              (detail.empty() ? std::string() : " (" + detail + ")"));
    }

    template <typename F>
    auto Guarded(const std::string& doing, F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const EngineError&) {
            throw;
        } catch (const lang::DisposedException& e) {
            // The connection is gone: so is the office, whatever its process says yet.
            KillOffice();
            Fail(doing, Utf8(e.Message));
        } catch (const uno::Exception& e) {
            Fail(doing, Utf8(e.Message));
        } catch (const std::exception& e) {
            Fail(doing, e.what());
        }
    }

    // A document closing on a thread of its own (ReleaseDocument): every call that needs
    // the office waits for it first.
    std::future<void> closing;
    void AwaitClose() {
        if (closing.valid()) closing.wait();
        closing = {};
    }
    void CloseOpenDocument();

    Reference<frame::XModel> Model() {
        AwaitClose();
        Reference<frame::XModel> model(document, UNO_QUERY);
        if (!model.is()) throw EngineError(EngineError::Kind::EngineFailed, "no document is open in the engine");
        return model;
    }

    // Starts the office under the deadline armed now (at most the options' startSeconds of it).
    void StartOffice();

    // Loading a document: the office's copy of it (in its inbox), loaded with a password (or
    // none) while handler notes what the engine asked; the office started first and, when it
    // died since the last document, once more. What could not be loaded is refused in words.
    std::string AdmitDocument(const std::string& path);
    Reference<lang::XComponent> Load(const OUString& url, const std::string& password, AbortingHandler& handler);
    Reference<lang::XComponent> LoadAdmitted(const std::string& path, const std::string& password,
                                             rtl::Reference<AbortingHandler>& handler, OUString& url);
    [[noreturn]] void RefuseUnloaded(const std::string& path, const std::string& password,
                                     const AbortingHandler& handler, bool protectedDocument);
    bool IsTextDocument(const Reference<lang::XComponent>& component);
    // Whether the document has tracked changes: what the engine colours by author, in the
    // order it met the authors since it started (of tracked changes and of comments alike).
    bool HasTrackedChanges(const Reference<lang::XComponent>& component);
    // What this office has laid out since it started: the one document with tracked changes
    // it laid out last (by a digest of its bytes), and whether any other came after it. A
    // document with tracked changes meets its authors as a fresh office would only after
    // that same document alone; any other may have brought authors (a comment's count too,
    // and finding comments costs a call over the connection per field of the document).
    std::optional<std::uint64_t> trackedDocument;
    bool laidOutOthers = false;
    // The office's own context (for its dispatcher), while it runs.
    Reference<uno::XComponentContext> remoteContext;
    // The document laid out last brought fonts of its own (a Word document can embed them):
    // the office keeps them for every document after, so the next one gets a fresh office.
    bool fontsLeftBehind = false;
    // What the package at url says of its fonts: whether it holds any (word/fonts/), and
    // the faces its font table names. Asked of the office, which reads the zip in its
    // sandbox. A document of another format holds none and names none here.
    struct PackageFonts {
        bool embedded = false;
        std::vector<std::string> named;
    };
    PackageFonts ReadPackageFonts(const OUString& url);
    std::vector<std::string> namedFaces;  // of the open document
    // Whether documents load as untitled copies that may be changed (the file itself stays
    // as it is): to accept or reject their tracked changes.
    bool editableCopy = false;
    // Accepts or rejects every tracked change of the open document (as the word
    // processor's own commands do). Throws EngineError when some remain.
    void SettleTrackedChanges(const Reference<lang::XComponent>& component, TrackedChanges changes);
    // An untitled copy has no file name: its file-name fields become the text they show for
    // the document's own file (shownPath), before anything else changes the document.
    void FreezeFileNameFields(const Reference<lang::XComponent>& component, const std::string& shownPath);

    // Stores the document with args into the office's outbox, then moves the file to path.
    void StoreInOutbox(const Reference<frame::XModel>& model, const std::vector<beans::PropertyValue>& args,
                       const std::string& path) {
        const OfficeProcess::OutboxPlace file = process->OutboxFile("export.pdf");
        const OUString url = FileUrl(file.office);
        Guarded("laying out " + documentPath, [&] {
            Reference<frame::XStorable> storable(model, UNO_QUERY_THROW);
            storable->storeToURL(url, Properties(args));
        });
        if (std::rename(file.ours.c_str(), path.c_str()) == 0) return;
        std::error_code error;
        std::filesystem::copy_file(file.ours, path, std::filesystem::copy_options::overwrite_existing, error);
        std::filesystem::remove(file.ours);
        if (error) throw EngineError(EngineError::Kind::EngineFailed, "cannot keep the engine's layout of " + documentPath +
                                                                          ": " + error.message());
    }
};

WordClient::WordClient(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    // The connection to the office is a pipe: when the office dies, writing to it must
    // fail with EPIPE (and the call with an error we report), not end this process.
    IgnoreBrokenPipes();
    impl_->options = std::move(options);
    if (impl_->options.programFolder.empty()) impl_->options.programFolder = kDefaultProgramFolder;
    impl_->process = std::make_unique<OfficeProcess>(impl_->options.sandbox, impl_->options.bubblewrap);
    // What runs that were killed left in the temporary folders goes now, and what is left
    // of their offices.
    RemoveStaleTemporaryFiles();
    OfficeProcess::EndOrphans();
    impl_->watch = std::make_unique<EngineWatch>(impl_->options.cancel, impl_->options.memoryLimitBytes);
}

WordClient::~WordClient() {
    try {
        Quit();
    } catch (...) {
        // The office is killed below whatever happened.
    }
    impl_->KillOffice();
    impl_->watch.reset();
}

bool WordClient::closing() const {
    const std::future<void>& closing = impl_->closing;
    return closing.valid() && closing.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool WordClient::started() const { return impl_->watch->watching(); }

int WordClient::officeProcessId() const { return impl_->process->pid(); }

std::vector<int> WordClient::officeProcessIds() const {
    const std::vector<pid_t> tree = OfficeProcess::ProcessTree(impl_->process->pid());
    return std::vector<int>(tree.begin(), tree.end());
}

std::uint64_t WordClient::peakMemoryBytes() const { return impl_->watch->peakMemory(); }

std::uint64_t WordClient::residentMemoryBytes() const { return impl_->watch->lastMemory(); }

void WordClient::SetDocumentCancel(const std::atomic<bool>* flag) { impl_->watch->SetDocumentCancel(flag); }

void WordClient::Start() {
    Impl& d = *impl_;
    d.AwaitClose();
    if (d.desktop.is() && d.process->Running()) return;
    d.Arm(d.options.startSeconds);
    d.StartOffice();
    d.Disarm();
}

void WordClient::Impl::StartOffice() {
    if (desktop.is() && process->Running()) return;
    desktop.clear();
    document.clear();
    linkSearch.clear();
    trackedDocument.reset();
    laidOutOthers = false;
    if (!std::filesystem::exists(options.programFolder + "/soffice.bin"))
        throw EngineError(EngineError::Kind::EngineMissing,
                          "LibreOffice Writer is not installed (no " + options.programFolder + "/soffice.bin)");
    if (options.sandbox && !sandboxChecked) {
        sandboxProblem = OfficeProcess::SandboxProblem(options.bubblewrap);
        sandboxChecked = true;
    }
    if (options.sandbox && !sandboxProblem.empty())
        throw EngineError(EngineError::Kind::EngineMissing,
                          "the engine's sandbox cannot be made: " + sandboxProblem +
                              ". Give --no-sandbox to run the engine without it (it then reaches the network and "
                              "every file you can read)");
    const double bound = std::min(SecondsLeft(), options.startSeconds);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
    try {
        if (!local.is()) {
            rtl::Bootstrap::set("URE_BOOTSTRAP", Ustr("vnd.sun.star.pathname:" + options.programFolder + "/fundamentalrc"));
            local = cppu::defaultBootstrap_InitialComponentContext();
        }
        Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(local);
        // A brand-new profile makes the office exit once with status 81, asking to be
        // started again.
        for (int attempt = 0; attempt < 3 && !desktop.is() && std::chrono::steady_clock::now() < end; ++attempt) {
            process->Launch(options.programFolder);
            watch->Watch(process->pid());
            while (std::chrono::steady_clock::now() < end && WhatFired() == Fired::No) {
                if (Cancelled()) {
                    KillOffice();
                    throw EngineError(EngineError::Kind::Cancelled, "cancelled");
                }
                try {
                    Reference<uno::XInterface> remote = resolver->resolve(Ustr(process->ConnectString()));
                    Reference<uno::XComponentContext> context(remote, UNO_QUERY_THROW);
                    desktop = frame::Desktop::create(context);
                    remoteContext = context;
                    break;
                } catch (const connection::NoConnectException&) {
                    if (!process->Running()) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            if (WhatFired() != Fired::No) break;
        }
    } catch (const EngineError&) {
        throw;
    } catch (const OfficeStartError& e) {
        KillOffice();
        throw EngineError(EngineError::Kind::EngineMissing, std::string("the engine cannot be started: ") + e.what());
    } catch (const uno::Exception& e) {
        // A start the watchdog cut short is reported below.
        if (WhatFired() == Fired::No) {
            KillOffice();
            throw EngineError(EngineError::Kind::EngineMissing, "the engine cannot be started: " + Utf8(e.Message));
        }
    }
    if (desktop.is()) return;
    const Fired why = WhatFired();
    KillOffice();
    if (why == Fired::Cancel || Cancelled()) throw EngineError(EngineError::Kind::Cancelled, "cancelled");
    if (const std::string full = TemporarySpaceProblem(); !full.empty()) throw EngineError(EngineError::Kind::NoSpace, full);
    if (why == Fired::Timeout || std::chrono::steady_clock::now() >= end)
        throw EngineError(EngineError::Kind::TimedOut,
                          "the engine (LibreOffice) did not start within " + std::to_string(int(std::lround(bound))) + " s");
    throw EngineError(EngineError::Kind::EngineMissing, "the engine (LibreOffice) did not start");
}

namespace {

// A file that cannot be read is named for that, not for what it is not.
void RefuseUnreadable(const std::string& path, const std::string& name) {
    const int fd = OpenRegularFileDescriptor(path);
    if (fd >= 0) {
        close(fd);
        return;
    }
    const int error = errno;
    throw EngineError(EngineError::Kind::NotADocument,
                      error == ENOENT    ? name + " does not exist"
                      : error == EISDIR  ? name + " is a folder"
                      : error == ENODEV  ? name + " is not a regular file"
                                         : name + " cannot be opened: " + PlainError(error));
}

}  // namespace

Reference<lang::XComponent> WordClient::Impl::Load(const OUString& url, const std::string& password,
                                                   AbortingHandler& handler) {
    std::vector<beans::PropertyValue> args{
        Property("Hidden", uno::Any(true)),
        Property("ReadOnly", uno::Any(true)),
        Property("AsTemplate", uno::Any(editableCopy)),
        Property("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
        Property("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
        Property("InteractionHandler", uno::Any(Reference<task::XInteractionHandler>(&handler))),
    };
    if (!password.empty()) args.push_back(Property("Password", uno::Any(Ustr(password))));
    return Guarded("loading " + documentPath, [&] {
        try {
            return Reference<lang::XComponent>(desktop->loadComponentFromURL(url, "_blank", 0, Properties(args)));
        } catch (const lang::IllegalArgumentException&) {
            // An encrypted package asks for its password while its type is detected; the
            // abort ends the detection with this exception instead of no document.
            if (handler.passwordRequests > 0 || handler.broken) return Reference<lang::XComponent>();
            throw;
        }
    });
}

std::string WordClient::Impl::AdmitDocument(const std::string& path) {
    try {
        return process->Admit(path, documentPath);
    } catch (const OfficeStartError& error) {
        Disarm();
        if (const std::string full = TemporarySpaceProblem(); !full.empty()) throw EngineError(EngineError::Kind::NoSpace, full);
        throw EngineError(EngineError::Kind::EngineFailed, error.what());
    }
}

Reference<lang::XComponent> WordClient::Impl::LoadAdmitted(const std::string& path, const std::string& password,
                                                           rtl::Reference<AbortingHandler>& handler, OUString& url) {
    // Starting the office has a bound of its own; the document's time starts once the
    // office answers.
    if (!desktop.is() || !process->Running()) {
        Arm(options.startSeconds);
        StartOffice();
    }
    Arm(options.timeLimitSeconds);
    // The office sees a copy of the document in its inbox, and nothing else of ours.
    url = FileUrl(AdmitDocument(path));
    handler = new AbortingHandler;
    try {
        return Load(url, password, *handler);
    } catch (const EngineError& error) {
        // An office that died since the last document (not this one's fault) is started
        // again and asked once more.
        if (error.reason() != EngineError::Kind::EngineFailed || desktop.is()) throw;
        Arm(options.startSeconds);
        StartOffice();
        Arm(options.timeLimitSeconds);
        AdmitDocument(path);
        handler = new AbortingHandler;
        return Load(url, password, *handler);
    }
}

void WordClient::Impl::RefuseUnloaded(const std::string& path, const std::string& password,
                                      const AbortingHandler& handler, bool protectedDocument) {
    Disarm();
    const std::string& name = documentPath;
    // An encrypted package the engine calls broken although a password was given: the
    // password was taken, and what it opened cannot be read.
    if (!protectedDocument && !password.empty() && handler.broken && IsEncryptedPackage(path))
        throw EngineError(EngineError::Kind::EncryptionUnsupported,
                          name + " is encrypted in a form the engine cannot open with this password (an "
                                 "encryption it does not know, or a damaged file)");
    if (protectedDocument)
        throw EngineError(password.empty() ? EngineError::Kind::PasswordNeeded : EngineError::Kind::WrongPassword,
                          password.empty() ? name + " is protected by a password" : "the password does not open " + name);
    if (const std::string full = TemporarySpaceProblem(); !full.empty()) throw EngineError(EngineError::Kind::NoSpace, full);
    throw EngineError(EngineError::Kind::Damaged, name + " is damaged or cannot be read by the engine");
}

bool WordClient::Impl::HasTrackedChanges(const Reference<lang::XComponent>& component) {
    return Guarded("loading " + documentPath, [&] {
        Reference<document::XRedlinesSupplier> redlines(component, UNO_QUERY);
        if (!redlines.is()) return false;
        const Reference<container::XEnumerationAccess> all = redlines->getRedlines();
        return all.is() && all->createEnumeration()->hasMoreElements();
    });
}

bool WordClient::Impl::IsTextDocument(const Reference<lang::XComponent>& component) {
    // A text document, and neither a web page nor a master document (one call over the
    // connection, not one per service).
    Reference<lang::XServiceInfo> info(component, UNO_QUERY);
    return info.is() && Guarded("loading " + documentPath, [&] {
        const uno::Sequence<OUString> services = info->getSupportedServiceNames();
        auto has = [&](const char* service) {
            return std::find(services.begin(), services.end(), OUString::createFromAscii(service)) != services.end();
        };
        return has("com.sun.star.text.TextDocument") && !has("com.sun.star.text.WebDocument") &&
               !has("com.sun.star.text.GlobalDocument");
    });
}

namespace {

// The w:name of each w:font element of a font table (WordprocessingML), entities
// resolved; at most kMaxNamedFaces of them. Faces of symbol and East Asian character sets
// are left out: Word names its East Asian defaults in every table, used or not, and the
// engine shows symbol faces' characters in a symbol face of its own. So are faces the
// document embeds.
constexpr std::size_t kMaxNamedFaces = 256;
bool LatinCharacterSet(const std::string& element) {
    const std::size_t at = element.find("<w:charset w:val=\"");
    if (at == std::string::npos) return true;
    const std::string value = element.substr(at + 18, 2);
    for (const char* other : {"02", "80", "81", "82", "86", "88"})
        if (value == other) return false;
    return true;
}

std::vector<std::string> FontTableNames(const std::string& xml) {
    std::vector<std::string> names;
    for (std::size_t at = xml.find("<w:font "); at != std::string::npos && names.size() < kMaxNamedFaces;
         at = xml.find("<w:font ", at + 1)) {
        const std::size_t closing = xml.find("</w:font>", at);
        const std::string element = xml.substr(at, closing == std::string::npos ? std::string::npos : closing - at);
        // A face the document brings along is its own.
        if (!LatinCharacterSet(element) || element.find("<w:embed") != std::string::npos) continue;
        const std::size_t end = xml.find('>', at);
        const std::size_t name = xml.find("w:name=\"", at);
        if (end == std::string::npos || name == std::string::npos || name > end) continue;
        const std::size_t close = xml.find('"', name + 8);
        if (close == std::string::npos || close > end) continue;
        std::string value = xml.substr(name + 8, close - name - 8);
        for (const auto& [entity, character] : {std::pair<const char*, const char*>{"&quot;", "\""}, {"&apos;", "'"},
                                                {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
            for (std::size_t e = value.find(entity); e != std::string::npos; e = value.find(entity, e + 1))
                value.replace(e, std::strlen(entity), character);
        if (!value.empty() && value.size() <= 128 && std::find(names.begin(), names.end(), value) == names.end())
            names.push_back(value);
    }
    return names;
}

}  // namespace

WordClient::Impl::PackageFonts WordClient::Impl::ReadPackageFonts(const OUString& url) {
    PackageFonts fonts;
    try {
        Reference<container::XNameAccess> zip(packages::zip::ZipFileAccess::createWithURL(remoteContext, url),
                                              UNO_QUERY_THROW);
        for (const OUString& name : zip->getElementNames())
            if (name.startsWith("word/fonts/")) fonts.embedded = true;
        Reference<io::XInputStream> table;
        if (zip->hasByName("word/fontTable.xml") && (zip->getByName("word/fontTable.xml") >>= table) && table.is()) {
            // A font table is a few kilobytes; more is not read.
            uno::Sequence<sal_Int8> bytes;
            const sal_Int32 read = table->readBytes(bytes, 1 << 20);
            fonts.named = FontTableNames(std::string(reinterpret_cast<const char*>(bytes.getConstArray()), std::size_t(std::max(read, 0))));
        }
    } catch (const uno::Exception&) {
        // Not a zip package (a .doc, an .rtf): no fonts of its own, no table read here.
    }
    return fonts;
}

void WordClient::Impl::FreezeFileNameFields(const Reference<lang::XComponent>& component, const std::string& shownPath) {
    const std::size_t slash = shownPath.rfind('/');
    const std::string folder = shownPath.substr(0, slash + 1), file = shownPath.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    Guarded("reading the fields of " + documentPath, [&] {
        // What is changed here is no tracked change of the document's.
        Reference<beans::XPropertySet> settings(component, UNO_QUERY_THROW);
        settings->setPropertyValue("RecordChanges", uno::Any(false));
        Reference<text::XTextFieldsSupplier> supplier(component, UNO_QUERY_THROW);
        Reference<container::XEnumeration> fields = supplier->getTextFields()->createEnumeration();
        std::vector<Reference<text::XTextField>> names;
        while (fields->hasMoreElements()) {
            Reference<lang::XServiceInfo> info(fields->nextElement(), UNO_QUERY);
            if (info.is() && info->supportsService("com.sun.star.text.TextField.FileName"))
                names.emplace_back(info, UNO_QUERY);
        }
        for (const Reference<text::XTextField>& field : names) {
            if (!field.is()) continue;
            Reference<beans::XPropertySet> properties(field, UNO_QUERY);
            sal_Int16 format = 0;  // FilenameDisplayFormat: FULL, PATH, NAME, NAME_AND_EXT
            if (properties.is()) properties->getPropertyValue("FileFormat") >>= format;
            const std::string shown = format == 1 ? folder : format == 2 ? stem : format == 3 ? file : shownPath;
            Reference<text::XTextRange> anchor = field->getAnchor();
            anchor->getText()->insertString(anchor, Ustr(shown), true);
        }
    });
}

void WordClient::Impl::SettleTrackedChanges(const Reference<lang::XComponent>& component, TrackedChanges changes) {
    Guarded("settling the tracked changes of " + documentPath, [&] {
        Reference<frame::XModel> model(component, UNO_QUERY_THROW);
        Reference<frame::XDispatchProvider> frame(model->getCurrentController()->getFrame(), UNO_QUERY_THROW);
        Reference<frame::XDispatchHelper> dispatcher = frame::DispatchHelper::create(remoteContext);
        dispatcher->executeDispatch(frame,
                                    changes == TrackedChanges::Accepted ? OUString(".uno:AcceptAllTrackedChanges")
                                                                        : OUString(".uno:RejectAllTrackedChanges"),
                                    OUString(), 0, {});
    });
    if (HasTrackedChanges(component))
        throw EngineError(EngineError::Kind::EngineFailed, "the engine could not " +
                                                               std::string(changes == TrackedChanges::Accepted ? "accept" : "reject") +
                                                               " the tracked changes of " + documentPath);
}

void WordClient::CreateWorkingDocument(const std::string& path, const std::string& password,
                                       const std::string& documentName, std::optional<DocumentFormat> format,
                                       TrackedChanges changes) {
    Impl& d = *impl_;
    CloseDocument();
    if (d.fontsLeftBehind) {
        Quit();
        d.fontsLeftBehind = false;
        d.trackedDocument.reset();
        d.laidOutOthers = false;
    }
    d.editableCopy = changes != TrackedChanges::Marked;
    const std::string& name = documentName.empty() ? path : documentName;
    RefuseUnreadable(path, name);
    if (const std::string problem = FormatProblem(format ? *format : SniffDocumentFormat(path)); !problem.empty())
        throw EngineError(EngineError::Kind::NotADocument, name + " " + problem);
    d.documentPath = name;
    rtl::Reference<AbortingHandler> handler;
    OUString url;
    Reference<lang::XComponent> component = d.LoadAdmitted(path, password, handler, url);
    d.editableCopy = false;
    if (!component.is()) {
        bool protectedDocument = handler->passwordRequests > 0;
        if (!protectedDocument && !password.empty() && !handler->broken) {
            // A wrong password is refused without a word; whether the document wants one
            // at all shows when it is loaded without.
            rtl::Reference<AbortingHandler> probe(new AbortingHandler);
            component = d.Load(url, std::string(), *probe);
            protectedDocument = !component.is() && probe->passwordRequests > 0;
        }
        if (!component.is()) d.RefuseUnloaded(path, password, *handler, protectedDocument);
    }
    const bool text = d.IsTextDocument(component);
    d.document = component;
    const Impl::PackageFonts packageFonts = d.ReadPackageFonts(url);
    d.fontsLeftBehind = packageFonts.embedded;
    d.namedFaces = packageFonts.named;
    if (!text) {
        CloseDocument();
        throw EngineError(EngineError::Kind::NotADocument, name + " is not a Word document");
    }
    if (changes != TrackedChanges::Marked) {
        OUString shownPath;
        osl::FileBase::getSystemPathFromFileURL(url, shownPath);
        d.FreezeFileNameFields(component, Utf8(shownPath));
        d.SettleTrackedChanges(component, changes);
    }
    // A document with tracked changes is laid out as a fresh engine lays it out: after any
    // other document it gets a fresh engine (once: a fresh engine has met nobody). The same
    // document again, with nothing between (a retry, a batch of copies), needs none.
    if (!d.HasTrackedChanges(component)) {
        d.laidOutOthers = true;
        return;
    }
    const std::uint64_t digest = DigestOfFile(path);
    if (d.laidOutOthers || (d.trackedDocument && *d.trackedDocument != digest)) {
        Quit();
        d.trackedDocument.reset();
        d.laidOutOthers = false;
        CreateWorkingDocument(path, password, documentName, format, changes);
        return;
    }
    d.trackedDocument = digest;
}

int WordClient::PageCount() {
    Impl& d = *impl_;
    Reference<frame::XModel> model = d.Model();
    return d.Guarded("counting the pages of " + d.documentPath, [&] {
        Reference<beans::XPropertySet> controller(model->getCurrentController(), UNO_QUERY_THROW);
        sal_Int32 pages = 0;
        controller->getPropertyValue("PageCount") >>= pages;
        return int(pages);
    });
}

DocumentFacts WordClient::ReadDocumentFacts() {
    DocumentFacts facts = ReadDocumentInformation();
    facts.pageCount = PageCount();
    return facts;
}

namespace {

// The information of the document's properties object (keywords joined by commas).
DocumentFacts InformationOf(const Reference<document::XDocumentProperties>& p) {
    DocumentFacts facts;
    facts.title = Utf8(p->getTitle());
    facts.subject = Utf8(p->getSubject());
    facts.author = Utf8(p->getAuthor());
    facts.lastAuthor = Utf8(p->getModifiedBy());
    for (const OUString& k : p->getKeywords()) {
        if (!facts.keywords.empty()) facts.keywords += ", ";
        facts.keywords += Utf8(k);
    }
    return facts;
}

}  // namespace

void WordClient::SetPaper(const PaperSetup& paper) {
    Impl& d = *impl_;
    if (paper.empty()) return;
    d.Guarded("setting the paper of " + d.documentPath, [&] {
        Reference<style::XStyleFamiliesSupplier> families(d.Model(), UNO_QUERY_THROW);
        Reference<container::XNameAccess> pageStyles(families->getStyleFamilies()->getByName("PageStyles"), UNO_QUERY_THROW);
        const uno::Sequence<OUString> names = pageStyles->getElementNames();
        for (const OUString& name : names) {
            Reference<beans::XPropertySet> style(pageStyles->getByName(name), UNO_QUERY);
            if (!style.is()) continue;
            sal_Int32 width = 0, height = 0;
            style->getPropertyValue("Width") >>= width;
            style->getPropertyValue("Height") >>= height;
            // The paper's sides, or the style's own; the orientation asked for, or the style's.
            sal_Int32 shortSide = paper.width > 0 ? std::min(paper.width, paper.height) : std::min(width, height);
            sal_Int32 longSide = paper.width > 0 ? std::max(paper.width, paper.height) : std::max(width, height);
            if (shortSide <= 0 || longSide <= 0) continue;
            const bool landscape = paper.orientation == 2 || (paper.orientation == 0 && width > height);
            style->setPropertyValue("IsLandscape", uno::Any(landscape));
            style->setPropertyValue("Width", uno::Any(landscape ? longSide : shortSide));
            style->setPropertyValue("Height", uno::Any(landscape ? shortSide : longSide));
        }
    });
}

DocumentFacts WordClient::ReadDocumentInformation() {
    Impl& d = *impl_;
    return d.Guarded("reading the document information of " + d.documentPath, [&] {
        Reference<document::XDocumentPropertiesSupplier> supplier(d.Model(), UNO_QUERY_THROW);
        return InformationOf(supplier->getDocumentProperties());
    });
}

namespace {

// The engine leaves hyperlinks whose character style is the default one out of its PDF's
// link annotations; a named style of no attributes brings them back and changes nothing
// on the page. The links are found by a search for the attribute (walking the text
// portions over the connection costs more than the export itself), the first alone
// before all; the style is made only when a link needs it. Every call here is a round
// trip to the office, and most documents have no such link: the search's description
// (which belongs to no document) is made once per office and kept in `search`.
void GiveLinksAStyle(const Reference<frame::XModel>& model, Reference<util::XSearchDescriptor>& search) {
    Reference<util::XSearchable> searchable(model, UNO_QUERY_THROW);
    if (!search.is()) {
        Reference<util::XSearchDescriptor> made = searchable->createSearchDescriptor();
        Reference<util::XPropertyReplace> attributes(made, UNO_QUERY_THROW);
        attributes->setSearchAttributes(Properties({Property("HyperLinkURL", uno::Any(OUString()))}));
        attributes->setValueSearch(false);  // any address
        search = made;
    }
    const Reference<util::XSearchDescriptor>& descriptor = search;
    if (!searchable->findFirst(descriptor).is()) return;
    Reference<container::XIndexAccess> found = searchable->findAll(descriptor);
    if (!found.is()) return;
    const sal_Int32 count = std::min<sal_Int32>(found->getCount(), 100000);
    if (count == 0) return;
    const OUString linkStyle = OUString::createFromAscii(kLinkStyle);
    Reference<container::XNameContainer> characterStyles;
    OUString defaultStyle;
    auto styles = [&]() -> container::XNameContainer& {
        if (!characterStyles.is()) {
            Reference<style::XStyleFamiliesSupplier> families(model, UNO_QUERY_THROW);
            characterStyles.set(families->getStyleFamilies()->getByName("CharacterStyles"), UNO_QUERY_THROW);
            // The default character style comes back under one of its display names,
            // which follow the office's language.
            Reference<beans::XPropertySet> standard(characterStyles->getByName("Standard"), UNO_QUERY);
            if (standard.is()) standard->getPropertyValue("DisplayName") >>= defaultStyle;
        }
        return *characterStyles;
    };
    auto isDefault = [&](const OUString& style) {
        if (style.isEmpty() || style == "Standard" || style == "Default Style") return true;
        styles();
        return style == defaultStyle;
    };
    bool styleMade = false;
    for (sal_Int32 i = 0; i < count; ++i) {
        Reference<beans::XPropertySet> props(found->getByIndex(i), UNO_QUERY);
        if (!props.is()) continue;
        OUString style;
        props->getPropertyValue("UnvisitedCharStyleName") >>= style;
        if (!isDefault(style)) continue;
        if (!styleMade && !styles().hasByName(linkStyle)) {
            Reference<lang::XMultiServiceFactory> factory(model, UNO_QUERY_THROW);
            styles().insertByName(linkStyle, uno::Any(factory->createInstance("com.sun.star.style.CharacterStyle")));
        }
        styleMade = true;
        Reference<beans::XMultiPropertySet> both(props, UNO_QUERY);
        if (both.is()) {
            const OUString names[] = {"UnvisitedCharStyleName", "VisitedCharStyleName"};
            const uno::Any values[] = {uno::Any(linkStyle), uno::Any(linkStyle)};
            both->setPropertyValues(uno::Sequence<OUString>(names, 2), uno::Sequence<uno::Any>(values, 2));
        } else {
            props->setPropertyValue("UnvisitedCharStyleName", uno::Any(linkStyle));
            props->setPropertyValue("VisitedCharStyleName", uno::Any(linkStyle));
        }
    }
}

}  // namespace

void WordClient::ExportPdf(const std::string& pdfPath, DocumentFacts* information, int comments, PdfTags tags) {
    Impl& d = *impl_;
    Reference<frame::XModel> model = d.Model();
    // The document's properties object answers under a lock of its own, not the one the
    // export holds: its information is read on a thread of its own while the links are
    // prepared and the engine writes. Whatever goes wrong there is left to a second
    // reading after the export, which reports it as every engine call does.
    std::future<std::optional<DocumentFacts>> reading;
    if (information != nullptr)
        reading = std::async(std::launch::async | std::launch::deferred, [model]() -> std::optional<DocumentFacts> {
            try {
                return InformationOf(
                    Reference<document::XDocumentPropertiesSupplier>(model, UNO_QUERY_THROW)->getDocumentProperties());
            } catch (const uno::Exception&) {
                return std::nullopt;
            }
        });
    // On every way out, the reading is over before this returns.
    struct Joined {
        std::future<std::optional<DocumentFacts>>& future;
        ~Joined() {
            if (future.valid()) future.wait();
        }
    } joined{reading};
    d.Guarded("preparing the links of " + d.documentPath, [&] { GiveLinksAStyle(model, d.linkSearch); });
    std::vector<beans::PropertyValue> filterData{
        Property("ExportBookmarks", uno::Any(true)),
        // Blank pages the layout inserts (a section that must start on an odd page) are
        // left out, as the engine's own export leaves them out; blank pages of the
        // document itself stay.
        Property("IsSkipEmptyPages", uno::Any(true)),
        // Comments carried over (as notes, or drawn in a margin of ours), or left out.
        Property("ExportNotes", uno::Any(comments != 1)),
        Property("UseTaggedPDF", uno::Any(tags != PdfTags::None)),
    };
    // The engine's PDF/UA mode also describes what it tags (alternate texts of figures, the
    // links' contents) as that standard asks.
    if (tags == PdfTags::UniversalAccess) filterData.push_back(Property("PDFUACompliance", uno::Any(true)));
    const std::vector<beans::PropertyValue> args{
        Property("FilterName", uno::Any(OUString("writer_pdf_Export"))),
        Property("FilterData", uno::Any(Properties(filterData))),
        Property("Overwrite", uno::Any(true)),
    };
    d.StoreInOutbox(model, args, pdfPath);
    if (information == nullptr) return;
    const std::optional<DocumentFacts> read = reading.get();
    *information = read ? *read : ReadDocumentInformation();
}

void WordClient::ExportPdfAsIs(const std::string& pdfPath) {
    Impl& d = *impl_;
    Reference<frame::XModel> model = d.Model();
    const std::vector<beans::PropertyValue> args{
        Property("FilterName", uno::Any(OUString("writer_pdf_Export"))),
        Property("Overwrite", uno::Any(true)),
    };
    d.StoreInOutbox(model, args, pdfPath);
}

std::vector<std::string> WordClient::NamedFaces() const { return impl_->namedFaces; }

std::vector<std::string> WordClient::LinkedPictures() {
    Impl& d = *impl_;
    Reference<frame::XModel> model = d.Model();
    std::vector<std::string> links;
    d.Guarded("looking at the pictures of " + d.documentPath, [&] {
        Reference<text::XTextGraphicObjectsSupplier> supplier(model, UNO_QUERY);
        if (!supplier.is()) return;
        Reference<container::XNameAccess> pictures = supplier->getGraphicObjects();
        const uno::Sequence<OUString> names = pictures->getElementNames();
        for (sal_Int32 i = 0; i < names.getLength() && links.size() < kMaxLinkedPictures; ++i) {
            Reference<beans::XPropertySet> picture(pictures->getByName(names[i]), UNO_QUERY);
            if (!picture.is()) continue;
            Reference<graphic::XGraphic> graphic;
            picture->getPropertyValue("Graphic") >>= graphic;
            Reference<beans::XPropertySet> properties(graphic, UNO_QUERY);
            if (!properties.is()) continue;
            bool linked = false;
            OUString origin;
            properties->getPropertyValue("Linked") >>= linked;
            properties->getPropertyValue("OriginURL") >>= origin;
            if (linked && !origin.isEmpty()) links.push_back(Utf8(origin));
        }
    });
    return links;
}

void WordClient::CloseDocument() {
    Impl& d = *impl_;
    d.AwaitClose();
    d.CloseOpenDocument();
}

void WordClient::ReleaseDocument() {
    Impl& d = *impl_;
    d.AwaitClose();
    if (!d.document.is()) return CloseDocument();
    d.closing = std::async(std::launch::async, [&d] {
        try {
            d.CloseOpenDocument();
        } catch (...) {
            // Nothing of it reaches anyone: a document that cannot be closed goes with the
            // office, which the next call starts again.
        }
    });
}

void WordClient::Impl::CloseOpenDocument() {
    process->Dismiss();
    if (!document.is()) {
        Disarm();
        return;
    }
    Reference<lang::XComponent> component = document;
    document.clear();
    // Closing may not hang the run: past its bound the office is killed.
    Arm(kCloseSeconds);
    try {
        Reference<util::XCloseable> closeable(component, UNO_QUERY);
        if (closeable.is())
            closeable->close(true);
        else
            component->dispose();
    } catch (const uno::Exception&) {
        // A document that cannot be closed goes with the office.
    }
    if (WhatFired() != Fired::No) KillOffice();
    Disarm();
}

void WordClient::Quit() {
    Impl& d = *impl_;
    CloseDocument();
    d.linkSearch.clear();
    if (d.desktop.is() && d.process->Running()) {
        // Ending never waits on the office for long: past its bound it is killed.
        d.Arm(kQuitSeconds);
        try {
            d.desktop->terminate();
        } catch (const uno::Exception&) {
            // It is killed below when it does not end by itself.
        }
        d.Disarm();
    }
    d.desktop.clear();
    d.process->Stop(kQuitSeconds);
    d.watch->Forget();
}

}  // namespace vantrel
