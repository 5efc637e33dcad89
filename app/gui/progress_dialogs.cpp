/*
 * Builds two small dialogs around the engine's work: one follows a conversion page by page, the
 * other only shows that something is running. Neither does any work itself; progress comes in
 * through SetProgress and ShowFinished, and a stop goes out through StopRequested. One button
 * serves as both Stop and Close, told apart by finished_, while stopped_ remembers that a stop was
 * asked for.
 */
#include "progress_dialogs.h"

#include "ui_texts.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel {

namespace {
QString Tr(const char* text) { return QCoreApplication::translate("Vantrel", text); }
}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("progress");
    setWindowTitle(Tr(texts::kProgressTitle));
    text_ = new QLabel(this);
    text_->setObjectName("progressText");
    text_->setMinimumWidth(360);
    text_->setWordWrap(true);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("progressBar");
    bar_->setRange(0, 0);  // busy until the first page
    stop_ = new QPushButton(Tr(texts::kStop), this);
    stop_->setObjectName("stop");
    stop_->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(stop_);
    layout->addLayout(row);
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (finished_) {
            accept();
            return;
        }
        // A second press changes nothing: the job stops before its next page.
        if (!stopped_) emit StopRequested();
        stopped_ = true;
        stop_->setEnabled(false);
    });
}

// With pages at 0 the bar keeps its range, so before the first count it stays busy; page 3 of 12
// fills a quarter of it.
void ProgressDialog::SetProgress(const QString& text, int page, int pages) {
    text_->setText(text);
    if (pages > 0) {
        bar_->setRange(0, pages);
        bar_->setValue(page);
    }
}

// After a stop the text and the disabled button stay as they are. Otherwise the bar is filled as 1
// of 1, even if no page count ever came.
void ProgressDialog::ShowFinished() {
    finished_ = true;
    if (stopped_) return;
    text_->setText(Tr(texts::kFinished));
    bar_->setRange(0, 1);
    bar_->setValue(1);
    stop_->setText(Tr(texts::kClose));
    stop_->setEnabled(true);
}

BusyDialog::BusyDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("busy");
    setWindowTitle(Tr(texts::kBusyTitle));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Tr(texts::kBusyText), this));
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);
    layout->addWidget(bar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace vantrel
