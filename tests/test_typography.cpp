// English and Chinese put no space before ":" or "?" the way French
// typography does; only the French source texts keep that space. Every text
// table of the program is walked in both languages.

#include "network/network_texts.h"
#include "services/chat/chat_texts.h"
#include "topographes/differential_topography_core.h"
#include "topographes/reader_refusal.h"
#include "utils/setup_wizard_i18n.h"
#include "utils/translations.h"
#include "utils/update_texts.h"

#include "test_support.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct TableTexts {
    QString table;
    std::vector<QString> texts;
};

// The tables' texts in one language ("en" or "zh").
std::vector<TableTexts> texts_in(const QString& language)
{
    std::vector<TableTexts> out;
    const translations::Table& main_table = translations::get_translations(language);
    out.push_back({"interface", {main_table.cbegin(), main_table.cend()}});

    TableTexts wizard{"setup wizard", {}};
    for (const auto& row : setup_wizard_i18n::TRANSLATIONS().value(language)) wizard.texts.push_back(row.second);
    out.push_back(wizard);

    TableTexts refusals{"reader refusals", {}};
    for (int i = 0; i < static_cast<int>(reader_refusal::Code::Count); ++i) {
        const reader_refusal::Texts t = reader_refusal::texts(static_cast<reader_refusal::Code>(i));
        refusals.texts.push_back(QString::fromUtf8(language == "zh" ? t.zh : t.en));
    }
    out.push_back(refusals);

    TableTexts lan{"LAN dialog and status strip", {}};
    for (const QString& key : network_text_keys()) lan.texts.push_back(get_network_text(key, language));
    out.push_back(lan);

    TableTexts roles{"LAN role boxes", {}};
    for (const QString& key : network_reconfigure::reconfig_text_keys())
        roles.texts.push_back(network_reconfigure::get_reconfig_text(key, language));
    out.push_back(roles);

    TableTexts update{"update offer", {}};
    for (const QString& key : update_texts::keys())
        update.texts.push_back(update_texts::text_for(key, update_texts::is_chinese(language)));
    out.push_back(update);

    TableTexts chat{"chat notices", {}};
    for (const QString& key : chat_texts::chat_text_keys())
        chat.texts.push_back(chat_texts::get_chat_text(key, language));
    out.push_back(chat);

    // This table follows the saved language.
    test_support::write_language(language.toUtf8().constData());
    TableTexts differential{"differential topography", {}};
    for (const QString& key : differential_topography_core::translated_text_keys())
        differential.texts.push_back(differential_topography_core::get_translated_text(key));
    out.push_back(differential);
    return out;
}

}  // namespace

TEST(Typography, NoSpaceBeforeColonOrQuestionMarkOutsideFrench)
{
    // Any blank (also the no-break ones French uses) before a colon or a
    // question mark, half- or full-width.
    const QRegularExpression french_spacing(QString::fromUtf8("[ \u00a0\u202f][:?：？]"));
    for (const char* language : {"en", "zh"}) {
        for (const TableTexts& table : texts_in(language)) {
            SCOPED_TRACE(table.table.toStdString() + " / " + language);
            EXPECT_FALSE(table.texts.empty());  // the table was found
            for (const QString& text : table.texts)
                EXPECT_FALSE(text.contains(french_spacing)) << text.toStdString();
        }
    }
    // What joins a label to its value in code.
    EXPECT_EQ(translations::label_separator("en"), ": ");
    EXPECT_EQ(translations::label_separator("zh"), QString::fromUtf8("："));
    EXPECT_EQ(translations::label_separator("fr"), " : ");
}
