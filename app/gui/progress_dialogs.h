// The progress dialog of a conversion (its text, a bar of pages, Stop) and the busy dialog
// shown while a chosen document is examined.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vantrel {

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    // The job's progress text and how many of its pages are done.
    void SetProgress(const QString& text, int page, int pages);
    // The conversion ended: the Stop button becomes Close.
    void ShowFinished();
    bool stopPressed() const { return stopped_; }

signals:
    void StopRequested();

private:
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* stop_;
    bool stopped_ = false;
    bool finished_ = false;
};

class BusyDialog : public QDialog {
    Q_OBJECT
public:
    explicit BusyDialog(QWidget* parent = nullptr);
};

}  // namespace vantrel
