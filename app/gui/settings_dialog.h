// The settings of a conversion: document information, security, header, footer and
// watermark, fonts. Works on a copy; settings() gives it back after OK.
#pragma once

#include "conversion_job.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QRadioButton;
class QTabWidget;

namespace vantrel {

// How the engine lays the document out: the paper, comments and tracked changes.
struct LayoutSettings {
    PaperSetup paper;
    int comments = 0;  // as ConversionOptions::comments
    TrackedChanges changes = TrackedChanges::Marked;
};

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const PdfSettings& settings, QWidget* parent = nullptr, const LayoutSettings& layout = {});
    // The edited settings; meaningful after the dialog was accepted.
    PdfSettings settings() const;
    LayoutSettings layout() const;
    QTabWidget* tabs() const { return tabs_; }

private:
    QWidget* MakeDescriptions();
    QWidget* MakeSecurity();
    QWidget* MakeWatermark();
    QWidget* MakeFonts();
    QWidget* MakeLayout();
    void ApplyEnabling();

    PdfSettings settings_;
    QTabWidget* tabs_;
    QLineEdit *title_, *subject_, *author_, *keywords_;
    QCheckBox *encrypt_, *allowPrint_, *allowCopy_, *allowModify_;
    QRadioButton *level40_, *level128_, *levelAes256_;
    QLineEdit *userPassword_, *ownerPassword_;
    QCheckBox *headerOn_, *footerOn_, *watermarkOn_;
    QLineEdit *header_, *footer_, *watermark_;
    QComboBox *headerAlign_, *footerAlign_, *position_, *headerInsert_, *footerInsert_;
    QDoubleSpinBox* size_;
    QCheckBox* embedFonts_ = nullptr;
    QComboBox* archive_ = nullptr;  // none, PDF/A-1b, -2b, -3b: fonts embedded and no encryption with them
    QComboBox* accessibility_ = nullptr;  // none, tagged, PDF/UA-1
    LayoutSettings layout_;
    QComboBox *paper_ = nullptr, *orientation_ = nullptr, *comments_ = nullptr, *changes_ = nullptr;
};

}  // namespace vantrel
