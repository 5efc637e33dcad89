// The desktop application's real widgets on Qt's offscreen platform, with the real engine.
#include "docx_builder.h"
#include "main_window.h"
#include "message_box.h"
#include "pdf_inspection.h"
#include "progress_dialogs.h"
#include "settings_dialog.h"
#include "test_files.h"
#include "ui_texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>

using namespace vantrel;

namespace {

// Answers the application's message boxes and remembers what they said.
class ScriptedMessages : public MessageSink {
public:
    // Returns at once instead of opening a box, so a test can read the message right after the
    // call that caused it. A yes/no question gets answerYes as its answer, and other boxes get OK.
    // Both lists grow together, so said[i] belongs to errors[i] as long as they are cleared
    // together; the tests that read errors clear both first.
    int MessageBox(const std::string& text, unsigned flags) override {
        said.push_back(text);
        errors.push_back((flags & MB_ICONERROR) != 0);
        return (flags & MB_YESNO) ? (answerYes ? IDYES : IDNO) : IDOK;
    }
    std::vector<std::string> said;
    std::vector<bool> errors;  // whether each message was shown as an error
    bool answerYes = false;
};

// A document of many pages, so that a conversion takes long enough to be stopped.
std::vector<std::uint8_t> LongDocument(int pages) {
    DocxParts parts;
    for (int i = 1; i <= pages; ++i) {
        parts.body += Paragraph("Chapter " + std::to_string(i), 1);
        for (int k = 0; k < 12; ++k) parts.body += Paragraph("Some text of chapter " + std::to_string(i) + " line " + std::to_string(k));
        // No break follows the last chapter, which would otherwise add an empty page.
        // LongDocument(2) has one break and gives the two pages that typedInputIsExamined expects.
        if (i < pages) parts.body += PageBreak();
    }
    parts.body += SectionProperties(612, 792, false, false);
    return MakeDocx(parts);
}

// Runs body against the next modal dialog once it is shown.
void WhenModal(std::function<void(QWidget*)> body) {
    // Has to be called before the code that opens the dialog. That code blocks until the dialog
    // closes, and the timer fires from the event loop that runs meanwhile. The body is captured by
    // copy because this function has returned by then.
    QTimer::singleShot(0, [body] {
        QWidget* modal = nullptr;
        // Polls up to 200 times, 10 ms apart, so about two seconds. If no dialog appears, body is
        // called with null, which is why the bodies check their cast before using the dialog.
        for (int i = 0; i < 200 && modal == nullptr; ++i) {
            modal = QApplication::activeModalWidget();
            if (modal == nullptr) QTest::qWait(10);
        }
        body(modal);
        // A failed check above must not leave the dialog waiting for a user.
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && dialog->isVisible()) dialog->reject();
    });
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share one window, one message
// sink and one folder. Later tests build on earlier ones: the sample chosen first is the input
// that is later converted, and the title, password and header set in settingsAreKeptOnlyOnOk are
// what convertWritesThePdf looks for in the PDF. A test that changes the input, the range or the
// settings therefore puts back what its successors need, and moving a slot can break others.
class GuiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> dir_;
    // The window is given a pointer to this object, so it has to outlive window_. Being declared
    // earlier, it is destroyed later.
    ScriptedMessages messages_;
    std::unique_ptr<MainWindow> window_;
    QString sample_;

    // Chooses a document and returns when its examination has ended successfully. The spy is
    // attached before the choice, so the signal cannot be missed. A failed check here leaves this
    // helper but not the test that called it, which goes on with its next line.
    void ChooseAndWait(const QString& path) {
        QSignalSpy done(window_.get(), &MainWindow::PrescanFinished);
        window_->ChooseInput(path);
        QVERIFY(window_->busyDialog() != nullptr && window_->busyDialog()->isVisible());
        QVERIFY(done.wait(120000));
        QCOMPARE(done.first().first().toBool(), true);
    }

private slots:
    void initTestCase() {
        dir_ = std::make_unique<TempDir>();
        sample_ = QString::fromStdString(dir_->Write("sample.docx", SampleDocument()));
        window_ = std::make_unique<MainWindow>(&messages_);
        window_->show();
    }
    // Destroys the window while the message sink and the folder still exist.
    void cleanupTestCase() { window_.reset(); }

    // Examining the sample fills the window without any conversion: three pages give the range
    // "1,2,3", the output takes the input's path with the new ending, and the title and author
    // come from the document itself.
    void prescanFillsPageCountAndInformation() {
        ChooseAndWait(sample_);
        QCOMPARE(window_->documentPageCount(), 3);
        QCOMPARE(window_->findChild<QLineEdit*>("range")->text(), QString("1,2,3"));  // no trailing comma
        // The replacement works on a copy, since QString::replace changes the string it is called
        // on and sample_ is needed again later.
        QCOMPARE(window_->findChild<QLineEdit*>("output")->text(), QString(sample_).replace(".docx", ".pdf"));
        QCOMPARE(QString::fromStdString(window_->settings().info.title), QString("Sample Title"));
        QCOMPARE(QString::fromStdString(window_->settings().info.author), QString("Doc Author"));
        QVERIFY(window_->busyDialog() == nullptr);
    }

    // Needs the three-page sample to be the current document, because the last case depends on its
    // page count: 7-9 is well formed but lies beyond page 3. For each case the click must give
    // exactly one error message and start no conversion. The message is read without running the
    // event loop in between, so it has to come during the click itself.
    void wrongInputsGiveTheirMessages() {
        auto* input = window_->findChild<QLineEdit*>("input");
        auto* range = window_->findChild<QLineEdit*>("range");
        const QString keep = input->text();
        struct Case {
            QString input, range;
            QString message;
        } cases[] = {
            {"", "", texts::kInvalidInput},
            {keep, "", texts::kRangeHint},
            {keep, "1,x",
             "The page range \"1,x\" is not valid: enter page numbers and/or page ranges separated by commas, for "
             "example, 1,3,5-12."},
            {keep, "3-1", "The page range \"3-1\" runs backwards: write 1-3"},
            {keep, "7-9", "The page range 7-9 names no page of the document (it has 3 pages)."},
        };
        // The range field can be edited while this choice is on, and the range cases need it to
        // count.
        window_->findChild<QRadioButton*>("somePages")->setChecked(true);
        QVERIFY(range->isEnabled());
        for (const Case& c : cases) {
            messages_.said.clear();
            messages_.errors.clear();
            input->setText(c.input);
            range->setText(c.range);
            QTest::mouseClick(window_->findChild<QPushButton*>("convert"), Qt::LeftButton);
            QCOMPARE(messages_.said.size(), std::size_t(1));
            QCOMPARE(QString::fromStdString(messages_.said.front()), c.message);
            QVERIFY(messages_.errors.front());  // shown as an error
            QVERIFY(!window_->converting());
        }
        // Puts back the sample and the choice of all pages, so that the later conversions are not
        // limited by the last range tried here.
        input->setText(keep);
        window_->findChild<QRadioButton*>("allPages")->setChecked(true);
        QVERIFY(!range->isEnabled());
    }

    // A path typed into the field is examined as a chosen one is: the output name and the
    // page count follow; a file that does not exist is called so.
    void typedInputIsExamined() {
        auto* input = window_->findChild<QLineEdit*>("input");
        const QString keep = input->text();
        const QString typed = QString::fromStdString(dir_->Write("typed.docx", LongDocument(2)));
        QSignalSpy done(window_.get(), &MainWindow::PrescanFinished);
        input->setFocus();
        input->setText(typed);
        // setText does not emit editingFinished, so the signal that ends a user's typing is sent
        // by hand. The examination starts from it.
        emit input->editingFinished();
        QVERIFY(done.wait(120000));
        QCOMPARE(done.first().first().toBool(), true);
        QCOMPARE(window_->documentPageCount(), 2);
        QCOMPARE(window_->findChild<QLineEdit*>("output")->text(), QString(typed).replace(".docx", ".pdf"));
        QCOMPARE(window_->findChild<QLineEdit*>("range")->text(), QString("1,2"));

        messages_.said.clear();
        messages_.errors.clear();
        // Forgets the first result, so that done.first() below is the one for the missing file.
        done.clear();
        const QString missing = QString::fromStdString((dir_->path() / "missing.docx").string());
        input->setText(missing);
        emit input->editingFinished();
        QVERIFY(done.wait(120000));
        QCOMPARE(done.first().first().toBool(), false);
        QCOMPARE(messages_.said.size(), std::size_t(1));
        QVERIFY2(messages_.said.front().find(missing.toStdString() + " does not exist") != std::string::npos,
                 messages_.said.front().c_str());
        QVERIFY(messages_.errors.front());
        // Goes back to the sample, whose title and three pages the following tests expect.
        ChooseAndWait(keep);
    }

    // Each round arms WhenModal first and then calls EditSettings, which returns once the dialog
    // is closed, so the settings can be checked right after it. The rounds build on each other,
    // since the dialog opens with what the previous OK stored.
    void settingsAreKeptOnlyOnOk() {
        // Cancel: nothing changes.
        WhenModal([](QWidget* modal) {
            auto* dialog = qobject_cast<SettingsDialog*>(modal);
            QVERIFY(dialog != nullptr);
            dialog->findChild<QLineEdit*>("title")->setText("Changed");
            dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Cancel)->click();
        });
        window_->EditSettings();
        QCOMPARE(QString::fromStdString(window_->settings().info.title), QString("Sample Title"));

        // OK: every page gives its values back.
        WhenModal([](QWidget* modal) {
            auto* dialog = qobject_cast<SettingsDialog*>(modal);
            QVERIFY(dialog != nullptr);
            dialog->findChild<QLineEdit*>("title")->setText("Chosen Title");
            dialog->tabs()->setCurrentIndex(1);
            auto* password = dialog->findChild<QLineEdit*>("userPassword");
            // The password fields are closed until encryption is switched on, so the click on the
            // encrypt box has to come before the passwords are set.
            QVERIFY(!password->isEnabled());
            dialog->findChild<QCheckBox*>("encrypt")->click();
            QVERIFY(password->isEnabled());
            QCOMPARE(password->echoMode(), QLineEdit::Password);
            password->setText("secret");
            auto* owner = dialog->findChild<QLineEdit*>("ownerPassword");
            QVERIFY(owner->isEnabled());
            QCOMPARE(owner->echoMode(), QLineEdit::Password);
            owner->setText("boss");
            dialog->findChild<QRadioButton*>("levelAes256")->click();
            dialog->tabs()->setCurrentIndex(2);
            dialog->findChild<QCheckBox*>("headerOn")->setChecked(true);
            auto* header = dialog->findChild<QLineEdit*>("header");
            header->setText("Report");
            auto* insert = dialog->findChild<QComboBox*>("headerInsert");
            insert->setCurrentIndex(6);
            // Setting the index from code does not emit activated, which Qt keeps for a user's
            // choice, so it is emitted by hand. The inserted code is joined to the text with a
            // space: "Report" becomes "Report ~page NO~".
            emit insert->activated(6);  // "Page number: ~page NO~"
            QCOMPARE(header->text(), QString("Report ~page NO~"));
            auto* watermark = dialog->findChild<QCheckBox*>("watermarkOn");
            watermark->setChecked(true);
            dialog->findChild<QLineEdit*>("watermark")->setText("Draft");
            watermark->setChecked(false);  // switching a region off empties it
            QCOMPARE(dialog->findChild<QLineEdit*>("watermark")->text(), QString());
            dialog->tabs()->setCurrentIndex(3);
            // Fonts are embedded unless the user says otherwise.
            auto* embed = dialog->findChild<QCheckBox*>("embedFonts");
            QVERIFY(embed->isChecked());
            embed->setChecked(false);
            dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
        });
        window_->EditSettings();
        const PdfSettings& s = window_->settings();
        QCOMPARE(QString::fromStdString(s.info.title), QString("Chosen Title"));
        QVERIFY(s.security.encrypt);
        QCOMPARE(QString::fromStdString(s.security.userPassword), QString("secret"));
        QCOMPARE(QString::fromStdString(s.security.ownerPassword), QString("boss"));
        QCOMPARE(s.security.algorithm, kEncryptAes256);
        QCOMPARE(QString::fromStdString(s.stamps.header), QString("Report ~page NO~"));
        QCOMPARE(QString::fromStdString(s.stamps.watermark), QString());
        QVERIFY(!s.embedFonts);

        // An archival level: fonts embedded and no encryption, and neither can be changed.
        WhenModal([](QWidget* modal) {
            auto* dialog = qobject_cast<SettingsDialog*>(modal);
            QVERIFY(dialog != nullptr);
            dialog->tabs()->setCurrentIndex(3);
            auto* archive = dialog->findChild<QComboBox*>("archive");
            QCOMPARE(archive->currentIndex(), 0);
            // The previous round stored encryption on and font embedding off, so the checks below
            // show that this choice turns both round and locks them, not merely that they started
            // that way.
            archive->setCurrentIndex(2);
            auto* accessibility = dialog->findChild<QComboBox*>("accessibility");
            QCOMPARE(accessibility->currentIndex(), 0);
            accessibility->setCurrentIndex(2);  // PDF/UA-1
            QVERIFY(dialog->findChild<QCheckBox*>("embedFonts")->isChecked());
            QVERIFY(!dialog->findChild<QCheckBox*>("embedFonts")->isEnabled());
            QVERIFY(!dialog->findChild<QCheckBox*>("encrypt")->isChecked());
            QVERIFY(!dialog->findChild<QCheckBox*>("encrypt")->isEnabled());
            dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
        });
        window_->EditSettings();
        QCOMPARE(window_->settings().archivePart, 2);
        // One choice in the accessibility list sets two settings: index 2 asks for both tagging
        // and universal access, and index 0 clears both.
        QVERIFY(window_->settings().tagged && window_->settings().universalAccess);
        QVERIFY(window_->settings().embedFonts);
        QVERIFY(!window_->settings().security.encrypt);
        // Back as the conversion below expects them: not archival, encrypted, fonts named.
        WhenModal([](QWidget* modal) {
            auto* dialog = qobject_cast<SettingsDialog*>(modal);
            QVERIFY(dialog != nullptr);
            dialog->findChild<QComboBox*>("archive")->setCurrentIndex(0);
            // Leaving the archival level does not reset the accessibility level, so it is set back
            // separately.
            QCOMPARE(dialog->findChild<QComboBox*>("accessibility")->currentIndex(), 2);
            dialog->findChild<QComboBox*>("accessibility")->setCurrentIndex(0);
            // The archival level had switched encryption off and leaving it does not bring it
            // back, so it is clicked on again. The passwords are not typed again, yet the
            // conversion test opens its PDF with "secret", so they have to survive the archival
            // round.
            dialog->findChild<QCheckBox*>("encrypt")->click();
            dialog->findChild<QCheckBox*>("embedFonts")->setChecked(false);
            dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
        });
        window_->EditSettings();
        QCOMPARE(window_->settings().archivePart, 0);
        QVERIFY(!window_->settings().tagged && !window_->settings().universalAccess);
        QVERIFY(window_->settings().security.encrypt);

        // The layout: paper, orientation, comments and tracked changes; then back as they were.
        for (const bool chosen : {true, false}) {
            WhenModal([chosen](QWidget* modal) {
                auto* dialog = qobject_cast<SettingsDialog*>(modal);
                QVERIFY(dialog != nullptr);
                dialog->tabs()->setCurrentIndex(4);
                dialog->findChild<QComboBox*>("paper")->setCurrentIndex(chosen ? 5 : 0);        // A5
                dialog->findChild<QComboBox*>("orientation")->setCurrentIndex(chosen ? 2 : 0);  // landscape
                dialog->findChild<QComboBox*>("comments")->setCurrentIndex(chosen ? 2 : 0);     // in the margin
                dialog->findChild<QComboBox*>("changes")->setCurrentIndex(chosen ? 1 : 0);      // accepted
                dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
            });
            window_->EditSettings();
            const LayoutSettings& l = window_->layout();
            // The sizes are in hundredths of a millimetre: A5 is 148 by 210 mm, hence 14800 by
            // 21000. Landscape does not swap them; it is kept apart in orientation. Zero stands
            // for no paper chosen.
            QCOMPARE(l.paper.width, chosen ? 14800 : 0);
            QCOMPARE(l.paper.height, chosen ? 21000 : 0);
            QCOMPARE(l.paper.orientation, chosen ? 2 : 0);
            QCOMPARE(l.comments, chosen ? 2 : 0);
            QVERIFY(l.changes == (chosen ? TrackedChanges::Accepted : TrackedChanges::Marked));
        }
    }

    // Converts the sample with the settings left by the previous test and reads the result with
    // outside tools. The work goes on after the click returns, so converting() and the progress
    // dialog are checked first and the result after the signal.
    void convertWritesThePdf() {
        const QString out = window_->findChild<QLineEdit*>("output")->text();
        QString viewed;
        // Notes the path instead of opening a viewer, which shows that answering Yes leads to the
        // viewer and with which file.
        window_->SetViewer([&viewed](const QString& path) { viewed = path; });
        messages_.said.clear();
        messages_.answerYes = true;  // view it
        QSignalSpy done(window_.get(), &MainWindow::ConversionFinished);
        QTest::mouseClick(window_->findChild<QPushButton*>("convert"), Qt::LeftButton);
        QVERIFY(window_->converting());
        QVERIFY(window_->progressDialog() != nullptr && window_->progressDialog()->isVisible());
        QVERIFY(done.wait(120000));
        QCOMPARE(done.first().first().toBool(), true);
        QCOMPARE(viewed, out);
        QCOMPARE(QString::fromStdString(messages_.said.back()), QString(texts::kViewOutput));
        // The PDF is encrypted, so pdfinfo and pdftotext need the user password set in the
        // settings test.
        const std::string info = RunCommand("pdfinfo -upw secret " + Quote(out.toStdString())).output;
        QVERIFY2(info.find("Pages:           3") != std::string::npos, info.c_str());
        QVERIFY2(info.find("Title:           Chosen Title") != std::string::npos, info.c_str());
        QVERIFY2(info.find("Encrypted:       yes") != std::string::npos, info.c_str());
        // The header "Report ~page NO~" has its code replaced page by page, so the text of page 2
        // alone must contain "Report 2".
        QVERIFY(RunCommand("pdftotext -upw secret -f 2 -l 2 " + Quote(out.toStdString()) + " -").output.find("Report 2") !=
                std::string::npos);

        // Converting again asks before the file is replaced; No keeps it.
        messages_.said.clear();
        messages_.answerYes = false;
        // The PDF from the first conversion is in the way now, so the question comes during the
        // click. After No there is no conversion to wait for, and the checks follow at once.
        QTest::mouseClick(window_->findChild<QPushButton*>("convert"), Qt::LeftButton);
        QCOMPARE(QString::fromStdString(messages_.said.front()), QString("File %1 exists, overwrite?").arg(out));
        QVERIFY(!window_->converting());
    }

    // Several documents chosen at once: one PDF of them, the first's name for it.
    void severalDocumentsMergeIntoOnePdf() {
        const QString first = QString::fromStdString(dir_->Write("part one.docx", SampleDocument()));
        const QString second = QString::fromStdString(dir_->Write("part two.docx", SampleDocument()));
        QSignalSpy examined(window_.get(), &MainWindow::PrescanFinished);
        window_->ChooseInputs({first, second});
        QVERIFY(examined.wait(120000));
        // The first document goes into the input field, so the list of merged inputs holds just
        // the others.
        QCOMPARE(window_->mergedInputs(), QStringList{second});
        QVERIFY(window_->findChild<QLabel*>("merged")->text().contains("part two.docx"));
        const QString out = window_->findChild<QLineEdit*>("output")->text();
        QVERIFY(out.endsWith("part one.pdf"));
        messages_.said.clear();
        messages_.answerYes = false;  // do not view it
        QSignalSpy done(window_.get(), &MainWindow::ConversionFinished);
        QTest::mouseClick(window_->findChild<QPushButton*>("convert"), Qt::LeftButton);
        QVERIFY(done.wait(120000));
        QCOMPARE(done.first().first().toBool(), true);
        // Prints the number of pages and the titles of the top bookmarks. The password is needed
        // here too, because the encryption setting is still on. Two samples of three pages each
        // give 6, and as both have the same title, it appears twice.
        const std::string outline = RunCommand("/usr/bin/python3 -c " +
            Quote("import pikepdf,sys\np=pikepdf.open(sys.argv[1], password='secret')\nwith p.open_outline() as o: print(len(p.pages), [t.title for t in o.root])") +
            " " + Quote(out.toStdString())).output;
        // Both documents' pages, a bookmark for each (named by its title).
        QCOMPARE(QString::fromStdString(outline), QString("6 ['Sample Title', 'Sample Title']\n"));
        // Choosing one document again merges nothing.
        window_->ChooseInputs({first});
        // wait looks for a new signal, so the one already recorded from the first choice does not
        // end it early.
        QVERIFY(examined.wait(120000));
        QVERIFY(window_->mergedInputs().isEmpty());
        QVERIFY(window_->findChild<QLabel*>("merged")->isHidden());
    }

    void stopLeavesNoPdfAndNoTemporaryFile() {
        // The output gets a folder of its own, while the input is written beside it. Whatever is
        // found in the folder at the end was therefore left by the conversion.
        const std::filesystem::path folder = dir_->path() / "stopped";
        std::filesystem::create_directories(folder);
        const QString input = QString::fromStdString(dir_->Write("long.docx", LongDocument(400)));
        ChooseAndWait(input);
        const QString out = QString::fromStdString((folder / "long.pdf").string());
        // Set after the input is chosen, because choosing an input fills in the output name and
        // would replace this one.
        window_->findChild<QLineEdit*>("output")->setText(out);
        messages_.said.clear();
        QSignalSpy done(window_.get(), &MainWindow::ConversionFinished);
        QTest::mouseClick(window_->findChild<QPushButton*>("convert"), Qt::LeftButton);
        // Stop once the pages are being made (the dialog goes when the conversion ends).
        QPointer<ProgressDialog> progress = window_->progressDialog();
        QVERIFY(progress != nullptr);
        // The wait ends when pages are being converted or when the dialog has gone. The next check
        // tells the two apart and reports the first message, if there was one, as the reason.
        QTRY_VERIFY_WITH_TIMEOUT(
            !progress || progress->findChild<QLabel*>("progressText")->text().startsWith("Converting"), 120000);
        QVERIFY2(progress, qPrintable(messages_.said.empty() ? QString("the conversion ended before it could be stopped")
                                                             : QString::fromStdString(messages_.said.front())));
        QTest::mouseClick(progress->findChild<QPushButton*>("stop"), Qt::LeftButton);
        // The signal may already have come during the click, and wait would then look for a second
        // one that does not come, so the count is checked first.
        QVERIFY(done.count() > 0 || done.wait(120000));
        QCOMPARE(done.first().first().toBool(), false);
        QVERIFY(messages_.said.empty());  // a stop is no error
        QVERIFY(std::filesystem::is_empty(folder));
    }
};

int main(int argc, char** argv) {
    // Qt reads the platform when the QApplication is made, so this has to come before it. A value
    // already in the environment is kept: with QT_QPA_PLATFORM=xcb the tests run on an X server
    // instead.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    GuiTest test;
    // The result is the number of failed tests, so the exit code is zero when they all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "gui_test.moc"
