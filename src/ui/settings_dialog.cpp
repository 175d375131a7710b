#include "ui/settings_dialog.h"

#include "core/calculator.h"
#include "core/translation_manager.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QTabWidget>
#include <QVBoxLayout>

using core::translate_text;
using translations::load_language;

SettingsDialog::SettingsDialog(VYRNCalculator* window) : QDialog(window), window_(window)
{
    setWindowTitle(translate_text("Settings"));
    resize(750, 620);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    auto* language_tab = new QWidget(tabs);
    auto* form = new QFormLayout(language_tab);
    language_combo_ = new QComboBox(language_tab);
    language_combo_->addItem(QString::fromUtf8("中文"), "zh");
    language_combo_->addItem("English", "en");
    language_combo_->addItem(QString::fromUtf8("Français"), "fr");
    const int current = language_combo_->findData(load_language());
    language_combo_->setCurrentIndex(current >= 0 ? current : 0);
    form->addRow(translate_text("Language"), language_combo_);
    tabs->addTab(language_tab, translate_text("Language"));
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString SettingsDialog::selected_language() const { return language_combo_->currentData().toString(); }

void SettingsDialog::accept()
{
    QDialog::accept();
    const QString code = selected_language();
    if (window_ && code != window_->current_language) window_->switch_language(code);
}
