/*
 * Lets the user pick documents, an output, pages and settings, and sends the work to the engine's
 * thread. Choosing an input starts a pre-scan whose result fills the page range and the document
 * information; Convert checks the fields, builds a self-contained task and sends that. Answers
 * come back as queued signals, so widgets are touched on the window's thread alone. ticket_ tells
 * a current pre-scan from an outdated one, and converting_ admits one conversion at a time.
 */
#include "main_window.h"

#include "message_box.h"
#include "page_range.h"
#include "progress_dialogs.h"
#include "settings_dialog.h"
#include "ui_texts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

namespace vantrel {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("Vantrel", text); }

// The text is translated before the value goes in, so a translation may place %s where its grammar
// needs it. "Replace %s?" with a.pdf gives "Replace a.pdf?".
QString Format(const char* format, const QString& value) {
    QString text = Tr(format);
    return text.replace(QStringLiteral("%s"), value);
}

// The user manual: beside the program once installed, in the source tree while developing.
QString ManualPath() {
    // Relative to the program's folder: a program in /usr/bin finds
    // /usr/share/vantrel/manual.html.
    const QString installed = QCoreApplication::applicationDirPath() + "/../share/vantrel/manual.html";
    if (QFileInfo::exists(installed)) return installed;
    return QStringLiteral(VANTREL_MANUAL);
}

}  // namespace

// With messages null, questions and errors appear as Qt message boxes; otherwise they go to the
// sink (see Message). The engine's thread is already running when this body connects to its
// worker.
MainWindow::MainWindow(MessageSink* messages, QWidget* parent) : QDialog(parent), messages_(messages) {
    setObjectName("main");
    setWindowTitle(Tr(texts::kMainTitle));
    // The defaults of a conversion's settings as the application starts.
    settings_.stamps.headerAlign = 0;
    settings_.stamps.footerAlign = 0;
    viewer_ = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    auto* files = new QGroupBox(Tr(texts::kSelectFile), this);
    auto* grid = new QGridLayout(files);
    input_ = new QLineEdit(files);
    input_->setObjectName("input");
    outputEdit_ = new QLineEdit(files);
    outputEdit_->setObjectName("output");
    auto* browseIn = new QPushButton(Tr(texts::kBrowse), files);
    browseIn->setObjectName("browseInput");
    auto* browseOut = new QPushButton(Tr(texts::kBrowse), files);
    browseOut->setObjectName("browseOutput");
    auto* inLabel = new QLabel(Tr(texts::kInputLabel), files);
    inLabel->setBuddy(input_);
    auto* outLabel = new QLabel(Tr(texts::kOutputLabel), files);
    outLabel->setBuddy(outputEdit_);
    grid->addWidget(inLabel, 0, 0);
    grid->addWidget(input_, 0, 1);
    grid->addWidget(browseIn, 0, 2);
    grid->addWidget(outLabel, 1, 0);
    grid->addWidget(outputEdit_, 1, 1);
    grid->addWidget(browseOut, 1, 2);
    mergedLabel_ = new QLabel(files);
    mergedLabel_->setObjectName("merged");
    mergedLabel_->setWordWrap(true);
    mergedLabel_->hide();
    // Spans the edit and button columns of the third row, and stays hidden until more than one
    // document is chosen.
    grid->addWidget(mergedLabel_, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* pages = new QGroupBox(Tr(texts::kPageRange), this);
    auto* pagesLayout = new QGridLayout(pages);
    allPages_ = new QRadioButton(Tr(texts::kAllPages), pages);
    allPages_->setObjectName("allPages");
    somePages_ = new QRadioButton(Tr(texts::kPages), pages);
    somePages_->setObjectName("somePages");
    range_ = new QLineEdit(pages);
    range_->setObjectName("range");
    range_->setPlaceholderText(Tr(texts::kRangeHint));
    range_->setToolTip(Tr(texts::kRangeHint));
    allPages_->setChecked(true);
    // Matches "all pages" being checked; the connection below then keeps the field enabled exactly
    // while "some pages" is selected. The two buttons exclude each other because they share a
    // parent.
    range_->setEnabled(false);
    pagesLayout->addWidget(allPages_, 0, 0);
    pagesLayout->addWidget(somePages_, 1, 0);
    pagesLayout->addWidget(range_, 1, 1);
    pagesLayout->setColumnStretch(1, 1);
    connect(somePages_, &QRadioButton::toggled, range_, &QLineEdit::setEnabled);

    option_ = new QPushButton(Tr(texts::kOption), this);
    option_->setObjectName("option");
    convert_ = new QPushButton(Tr(texts::kConvert), this);
    convert_->setObjectName("convert");
    convert_->setDefault(true);
    auto* cancel = new QPushButton(Tr(texts::kCancel), this);
    cancel->setObjectName("cancel");
    auto* help = new QPushButton(Tr(texts::kHelp), this);
    help->setObjectName("help");
    auto* menu = new QMenu(help);
    menu->addAction(Tr(texts::kAbout), this, &MainWindow::ShowAbout);
    menu->addAction(Tr(texts::kHelpItem), this, &MainWindow::OpenHelp);
    help->setMenu(menu);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(option_);
    buttons->addWidget(convert_);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(files);
    layout->addWidget(pages);
    layout->addLayout(buttons);
    setMinimumWidth(520);

    // Each call links one pair, so a new widget must be put into the chain. Help stands first in
    // the button row but comes last here.
    setTabOrder(input_, browseIn);
    setTabOrder(browseIn, outputEdit_);
    setTabOrder(outputEdit_, browseOut);
    setTabOrder(browseOut, allPages_);
    setTabOrder(allPages_, somePages_);
    setTabOrder(somePages_, range_);
    setTabOrder(range_, option_);
    setTabOrder(option_, convert_);
    setTabOrder(convert_, cancel);
    setTabOrder(cancel, help);

    connect(browseIn, &QPushButton::clicked, this, [this] {
        const QStringList paths = QFileDialog::getOpenFileNames(this, QString(), QString(), Tr(texts::kWordFilter));
        if (!paths.isEmpty()) ChooseInputs(paths);
    });
    connect(browseOut, &QPushButton::clicked, this, [this] {
        // The overwrite question comes at Convert.
        const QString path = QFileDialog::getSaveFileName(this, QString(), QString(), Tr(texts::kPdfFilter), nullptr,
                                                          QFileDialog::DontConfirmOverwrite);
        if (!path.isEmpty()) outputEdit_->setText(path);
    });
    // A path typed (or pasted) into the field is examined as a chosen one is.
    connect(input_, &QLineEdit::editingFinished, this, [this] {
        const QString path = input_->text().trimmed();
        // editingFinished also fires when the field merely loses focus, so comparing with
        // examined_ avoids scanning the same path again. A newly typed path is a list of one and
        // therefore drops the documents to be merged.
        if (!path.isEmpty() && path != examined_) ChooseInputs({path});
    });
    connect(convert_, &QPushButton::clicked, this, &MainWindow::Convert);
    connect(option_, &QPushButton::clicked, this, &MainWindow::EditSettings);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Queued explicitly: the first two run their slots on the worker's thread, the other three
    // bring results back to the window's thread, where widgets may be changed.
    EngineWorker* worker = engine_.worker();
    connect(this, &MainWindow::StartPrescan, worker, &EngineWorker::Prescan, Qt::QueuedConnection);
    connect(this, &MainWindow::StartConversion, worker, &EngineWorker::Convert, Qt::QueuedConnection);
    connect(worker, &EngineWorker::PrescanDone, this, &MainWindow::OnPrescanDone, Qt::QueuedConnection);
    connect(worker, &EngineWorker::Progress, this, &MainWindow::OnProgress, Qt::QueuedConnection);
    connect(worker, &EngineWorker::ConversionDone, this, &MainWindow::OnConversionDone, Qt::QueuedConnection);
}

MainWindow::~MainWindow() = default;

// Answers IDYES or IDNO to a question and IDOK to a notice, unless a sink is set, whose own answer
// is returned. In the Qt question No is the default, and dismissing the box counts as No.
int MainWindow::Message(const QString& text, unsigned flags) {
    if (messages_ != nullptr) return messages_->MessageBox(text.toStdString(), flags);
    if (flags & MB_YESNO) {
        return QMessageBox::question(this, Tr(texts::kMessageCaption), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes
                   ? IDYES
                   : IDNO;
    }
    if (flags & MB_ICONERROR)
        QMessageBox::critical(this, Tr(texts::kMessageCaption), text);
    else
        QMessageBox::information(this, Tr(texts::kMessageCaption), text);
    return IDOK;
}

void MainWindow::ChooseInputs(const QStringList& paths) {
    if (paths.isEmpty()) return;
    merged_ = paths.mid(1);
    QStringList names;
    for (const QString& path : merged_) names << QFileInfo(path).fileName();
    mergedLabel_->setText(Format(texts::kMergedAfter, names.join(QStringLiteral(", "))));
    mergedLabel_->setVisible(!merged_.isEmpty());
    ChooseInput(paths.front());
}

void MainWindow::ChooseInput(const QString& path) {
    input_->setText(path);
    // Recorded before the result is in, so that leaving the field does not start a second scan of
    // this path.
    examined_ = path;
    const QFileInfo info(path);
    if (path.contains('.')) outputEdit_->setText(path.left(path.lastIndexOf('.')) + ".pdf");
    // Examine the document on the engine's thread; the busy dialog can be cancelled, and
    // a result that arrives after that is not applied.
    const quint64 ticket = ++ticket_;
    busy_ = new BusyDialog(this);
    busy_->setAttribute(Qt::WA_DeleteOnClose);
    connect(busy_, &QDialog::rejected, this, [this, ticket] {
        // Advanced just when this scan is still the current one, so that a dialog from an older
        // scan cannot invalidate a newer one.
        if (ticket_ == ticket) ++ticket_;
        busy_ = nullptr;
        emit PrescanFinished(false);
    });
    busy_->open();
    emit StartPrescan(ticket, path);
}

void MainWindow::OnPrescanDone(quint64 ticket, const PrescanResult& result) {
    if (ticket != ticket_) return;  // cancelled, or a later document was chosen
    if (busy_ != nullptr) {
        BusyDialog* busy = busy_;
        busy_ = nullptr;
        // Closing a dialog rejects it, and the rejected handler would count that as a cancel: it
        // would advance the ticket and announce a failed scan. Signals are blocked first to
        // prevent this; the dialog still deletes itself on close.
        busy->blockSignals(true);
        busy->close();
    }
    if (!result.ok) {
        Message(result.engineMissing ? Tr(texts::kNoEngine) : Format(texts::kExamineFailed, result.error),
                MB_OK | MB_ICONERROR);
        emit PrescanFinished(false);
        return;
    }
    // Kept beyond filling the range field: Convert tests a typed range against it.
    pageCount_ = result.pageCount;
    range_->setText(QString::fromStdString(DefaultPageRangeText(pageCount_)));
    // These five fields take the new document's values, replacing what was edited before; stamps
    // and the other settings carry over from one document to the next.
    settings_.info.title = result.title.toStdString();
    settings_.info.subject = result.subject.toStdString();
    settings_.info.author = result.author.toStdString();
    settings_.info.keywords = result.keywords.toStdString();
    settings_.info.creator = result.lastAuthor.toStdString();
    emit PrescanFinished(true);
}

void MainWindow::EditSettings() {
    SettingsDialog dialog(settings_, this, layout_);
    // The texts are trimmed as the dialog opens, whatever its outcome.
    settings_.stamps.header = QString::fromStdString(settings_.stamps.header).trimmed().toStdString();
    settings_.stamps.footer = QString::fromStdString(settings_.stamps.footer).trimmed().toStdString();
    settings_.stamps.watermark = QString::fromStdString(settings_.stamps.watermark).trimmed().toStdString();
    // Settings and layout are taken over together on acceptance. After a cancel, just the trimming
    // above remains.
    if (dialog.exec() == QDialog::Accepted) {
        settings_ = dialog.settings();
        layout_ = dialog.layout();
    }
}

// Checks everything that can be checked here before any work starts. Each refusal returns before
// converting_ is set, so the window stays usable and the user can correct the field.
void MainWindow::Convert() {
    if (converting_) return;
    const QString input = input_->text().trimmed();
    const QString output = outputEdit_->text().trimmed();
    if (input.isEmpty()) {
        Message(Tr(texts::kInvalidInput), MB_OK | MB_ICONERROR);
        return;
    }
    if (output.isEmpty()) {
        Message(Tr(texts::kInvalidOutput), MB_OK | MB_ICONERROR);
        return;
    }
    ConversionTask task;
    task.input = input.toStdString();
    for (const QString& more : merged_) task.merged.push_back(more.toStdString());
    task.output = output.toStdString();
    // The task holds copies, so later edits in the window do not reach a conversion already under
    // way.
    task.options.pdf = settings_;
    task.options.paper = layout_.paper;
    task.options.comments = layout_.comments;
    task.options.changes = layout_.changes;
    if (somePages_->isChecked()) {
        const QString range = range_->text().trimmed();
        // A range that is not one says why; one that names no page of the document says so.
        const std::string problem = PageRangeProblem(range.toStdString());
        // An empty range gets the hint on what to type instead of a parser's complaint.
        if (range.isEmpty() || !problem.empty()) {
            QString text = range.isEmpty() ? Tr(texts::kRangeHint) : QString::fromStdString(problem);
            text[0] = text[0].toUpper();
            Message(text, MB_OK | MB_ICONERROR);
            return;
        }
        // The count belongs to the path last examined, so it is used only if the field still holds
        // that path; 0 means no count is known. With 10 pages counted, a range naming just page 12
        // selects nothing and is refused here.
        if (pageCount_ > 0 && input == examined_ && ParsePageRange(range.toStdString(), pageCount_).empty()) {
            Message(Format(texts::kRangeNamesNoPage, range).replace(QStringLiteral("%d"), QString::number(pageCount_)),
                    MB_OK | MB_ICONERROR);
            return;
        }
        task.options.pageRange = range.toStdString();
    }
    // An existing file is replaced only when the new one is complete.
    if (access(task.output.c_str(), F_OK) == 0) {
        if (Message(Format(texts::kOverwrite, output), MB_YESNO) != IDYES) return;
        // Stays false when no file was found; the worker passes it to the output file.
        task.replaceOutput = true;
    }
    // Set before the task is sent, and cleared in OnConversionDone, which the worker's signal
    // reaches on success, failure and cancel alike.
    converting_ = true;
    // Remembered because the field may be edited while the conversion runs; the viewer must open
    // the file that was written.
    output_ = output;
    convert_->setEnabled(false);
    option_->setEnabled(false);
    progress_ = new ProgressDialog(this);
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    // Called directly from the window's thread, which the atomic flag allows. A queued call would
    // wait behind the running conversion and arrive after it had ended.
    connect(progress_, &ProgressDialog::StopRequested, this, [this] { engine_.worker()->RequestStop(); });
    // The dialog deletes itself on close. Clearing the pointer then lets OnProgress and
    // OnConversionDone test whether it still exists.
    connect(progress_, &QObject::destroyed, this, [this] { progress_ = nullptr; });
    progress_->show();
    emit StartConversion(task);
}

void MainWindow::OnProgress(const QString& text, int page, int pages) {
    if (progress_ != nullptr) progress_->SetProgress(text, page, pages);
}

void MainWindow::OnConversionDone(bool ok, bool cancelled, const QString& message) {
    converting_ = false;
    convert_->setEnabled(true);
    option_->setEnabled(true);
    if (progress_ != nullptr) {
        progress_->ShowFinished();
        progress_->close();
    }
    if (ok) {
        // Announced before the question, so listeners learn of the success without waiting for the
        // user's answer. On failure the message comes first and the signal after it.
        emit ConversionFinished(true);
        if (Message(Tr(texts::kViewOutput), MB_YESNO) == IDYES) viewer_(output_);
        return;
    }
    // A cancel shows no message, since the user asked for it, but listeners are still told that no
    // PDF was completed.
    if (!cancelled) Message(Format(texts::kConversionFailed, message), MB_OK | MB_ICONERROR);
    emit ConversionFinished(false);
}

void MainWindow::OpenHelp() { QDesktopServices::openUrl(QUrl::fromLocalFile(ManualPath())); }

void MainWindow::ShowAbout() {
    QMessageBox::about(this, Tr(texts::kAbout), Format(texts::kAboutText, QStringLiteral(VANTREL_VERSION)));
}

}  // namespace vantrel
