/*
 * Builds a placeholder page: a title in the user's language, a fixed notice under it, and a
 * stretch that keeps both at the top.
 */
#include "utils/history.h"

#include "utils/translations.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace history {

QWidget* build_history_page()
{
    const translations::Table& table = translations::get_translations(translations::load_language());
    const QString source = QString::fromUtf8("📦 Order and Calculation History");
    QString title = table.value(source, "Order and Calculation History");
    // The emoji belongs to the lookup key but is not shown. It takes two UTF-16 units, so with the
    // space mid() drops 3.
    if (title.startsWith(QString::fromUtf8("📦 "))) title = title.mid(QString::fromUtf8("📦 ").size());

    // Created without a parent, so the caller must take ownership; the labels go with the page.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(20);
    auto* title_label = new QLabel(title, page);
    title_label->setObjectName("history_title_label");
    title_label->setStyleSheet("QLabel { font-size: 22px; font-weight: 700; color: #1e4b92; }");
    layout->addWidget(title_label);
    auto* note = new QLabel("The order history is not available in this build.", page);
    note->setStyleSheet("QLabel { font-size: 14px; color: #6c757d; }");
    layout->addWidget(note);
    layout->addStretch(1);
    return page;
}

}  // namespace history
