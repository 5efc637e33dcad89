#include "word_client.h"

#include "document_signature.h"
#include "office_process.h"
#include "pending_output.h"
#include "regular_file.h"

#include <com/sun/star/beans/PropertyValue.hpp>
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
#include <com/sun/star/frame/Desktop.hpp>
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace com::sun::star;
using com::sun::star::uno::Reference;
using com::sun::star::uno::UNO_QUERY;
using com::sun::star::uno::UNO_QUERY_THROW;
using rtl::OUString;
using rtl::OUStringToOString;

namespace {

constexpr const char* kDefaultProgramFolder = LO_PROGRAM_DIR;
constexpr double kStartSeconds = 60.0;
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

}  // namespace

struct WordClient::Impl {
    EngineOptions options;
    OfficeProcess process;
    Reference<uno::XComponentContext> local;
    Reference<frame::XDesktop2> desktop;
    Reference<lang::XComponent> document;
    std::string documentPath;

    // The watchdog kills the office when the open document's time is up or the run is
    // cancelled; the engine call waiting on it then fails and is reported as such.
    std::mutex mutex;
    std::condition_variable wake;
    std::thread watchdog;
    bool stopping = false;
    bool armed = false;
    std::chrono::steady_clock::time_point deadline;
    enum class Fired { No, Timeout, Cancel } fired = Fired::No;

    void WatchLoop() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(100));
            if (!armed || fired != Fired::No) continue;
            const bool cancelled = options.cancel != nullptr && options.cancel->load();
            if (cancelled || std::chrono::steady_clock::now() >= deadline) {
                fired = cancelled ? Fired::Cancel : Fired::Timeout;
                const pid_t pid = process.pid();
                if (pid > 0) kill(pid, SIGKILL);
            }
        }
    }

    void Arm(double seconds) {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
        fired = Fired::No;
        deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(seconds));
    }
    void Disarm() {
        std::lock_guard<std::mutex> lock(mutex);
        armed = false;
    }

    // An engine call failed: say why in plain words, and forget the office if it is gone.
    [[noreturn]] void Fail(const std::string& doing, const std::string& detail) {
        Fired why;
        {
            std::lock_guard<std::mutex> lock(mutex);
            why = fired;
            armed = false;
        }
        const bool alive = process.Running();
        if (!alive || why != Fired::No) {
            desktop.clear();
            document.clear();
            process.Kill();
        }
        if (why == Fired::No)
            if (const std::string full = TemporarySpaceProblem(); !full.empty())
                throw EngineError(EngineError::Kind::NoSpace, full);
        if (why == Fired::Cancel) throw EngineError(EngineError::Kind::Cancelled, "cancelled");
        if (why == Fired::Timeout)
            throw EngineError(EngineError::Kind::TimedOut, "the engine took longer than " +
                                                               std::to_string(int(options.timeLimitSeconds)) + " s " + doing);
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
            process.Kill();
            Fail(doing, Utf8(e.Message));
        } catch (const uno::Exception& e) {
            Fail(doing, Utf8(e.Message));
        } catch (const std::exception& e) {
            Fail(doing, e.what());
        }
    }

    Reference<frame::XModel> Model() {
        Reference<frame::XModel> model(document, UNO_QUERY);
        if (!model.is()) throw EngineError(EngineError::Kind::EngineFailed, "no document is open in the engine");
        return model;
    }
};

WordClient::WordClient(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    // The connection to the office is a pipe: when the office dies, writing to it must
    // fail with EPIPE (and the call with an error we report), not end this process.
    // Signal dispositions belong to the process; a handler someone installed is kept.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    }
    impl_->options = std::move(options);
    if (impl_->options.programFolder.empty()) impl_->options.programFolder = kDefaultProgramFolder;
    impl_->watchdog = std::thread([this] { impl_->WatchLoop(); });
}

WordClient::~WordClient() {
    try {
        Quit();
    } catch (...) {
        // The office is killed below whatever happened.
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->watchdog.join();
    impl_->process.Kill();
}

int WordClient::officeProcessId() const { return impl_->process.pid(); }

void WordClient::Start() {
    Impl& d = *impl_;
    if (d.desktop.is() && d.process.Running()) return;
    d.desktop.clear();
    d.document.clear();
    if (!std::filesystem::exists(d.options.programFolder + "/soffice.bin"))
        throw EngineError(EngineError::Kind::EngineMissing,
                          "LibreOffice Writer is not installed (no " + d.options.programFolder + "/soffice.bin)");
    try {
        if (!d.local.is()) {
            rtl::Bootstrap::set("URE_BOOTSTRAP", Ustr("vnd.sun.star.pathname:" + d.options.programFolder + "/fundamentalrc"));
            d.local = cppu::defaultBootstrap_InitialComponentContext();
        }
        Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(d.local);
        // A brand-new profile makes the office exit once with status 81, asking to be
        // started again.
        for (int attempt = 0; attempt < 3 && !d.desktop.is(); ++attempt) {
            d.process.Launch(d.options.programFolder);
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStartSeconds);
            while (std::chrono::steady_clock::now() < end) {
                if (d.options.cancel != nullptr && d.options.cancel->load()) {
                    d.process.Kill();
                    throw EngineError(EngineError::Kind::Cancelled, "cancelled");
                }
                try {
                    Reference<uno::XInterface> remote = resolver->resolve(Ustr(d.process.ConnectString()));
                    Reference<uno::XComponentContext> context(remote, UNO_QUERY_THROW);
                    d.desktop = frame::Desktop::create(context);
                    break;
                } catch (const connection::NoConnectException&) {
                    if (!d.process.Running()) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
        }
    } catch (const EngineError&) {
        throw;
    } catch (const uno::Exception& e) {
        d.process.Kill();
        throw EngineError(EngineError::Kind::EngineMissing, "the engine cannot be started: " + Utf8(e.Message));
    }
    if (!d.desktop.is()) {
        d.process.Kill();
        if (const std::string full = TemporarySpaceProblem(); !full.empty())
            throw EngineError(EngineError::Kind::NoSpace, full);
        throw EngineError(EngineError::Kind::EngineMissing, "the engine (LibreOffice) did not start");
    }
}

void WordClient::CreateWorkingDocument(const std::string& path, const std::string& password,
                                       const std::string& documentName) {
    Impl& d = *impl_;
    CloseDocument();
    const std::string& name = documentName.empty() ? path : documentName;
    // A file that cannot be read is named for that, not for what it is not.
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0) {
        const int error = errno;
        throw EngineError(EngineError::Kind::NotADocument,
                          error == ENOENT    ? name + " does not exist"
                          : error == EISDIR  ? name + " is a folder"
                          : error == ENODEV  ? name + " is not a regular file"
                                             : name + " cannot be opened: " + PlainError(error));
    }
    close(fd);
    switch (SniffDocumentFormat(path)) {
        case DocumentFormat::Empty:
            throw EngineError(EngineError::Kind::NotADocument, name + " is empty");
        case DocumentFormat::Unknown:
            throw EngineError(EngineError::Kind::NotADocument, name + " is not a Word document");
        default:
            break;
    }
    Start();
    d.Arm(d.options.timeLimitSeconds);
    const OUString url = FileUrl(path);
    // Loads with the given password (or none); notes what the engine asked on the way.
    auto load = [&](const std::string& pass, AbortingHandler& handler) {
        std::vector<beans::PropertyValue> args{
            Property("Hidden", uno::Any(true)),
            Property("ReadOnly", uno::Any(true)),
            Property("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
            Property("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
            Property("InteractionHandler", uno::Any(Reference<task::XInteractionHandler>(&handler))),
        };
        if (!pass.empty()) args.push_back(Property("Password", uno::Any(Ustr(pass))));
        return d.Guarded("loading " + name, [&] {
            Reference<frame::XComponentLoader> loader(d.desktop, UNO_QUERY_THROW);
            try {
                return Reference<lang::XComponent>(loader->loadComponentFromURL(url, "_blank", 0, Properties(args)));
            } catch (const lang::IllegalArgumentException&) {
                // An encrypted package asks for its password while its type is detected;
                // the abort ends the detection with this exception instead of no document.
                if (handler.passwordRequests > 0 || handler.broken) return Reference<lang::XComponent>();
                throw;
            }
        });
    };
    rtl::Reference<AbortingHandler> handler(new AbortingHandler);
    Reference<lang::XComponent> component;
    try {
        component = load(password, *handler);
    } catch (const EngineError& error) {
        // An office that died since the last document (not this one's fault) is started
        // again and asked once more.
        if (error.kind() != EngineError::Kind::EngineFailed || d.desktop.is()) throw;
        Start();
        d.Arm(d.options.timeLimitSeconds);
        handler = new AbortingHandler;
        component = load(password, *handler);
    }
    if (!component.is()) {
        bool protectedDocument = handler->passwordRequests > 0;
        if (!protectedDocument && !password.empty() && !handler->broken) {
            // A wrong password is refused without a word; whether the document wants one
            // at all shows when it is loaded without.
            rtl::Reference<AbortingHandler> probe(new AbortingHandler);
            Reference<lang::XComponent> plain = load(std::string(), *probe);
            if (plain.is()) {
                component = plain;
            } else {
                protectedDocument = probe->passwordRequests > 0;
            }
        }
        if (!component.is()) {
            d.Disarm();
            // An encrypted package the engine calls broken although a password was given:
            // the password was taken, and what it opened cannot be read.
            if (!protectedDocument && !password.empty() && handler->broken && IsEncryptedPackage(path))
                throw EngineError(EngineError::Kind::EncryptionUnsupported,
                                  name + " is encrypted in a form the engine cannot open with this password (an "
                                         "encryption it does not know, or a damaged file)");
            if (protectedDocument)
                throw EngineError(password.empty() ? EngineError::Kind::PasswordNeeded : EngineError::Kind::WrongPassword,
                                  password.empty() ? name + " is protected by a password; give it with --document-password-file"
                                                   : "the password does not open " + name);
            if (const std::string full = TemporarySpaceProblem(); !full.empty())
                throw EngineError(EngineError::Kind::NoSpace, full);
            throw EngineError(EngineError::Kind::Damaged, name + " is damaged or cannot be read by the engine");
        }
    }
    Reference<lang::XServiceInfo> info(component, UNO_QUERY);
    const bool text = info.is() && d.Guarded("loading " + name, [&] {
        return info->supportsService("com.sun.star.text.TextDocument") &&
               !info->supportsService("com.sun.star.text.WebDocument") &&
               !info->supportsService("com.sun.star.text.GlobalDocument");
    });
    d.document = component;
    d.documentPath = name;
    if (!text) {
        CloseDocument();
        throw EngineError(EngineError::Kind::NotADocument, name + " is not a Word document");
    }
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
    Impl& d = *impl_;
    DocumentFacts facts;
    d.Guarded("reading the document information of " + d.documentPath, [&] {
        Reference<document::XDocumentPropertiesSupplier> supplier(d.Model(), UNO_QUERY_THROW);
        Reference<document::XDocumentProperties> p = supplier->getDocumentProperties();
        facts.title = Utf8(p->getTitle());
        facts.subject = Utf8(p->getSubject());
        facts.author = Utf8(p->getAuthor());
        facts.lastAuthor = Utf8(p->getModifiedBy());
        for (const OUString& k : p->getKeywords()) {
            if (!facts.keywords.empty()) facts.keywords += ", ";
            facts.keywords += Utf8(k);
        }
    });
    facts.pageCount = PageCount();
    return facts;
}

namespace {

// The engine leaves hyperlinks whose character style is the default one out of its PDF's
// link annotations; a named style of no attributes brings them back and changes nothing
// on the page. The links are found by one search for the attribute (walking the text
// portions over the connection costs more than the export itself).
void GiveLinksAStyle(const Reference<frame::XModel>& model, const OUString& defaultStyle) {
    Reference<util::XSearchable> searchable(model, UNO_QUERY_THROW);
    Reference<util::XSearchDescriptor> descriptor = searchable->createSearchDescriptor();
    Reference<util::XPropertyReplace> attributes(descriptor, UNO_QUERY_THROW);
    attributes->setSearchAttributes(Properties({Property("HyperLinkURL", uno::Any(OUString()))}));
    attributes->setValueSearch(false);  // any address
    descriptor->setSearchString(OUString());
    Reference<container::XIndexAccess> found = searchable->findAll(descriptor);
    if (!found.is()) return;
    const sal_Int32 count = std::min<sal_Int32>(found->getCount(), 100000);
    for (sal_Int32 i = 0; i < count; ++i) {
        Reference<beans::XPropertySet> props(found->getByIndex(i), UNO_QUERY);
        if (!props.is()) continue;
        OUString style;
        props->getPropertyValue("UnvisitedCharStyleName") >>= style;
        if (!style.isEmpty() && style != defaultStyle && style != "Standard" && style != "Default Style") continue;
        props->setPropertyValue("UnvisitedCharStyleName", uno::Any(OUString::createFromAscii(kLinkStyle)));
        props->setPropertyValue("VisitedCharStyleName", uno::Any(OUString::createFromAscii(kLinkStyle)));
    }
}

}  // namespace

void WordClient::ExportPdf(const std::string& pdfPath) {
    Impl& d = *impl_;
    Reference<frame::XModel> model = d.Model();
    d.Guarded("preparing the links of " + d.documentPath, [&] {
        Reference<style::XStyleFamiliesSupplier> families(model, UNO_QUERY_THROW);
        Reference<container::XNameContainer> characterStyles(families->getStyleFamilies()->getByName("CharacterStyles"),
                                                             UNO_QUERY_THROW);
        if (!characterStyles->hasByName(OUString::createFromAscii(kLinkStyle))) {
            Reference<lang::XMultiServiceFactory> factory(model, UNO_QUERY_THROW);
            characterStyles->insertByName(OUString::createFromAscii(kLinkStyle),
                                          uno::Any(factory->createInstance("com.sun.star.style.CharacterStyle")));
        }
        // The default character style comes back under one of its display names, which
        // follow the office's language.
        OUString defaultStyle;
        Reference<beans::XPropertySet> standard(characterStyles->getByName("Standard"), UNO_QUERY);
        if (standard.is()) standard->getPropertyValue("DisplayName") >>= defaultStyle;
        GiveLinksAStyle(model, defaultStyle);
    });
    const std::vector<beans::PropertyValue> filterData{
        Property("ExportBookmarks", uno::Any(true)),
        // Blank pages the layout inserts (a section that must start on an odd page) are
        // left out, as the engine's own export leaves them out; blank pages of the
        // document itself stay.
        Property("IsSkipEmptyPages", uno::Any(true)),
        Property("ExportNotes", uno::Any(true)),  // comments, carried over as notes
        Property("UseTaggedPDF", uno::Any(false)),
    };
    const std::vector<beans::PropertyValue> args{
        Property("FilterName", uno::Any(OUString("writer_pdf_Export"))),
        Property("FilterData", uno::Any(Properties(filterData))),
        Property("Overwrite", uno::Any(true)),
    };
    const OUString url = FileUrl(pdfPath);
    d.Guarded("laying out " + d.documentPath, [&] {
        Reference<frame::XStorable> storable(model, UNO_QUERY_THROW);
        storable->storeToURL(url, Properties(args));
    });
}

void WordClient::ExportPdfAsIs(const std::string& pdfPath) {
    Impl& d = *impl_;
    Reference<frame::XModel> model = d.Model();
    const std::vector<beans::PropertyValue> args{
        Property("FilterName", uno::Any(OUString("writer_pdf_Export"))),
        Property("Overwrite", uno::Any(true)),
    };
    const OUString url = FileUrl(pdfPath);
    d.Guarded("laying out " + d.documentPath, [&] {
        Reference<frame::XStorable> storable(model, UNO_QUERY_THROW);
        storable->storeToURL(url, Properties(args));
    });
}

void WordClient::CloseDocument() {
    Impl& d = *impl_;
    if (!d.document.is()) return;
    Reference<lang::XComponent> component = d.document;
    d.document.clear();
    try {
        Reference<util::XCloseable> closeable(component, UNO_QUERY);
        if (closeable.is())
            closeable->close(true);
        else
            component->dispose();
    } catch (const uno::Exception&) {
        // A document that cannot be closed goes with the office at Quit.
    }
    d.Disarm();
}

void WordClient::Quit() {
    Impl& d = *impl_;
    CloseDocument();
    if (d.desktop.is() && d.process.Running()) {
        try {
            d.desktop->terminate();
        } catch (const uno::Exception&) {
            // It is killed below when it does not end by itself.
        }
    }
    d.desktop.clear();
    d.process.Stop(5.0);
}
