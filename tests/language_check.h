#pragma once
// One language per screen: the texts a window shows, and the words among
// them that belong to another interface language.
//
// English screens must hold no CJK and no French; Chinese screens no French
// and no English. Names, units, file types and values are allowed in both
// (see the allow-list in language_check.cpp).

#include "ui/dialog_seam.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

class QWidget;

namespace language_check {

struct ShownText {
    QString where;  // window, then widget class and object name
    QString text;
};

// Every text the window shows: its title, labels, buttons, group titles,
// placeholders, tool tips, list/table/tree items and headers, combo items,
// tab titles, read-only text boxes. Only widgets visible in the window count;
// each tab of a tab widget is visited in turn.
std::vector<ShownText> shown_texts(QWidget* window, const QString& name);

// The texts of a message box request (title, text, own button texts).
std::vector<ShownText> request_texts(const dialog_seam::MessageRequest& request, const QString& name);

// The words of `text` that are foreign to `lang` ("en" or "zh"): CJK or
// French in English; French or English in Chinese. `names` (lower case)
// are allowed besides the built-in names, units and codes.
QStringList foreign_words(const QString& text, const QString& lang, const QSet<QString>& names = {});

// Collects what is foreign over several windows, and says it all at once.
// With VYRN_DUMP_TEXTS set, every text checked is printed (to see what a
// walk reached); every window checked goes through test_support::grab_screen
// as "<lang>_<name>".
class Findings {
public:
    explicit Findings(QString lang, QSet<QString> names = {}) : lang_(std::move(lang)), names_(std::move(names)) {}
    void check(const std::vector<ShownText>& texts);
    void check(QWidget* window, const QString& name);
    void check(const dialog_seam::MessageRequest& request, const QString& name)
    {
        check(request_texts(request, name));
    }
    // Each finding on a line: where, the text, the foreign words.
    QString report() const { return lines_.join('\n'); }
    bool empty() const { return lines_.isEmpty(); }
    // The texts checked so far (to make sure a walk saw what it meant to).
    const QStringList& seen() const { return seen_; }

private:
    QString lang_;
    QSet<QString> names_;
    QStringList lines_;
    QStringList seen_;
};

}  // namespace language_check
