/*
 * Edits copies of the PDF and layout settings in a dialog of five tabs. The constructor stores the
 * copies, each Make method builds one page with its widgets filled from them, and ApplyEnabling
 * then greys out what the current choices rule out. From there on the widgets hold the edits:
 * settings() and layout() read them back on request, while settings_ and layout_ keep the values
 * the dialog was opened with. Handlers are connected only after a page's initial values are set,
 * since they call ApplyEnabling, which touches widgets of several pages.
 */
#include "settings_dialog.h"

#include "ui_texts.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vantrel {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("Vantrel", text); }

QString Trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

}  // namespace

SettingsDialog::SettingsDialog(const PdfSettings& settings, QWidget* parent, const LayoutSettings& layoutSettings)
    : QDialog(parent), settings_(settings), layout_(layoutSettings) {
    setWindowTitle(Tr(texts::kSettingsTitle));
    setObjectName("settings");
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    tabs_->addTab(MakeDescriptions(), Tr(texts::kTabDescriptions));
    tabs_->addTab(MakeSecurity(), Tr(texts::kTabSecurity));
    tabs_->addTab(MakeWatermark(), Tr(texts::kTabWatermark));
    tabs_->addTab(MakeFonts(), Tr(texts::kTabFonts));
    tabs_->addTab(MakeLayout(), Tr(texts::kTabLayout));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttons");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
    // Needs the pages built first: it reads encrypt_ and the three region boxes without a null
    // test.
    ApplyEnabling();
}

QWidget* SettingsDialog::MakeDescriptions() {
    // No parent is given here; addTab makes the page a child of the tab widget, which then deletes
    // it with the rest.
    auto* page = new QWidget;
    auto* group = new QGroupBox(Tr(texts::kPdfInformation), page);
    auto* form = new QFormLayout(group);
    auto add = [&](const char* label, const std::string& value, const char* name) {
        auto* edit = new QLineEdit(QString::fromStdString(value), group);
        edit->setObjectName(name);
        form->addRow(Tr(label), edit);
        return edit;
    };
    title_ = add(texts::kTitle, settings_.info.title, "title");
    subject_ = add(texts::kSubject, settings_.info.subject, "subject");
    author_ = add(texts::kAuthor, settings_.info.author, "author");
    keywords_ = add(texts::kKeywords, settings_.info.keywords, "keywords");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::MakeSecurity() {
    auto* page = new QWidget;
    const SecuritySettings& s = settings_.security;
    encrypt_ = new QCheckBox(Tr(texts::kEncrypt), page);
    encrypt_->setObjectName("encrypt");
    encrypt_->setChecked(s.encrypt);
    allowPrint_ = new QCheckBox(Tr(texts::kAllowPrint), page);
    allowPrint_->setObjectName("allowPrint");
    allowPrint_->setChecked(s.allowPrint);
    allowCopy_ = new QCheckBox(Tr(texts::kAllowCopy), page);
    allowCopy_->setObjectName("allowCopy");
    allowCopy_->setChecked(s.allowCopy);
    allowModify_ = new QCheckBox(Tr(texts::kAllowModify), page);
    allowModify_->setObjectName("allowModify");
    allowModify_->setChecked(s.allowModify);
    // Radio buttons with the same parent exclude each other, so one of the three is on. An
    // algorithm that is neither 40 bits nor AES 256 selects 128 bits, and settings() falls back
    // the same way.
    level40_ = new QRadioButton(Tr(texts::kLevel40), page);
    level40_->setObjectName("level40");
    level128_ = new QRadioButton(Tr(texts::kLevel128), page);
    level128_->setObjectName("level128");
    levelAes256_ = new QRadioButton(Tr(texts::kLevelAes256), page);
    levelAes256_->setObjectName("levelAes256");
    (s.algorithm == kEncrypt40Bits ? level40_ : s.algorithm == kEncryptAes256 ? levelAes256_ : level128_)->setChecked(true);
    userPassword_ = new QLineEdit(QString::fromStdString(s.userPassword), page);
    userPassword_->setObjectName("userPassword");
    // Only the display is masked; text() still gives the characters typed, which settings()
    // returns.
    userPassword_->setEchoMode(QLineEdit::Password);
    auto* passwordLabel = new QLabel(Tr(texts::kUserPassword), page);
    // The buddy gives the label's & letter something to focus: Alt+U goes to this field. A grid
    // does not link labels to fields by itself, as QFormLayout::addRow does.
    passwordLabel->setBuddy(userPassword_);
    ownerPassword_ = new QLineEdit(QString::fromStdString(s.ownerPassword), page);
    ownerPassword_->setObjectName("ownerPassword");
    ownerPassword_->setEchoMode(QLineEdit::Password);
    auto* ownerLabel = new QLabel(Tr(texts::kOwnerPassword), page);
    ownerLabel->setBuddy(ownerPassword_);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(encrypt_);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(20, 0, 0, 0);
    grid->addWidget(allowPrint_, 0, 0);
    grid->addWidget(allowCopy_, 1, 0);
    grid->addWidget(allowModify_, 2, 0);
    grid->addWidget(level40_, 3, 0);
    grid->addWidget(new QLabel(Tr(texts::kCompatible40), page), 3, 1);
    grid->addWidget(level128_, 4, 0);
    grid->addWidget(new QLabel(Tr(texts::kCompatible128), page), 4, 1);
    grid->addWidget(levelAes256_, 5, 0);
    grid->addWidget(new QLabel(Tr(texts::kCompatibleAes256), page), 5, 1);
    grid->addWidget(passwordLabel, 6, 0);
    grid->addWidget(userPassword_, 6, 1);
    grid->addWidget(ownerLabel, 7, 0);
    grid->addWidget(ownerPassword_, 7, 1);
    layout->addLayout(grid);
    layout->addStretch();
    // Connected after setChecked: at this point headerOn_ and the other widgets of later pages do
    // not exist yet, and ApplyEnabling would use them.
    connect(encrypt_, &QCheckBox::toggled, this, [this] { ApplyEnabling(); });
    return page;
}

QWidget* SettingsDialog::MakeWatermark() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    auto alignment = [&](int value, const char* name) {
        auto* box = new QComboBox(page);
        box->setObjectName(name);
        for (const char* t : {texts::kLeft, texts::kCenter, texts::kRight}) box->addItem(Tr(t));
        // The list position is the stored value: 0 left, 1 center, 2 right. Anything else, such as
        // 5, shows as left.
        box->setCurrentIndex(value >= 0 && value <= 2 ? value : 0);
        return box;
    };
    // Item 0 is only a caption. The items are not put through Tr, because the part after the ':'
    // goes into the header or footer text itself.
    auto insertList = [&](const char* name) {
        auto* box = new QComboBox(page);
        box->setObjectName(name);
        box->addItem(Tr(texts::kInsert));
        for (const char* item : texts::kInsertItems) box->addItem(QString::fromUtf8(item));
        return box;
    };
    // Texts are trimmed when the dialog opens; a region is on when its text is not empty.
    headerOn_ = new QCheckBox(Tr(texts::kPageHeader), page);
    headerOn_->setObjectName("headerOn");
    header_ = new QLineEdit(Trimmed(settings_.stamps.header), page);
    header_->setObjectName("header");
    headerAlign_ = alignment(settings_.stamps.headerAlign, "headerAlign");
    headerInsert_ = insertList("headerInsert");
    footerOn_ = new QCheckBox(Tr(texts::kPageFooter), page);
    footerOn_->setObjectName("footerOn");
    footer_ = new QLineEdit(Trimmed(settings_.stamps.footer), page);
    footer_->setObjectName("footer");
    footerAlign_ = alignment(settings_.stamps.footerAlign, "footerAlign");
    footerInsert_ = insertList("footerInsert");
    watermarkOn_ = new QCheckBox(Tr(texts::kTextWatermark), page);
    watermarkOn_->setObjectName("watermarkOn");
    watermark_ = new QLineEdit(Trimmed(settings_.stamps.watermark), page);
    watermark_->setObjectName("watermark");
    position_ = new QComboBox(page);
    position_->setObjectName("position");
    for (const char* p : texts::kPositions) position_->addItem(Tr(p));
    position_->setCurrentIndex(settings_.stamps.watermarkPosition >= 0 && settings_.stamps.watermarkPosition <= 8 ? settings_.stamps.watermarkPosition : 4);
    size_ = new QDoubleSpinBox(page);
    size_->setObjectName("size");
    // The range comes before the value, because the spin box clamps to whatever range it has, by
    // default up to 99.99. Values are bounded and rounded to one decimal: 0.2 becomes 0.5 and
    // 12.34 becomes 12.3, and settings() returns the changed number.
    size_->setRange(0.5, 500.0);
    size_->setDecimals(1);
    size_->setValue(settings_.stamps.watermarkSizeMm);
    headerOn_->setChecked(!header_->text().isEmpty());
    footerOn_->setChecked(!footer_->text().isEmpty());
    watermarkOn_->setChecked(!watermark_->text().isEmpty());

    grid->addWidget(headerOn_, 0, 0);
    grid->addWidget(header_, 0, 1);
    grid->addWidget(headerAlign_, 0, 2);
    grid->addWidget(headerInsert_, 1, 1);
    grid->addWidget(footerOn_, 2, 0);
    grid->addWidget(footer_, 2, 1);
    grid->addWidget(footerAlign_, 2, 2);
    grid->addWidget(footerInsert_, 3, 1);
    grid->addWidget(watermarkOn_, 4, 0);
    grid->addWidget(watermark_, 4, 1);
    grid->addWidget(position_, 4, 2);
    auto* sizeLabel = new QLabel(Tr(texts::kSize), page);
    sizeLabel->setBuddy(size_);
    grid->addWidget(sizeLabel, 5, 1, Qt::AlignRight);
    grid->addWidget(size_, 5, 2);
    grid->setRowStretch(6, 1);
    grid->setColumnStretch(1, 1);

    // Switching a region off empties its text.
    for (auto [box, edit] : {std::pair{headerOn_, header_}, std::pair{footerOn_, footer_}, std::pair{watermarkOn_, watermark_}}) {
        // A plain copy for the lambda, since C++17 does not let one capture a structured binding.
        QLineEdit* target = edit;
        connect(box, &QCheckBox::toggled, this, [this, target](bool on) {
            // The empty text is what marks the region as off; switched on again, it starts blank.
            if (!on) target->clear();
            ApplyEnabling();
        });
    }
    // The insert lists append what follows the item's first ':'.
    for (auto [list, edit] : {std::pair{headerInsert_, header_}, std::pair{footerInsert_, footer_}}) {
        QComboBox* source = list;
        QLineEdit* target = edit;
        // activated comes only from the user's choice, also when the same item is chosen twice, so
        // putting the list back to 0 does not call this again.
        connect(list, QOverload<int>::of(&QComboBox::activated), this, [source, target](int index) {
            if (index <= 0) return;
            const QString item = source->itemText(index);
            // For "Date:~year-month-date~" the ':' is at 4, so the text from 5 on is added:
            // "Printed " becomes "Printed ~year-month-date~". An item without a ':' would be added
            // whole, as indexOf gives -1.
            target->setText(target->text() + item.mid(item.indexOf(':') + 1));
            source->setCurrentIndex(0);
        });
    }
    return page;
}

QWidget* SettingsDialog::MakeFonts() {
    auto* page = new QWidget;
    embedFonts_ = new QCheckBox(Tr(texts::kEmbedFonts), page);
    embedFonts_->setObjectName("embedFonts");
    embedFonts_->setChecked(settings_.embedFonts);
    archive_ = new QComboBox(page);
    archive_->setObjectName("archive");
    for (const char* level : texts::kArchiveLevels) archive_->addItem(Tr(level));
    archive_->setCurrentIndex(settings_.archivePart >= 0 && settings_.archivePart <= 3 ? settings_.archivePart : 0);
    auto* archiveLabel = new QLabel(Tr(texts::kArchive), page);
    archiveLabel->setBuddy(archive_);
    accessibility_ = new QComboBox(page);
    accessibility_->setObjectName("accessibility");
    for (const char* level : texts::kAccessibilityLevels) accessibility_->addItem(Tr(level));
    // universalAccess wins over tagged. Position 2 comes back from settings() with both flags set,
    // so universalAccess never returns without tagged.
    accessibility_->setCurrentIndex(settings_.universalAccess ? 2 : settings_.tagged ? 1 : 0);
    auto* accessibilityLabel = new QLabel(Tr(texts::kAccessibility), page);
    accessibilityLabel->setBuddy(accessibility_);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(embedFonts_);
    layout->addWidget(archiveLabel);
    layout->addWidget(archive_);
    layout->addWidget(accessibilityLabel);
    layout->addWidget(accessibility_);
    layout->addStretch();
    // An archival file embeds every font and is never encrypted.
    connect(archive_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int level) {
        if (level > 0) {
            embedFonts_->setChecked(true);
            encrypt_->setChecked(false);
        }
        // Needed for level 0 too, where both boxes become usable again. Their ticks are not
        // restored: encryption turned off by choosing PDF/A-2b stays off after a return to none.
        ApplyEnabling();
    });
    return page;
}

namespace {

// The papers of the Paper list after its first item, in 1/100 mm (portrait).
constexpr int kPaperSides[5][2] = {{21000, 29700}, {21590, 27940}, {21590, 35560}, {29700, 42000}, {14800, 21000}};

}  // namespace

QWidget* SettingsDialog::MakeLayout() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    auto add = [&](const char* label, const char* name, std::initializer_list<const char*> items, int current) {
        auto* box = new QComboBox(page);
        box->setObjectName(name);
        for (const char* item : items) box->addItem(Tr(item));
        box->setCurrentIndex(current);
        form->addRow(Tr(label), box);
        return box;
    };
    // Finds the list position by exact size: 29700 x 42000 matches row 3 and so selects item 4,
    // A3. A size found in no row, such as a listed paper turned on its side, leaves item 0.
    int paper = 0;
    for (int i = 0; i < 5; ++i)
        if (layout_.paper.width == kPaperSides[i][0] && layout_.paper.height == kPaperSides[i][1]) paper = i + 1;
    const auto& p = texts::kPapers;
    const auto& o = texts::kOrientations;
    const auto& c = texts::kCommentModes;
    const auto& t = texts::kChangeModes;
    paper_ = add(texts::kPaper, "paper", {p[0], p[1], p[2], p[3], p[4], p[5]}, paper);
    // An orientation outside 0 to 2 is moved to the nearest end, as are the comments below: 7
    // selects item 2.
    orientation_ = add(texts::kOrientation, "orientation", {o[0], o[1], o[2]}, std::clamp(layout_.paper.orientation, 0, 2));
    comments_ = add(texts::kComments, "comments", {c[0], c[1], c[2]}, std::clamp(layout_.comments, 0, 2));
    // The enumerator's number is used as the position, so TrackedChanges and kChangeModes must
    // keep the same order from 0; layout() casts it back.
    changes_ = add(texts::kChanges, "changes", {t[0], t[1], t[2]}, int(layout_.changes));
    return page;
}

// Starts from a default LayoutSettings, not from layout_, so with item 0 the paper's width and
// height are the defaults of PaperSetup. Item 2 reads row 1, 21590 x 27940, the reverse of the
// shift in MakeLayout.
LayoutSettings SettingsDialog::layout() const {
    LayoutSettings l;
    const int paper = paper_->currentIndex();
    if (paper > 0 && paper <= 5) {
        l.paper.width = kPaperSides[paper - 1][0];
        l.paper.height = kPaperSides[paper - 1][1];
    }
    l.paper.orientation = orientation_->currentIndex();
    l.comments = comments_->currentIndex();
    l.changes = static_cast<TrackedChanges>(changes_->currentIndex());
    return l;
}

// Only switches widgets between usable and greyed out; no tick or text changes, so settings()
// still reads disabled fields, such as the passwords while encryption is off. The null tests cover
// the widgets of MakeFonts, which are null until it has run.
void SettingsDialog::ApplyEnabling() {
    const bool archival = archive_ != nullptr && archive_->currentIndex() > 0;
    encrypt_->setEnabled(!archival);
    if (embedFonts_ != nullptr) embedFonts_->setEnabled(!archival);
    const bool encrypt = encrypt_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{allowPrint_, allowCopy_, allowModify_, level40_, level128_, levelAes256_,
                                                          userPassword_, ownerPassword_})
        w->setEnabled(encrypt);
    for (QWidget* w : std::initializer_list<QWidget*>{header_, headerAlign_, headerInsert_}) w->setEnabled(headerOn_->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{footer_, footerAlign_, footerInsert_}) w->setEnabled(footerOn_->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{watermark_, position_, size_}) w->setEnabled(watermarkOn_->isChecked());
}

// Starts from the copy given to the constructor, so a field with no widget here passes through
// unchanged.
PdfSettings SettingsDialog::settings() const {
    PdfSettings s = settings_;
    s.info.title = title_->text().toStdString();
    s.info.subject = subject_->text().toStdString();
    s.info.author = author_->text().toStdString();
    s.info.keywords = keywords_->text().toStdString();
    s.security.encrypt = encrypt_->isChecked();
    s.security.allowPrint = allowPrint_->isChecked();
    s.security.allowCopy = allowCopy_->isChecked();
    s.security.allowModify = allowModify_->isChecked();
    s.security.algorithm = level40_->isChecked()       ? kEncrypt40Bits
                           : levelAes256_->isChecked() ? kEncryptAes256
                                                       : kEncrypt128Bits;
    s.security.userPassword = userPassword_->text().toStdString();
    s.security.ownerPassword = ownerPassword_->text().toStdString();
    // The region's box is not stored: a ticked box with an empty text comes back as off. Text is
    // returned untrimmed, and one of spaces alone is trimmed to nothing when the dialog next opens
    // with it.
    s.stamps.header = header_->text().toStdString();
    s.stamps.footer = footer_->text().toStdString();
    s.stamps.watermark = watermark_->text().toStdString();
    s.stamps.headerAlign = headerAlign_->currentIndex();
    s.stamps.footerAlign = footerAlign_->currentIndex();
    s.stamps.watermarkPosition = position_->currentIndex();
    s.stamps.watermarkSizeMm = size_->value();
    s.embedFonts = embedFonts_->isChecked();
    s.archivePart = archive_->currentIndex();
    s.tagged = accessibility_->currentIndex() >= 1;
    s.universalAccess = accessibility_->currentIndex() == 2;
    // Repeats the rule of the archive_ handler, which does not run for a level already set when
    // the dialog opens. With archivePart 2 and encrypt true passed in, encrypt_ stays ticked
    // though disabled, and encryption is turned off here.
    if (s.archivePart > 0) {
        s.embedFonts = true;
        s.security.encrypt = false;
    }
    return s;
}

}  // namespace vantrel
