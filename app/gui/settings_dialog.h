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

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const PdfSettings& settings, QWidget* parent = nullptr);
    // The edited settings; meaningful after the dialog was accepted.
    PdfSettings settings() const;
    QTabWidget* tabs() const { return tabs_; }

private:
    QWidget* MakeDescriptions();
    QWidget* MakeSecurity();
    QWidget* MakeWatermark();
    QWidget* MakeFonts();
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
};

}  // namespace vantrel
