#pragma once
#include <QDialog>

class QComboBox;
class VYRNCalculator;

// Tabbed settings dialog. This build holds the interface language.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(VYRNCalculator* window);
    QString selected_language() const;
    void accept() override;

signals:
    void api_config_changed();

private:
    VYRNCalculator* window_;
    QComboBox* language_combo_;
};
