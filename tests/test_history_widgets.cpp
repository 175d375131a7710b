// The spare history widgets: structure, texts and key styles.

#include "ui/history/history.h"
#include "utils/translations.h"

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The parenthesis makes this a function call; a quote straight after u8 would be the language's
// own UTF-8 literal prefix.
QString u8(const char* text) { return QString::fromUtf8(text); }

// findChildren walks the whole subtree, so labels inside nested widgets count too. The exact list
// comparisons below therefore check the order in which the labels are found as well as their
// texts.
QStringList label_texts(QWidget* w)
{
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
}

void expect_shadow(QWidget* w, qreal blur, int alpha)
{
    // The cast gives null both for a missing effect and for one of another type. ASSERT_NE then
    // leaves only this helper, before the dereferences; the calling test carries on.
    auto* s = qobject_cast<QGraphicsDropShadowEffect*>(w->graphicsEffect());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blurRadius(), blur);
    EXPECT_EQ(s->offset(), QPointF(0, 2));
    EXPECT_EQ(s->color(), QColor(0, 0, 0, alpha));
}

TEST(HistoryWidgets, StaticWidgetsShowTheirTextsAndStyles)
{
    // The frame comes back without a parent, so the test must own it; its child labels are deleted
    // along with it.
    std::unique_ptr<QFrame> header(history::create_statistics_header());
    EXPECT_EQ(label_texts(header.get()), (QStringList{u8("📈"), "Statistics Overview"}));
    EXPECT_TRUE(header->styleSheet().contains("border-radius: 12px"));
    expect_shadow(header.get(), 16, 18);

    // The value may be a number or a text: 12 is shown as "12", while the card further down passes
    // "x".
    std::unique_ptr<QFrame> card(history::create_stat_card("Orders", 12, "#ff0000"));
    EXPECT_EQ(label_texts(card.get()), (QStringList{"Orders", "12"}));
    // The border colour is the given accent with two more digits appended, "#ff0000" becoming
    // "#ff000022"; the default card shows the same pattern.
    EXPECT_TRUE(card->styleSheet().contains("border: 2px solid #ff000022"));
    EXPECT_TRUE(card->findChildren<QLabel*>()[0]->styleSheet().contains("color: #ff0000"));
    expect_shadow(card.get(), 12, 12);
    std::unique_ptr<QFrame> default_card(history::create_stat_card("A", "x"));
    EXPECT_TRUE(default_card->styleSheet().contains("#1E4B9222"));

    std::unique_ptr<QFrame> empty(history::create_empty_state());
    EXPECT_EQ(label_texts(empty.get()), (QStringList{u8("📭"), "No data available"}));
    // The message is the first argument and the icon the second, yet the icon label is found
    // first.
    std::unique_ptr<QFrame> custom(history::create_empty_state("Nothing", "X"));
    EXPECT_EQ(label_texts(custom.get()), (QStringList{"X", "Nothing"}));
}

TEST(HistoryWidgets, SearchBarReturnsItsLineEdit)
{
    auto [frame, edit] = history::create_modern_search_bar();
    // Only the frame gets an owner. The line edit is its child and dies with it, so a second owner
    // would delete it twice.
    std::unique_ptr<QFrame> owner(frame);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->parentWidget(), frame);
    EXPECT_EQ(edit->placeholderText(), "Search...");
    // Equal minimum and maximum widths pin the field at 340 pixels unless the caller passes
    // another width, as the second bar does with 200.
    EXPECT_EQ(edit->minimumWidth(), 340);
    EXPECT_EQ(edit->maximumWidth(), 340);
    EXPECT_EQ(label_texts(frame), QStringList{u8("🔍")});
    QTest::keyClicks(edit, "Ann");
    EXPECT_EQ(edit->text(), "Ann");

    auto [frame2, edit2] = history::create_modern_search_bar("Find", 200);
    std::unique_ptr<QFrame> owner2(frame2);
    EXPECT_EQ(edit2->placeholderText(), "Find");
    EXPECT_EQ(edit2->width(), 200);
}

TEST(HistoryWidgets, ToggleSwitchStartsInTheGivenState)
{
    // Running both start states tests the click in both directions, off to on and on to off.
    for (bool checked : {false, true}) {
        auto [frame, box] = history::create_toggle_switch("Sent only", checked);
        std::unique_ptr<QFrame> owner(frame);
        EXPECT_EQ(box->text(), "Sent only");
        EXPECT_EQ(box->isChecked(), checked);
        EXPECT_TRUE(box->styleSheet().contains("width: 38px; height: 22px; border-radius: 11px"));
        // A check box reacts only to clicks inside its clickable area, which need not reach the
        // middle of the widget, so the click goes 5 pixels from the left edge, at half height.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        EXPECT_EQ(box->isChecked(), !checked);
    }
    auto [frame, box] = history::create_toggle_switch("x");
    std::unique_ptr<QFrame> owner(frame);
    EXPECT_FALSE(box->isChecked());
}

TEST(HistoryWidgets, LoadingArcTurnsUntilDestroyed)
{
    // Held by pointer so that the test can destroy the widget midway and then look at what became
    // of its timer.
    auto anim = std::make_unique<history::LoadingAnimation>();
    EXPECT_EQ(anim->angle(), 0);
    EXPECT_EQ(anim->radius(), 18);
    EXPECT_EQ(anim->minimumSize(), QSize(48, 48));
    EXPECT_EQ(anim->timer()->interval(), 16);
    EXPECT_TRUE(anim->timer()->isActive());
    anim->resize(100, 60);
    // The arc is a square of twice the radius, 36, centred in the widget: (100 - 36) / 2 = 32 and
    // (60 - 36) / 2 = 12.
    EXPECT_EQ(anim->arc_rect(), QRect(32, 12, 36, 36));

    // Each step adds 6 degrees, so 59 steps give 354. The count is exact although the timer is
    // active, because no event loop runs here to deliver its ticks.
    for (int i = 0; i < 59; ++i) anim->advance();
    EXPECT_EQ(anim->angle(), 354);
    anim->advance();
    EXPECT_EQ(anim->angle(), 0);  // wraps at 360

    anim->show();
    // This macro processes events while it waits, so here the timer itself has to move the angle.
    QTRY_VERIFY_WITH_TIMEOUT(anim->angle() > 0, 2000);
    anim->grab();  // paints without fault

    // QPointer turns null when its object is deleted, which shows that the timer goes with the
    // widget and cannot tick afterwards.
    QPointer<QTimer> timer = anim->timer();
    anim.reset();
    EXPECT_TRUE(timer.isNull());

    history::LoadingAnimation small(20, "#ff0000");
    // Size 20 gives radius 4 and the default 48 gives 18: half the size less 6 in both cases.
    EXPECT_EQ(small.radius(), 4);
    EXPECT_EQ(small.color(), "#ff0000");
}

void set_language(const QString& code)
{
    // The file is closed, and so flushed, when f goes out of scope; the new code is on disk before
    // the caller builds its card.
    QFile f(translations::LANGUAGE_FILE);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(code.toUtf8());
}

TEST(HistoryWidgets, CompactCardByStatusAndLanguage)
{
    struct Case {
        const char* lang;
        QVariantMap data;
        QString name, date, status, data_text, pdf, del, send;  // send empty: no button
    };
    const QVariantMap full{{"name", "Ann"}, {"date", "2024-01-02"}, {"statut", "saved"}, {"data", "OD: 1\nOS: 2"}};
    // Each copy changes only the status, and full keeps its own value.
    QVariantMap sent = full;
    sent["statut"] = "sent";
    QVariantMap pending = full;
    pending["statut"] = "pending";
    // The send button is expected only where the status is explicitly "saved". A pending or
    // missing status also reads "Saved" but gets no button. A missing name becomes "Unknown", and
    // a missing date leaves just the icon. French expects the English texts.
    const std::vector<Case> cases = {
        {"en", full, u8("👤 Ann"), u8("📅 2024-01-02"), u8("✅ Saved"), "OD: 1\nOS: 2", u8("📄 PDF"), u8("🗑 Delete"),
         u8("📤 Send Order")},
        {"en", sent, u8("👤 Ann"), u8("📅 2024-01-02"), u8("📤 Sent"), "OD: 1\nOS: 2", u8("📄 PDF"), u8("🗑 Delete"), ""},
        {"en", pending, u8("👤 Ann"), u8("📅 2024-01-02"), u8("✅ Saved"), "OD: 1\nOS: 2", u8("📄 PDF"),
         u8("🗑 Delete"), ""},
        {"en", {}, u8("👤 Unknown"), u8("📅 "), u8("✅ Saved"), "", u8("📄 PDF"), u8("🗑 Delete"), ""},
        {"zh", full, u8("👤 Ann"), u8("📅 2024-01-02"), u8("✅ Saved"), "OD: 1\nOS: 2", u8("📄 PDF"), u8("🗑 删除"),
         u8("📤 发送订单")},
        {"zh", sent, u8("👤 Ann"), u8("📅 2024-01-02"), u8("📤 Sent"), "OD: 1\nOS: 2", u8("📄 PDF"), u8("🗑 删除"), ""},
        {"fr", full, u8("👤 Ann"), u8("📅 2024-01-02"), u8("✅ Saved"), "OD: 1\nOS: 2", u8("📄 PDF"), u8("🗑 Delete"),
         u8("📤 Send Order")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.data.value("statut").toString().toStdString());
        // The language has to be written before the card is constructed, since the texts are
        // checked straight after construction.
        set_language(c.lang);
        history::ModernHistoryCard card(c.data);
        EXPECT_EQ(card.objectName(), "modern_history_card");
        // Of the languages tried, only "fr" has an empty table, so its English texts must come
        // from a fallback.
        EXPECT_EQ(card.table().isEmpty(), QString(c.lang) == "fr");
        EXPECT_EQ(card.name_label()->text(), c.name);
        EXPECT_EQ(card.date_label()->text(), c.date);
        EXPECT_EQ(card.status_label()->text(), c.status);
        EXPECT_EQ(card.data_label()->text(), c.data_text);
        EXPECT_EQ(card.pdf_button()->text(), c.pdf);
        EXPECT_EQ(card.delete_button()->text(), c.del);
        EXPECT_EQ(qobject_cast<history::StyledButton*>(card.pdf_button())->color_scheme(), "info");
        EXPECT_EQ(qobject_cast<history::StyledButton*>(card.delete_button())->color_scheme(), "danger");
        if (c.send.isEmpty()) {
            EXPECT_EQ(card.send_button(), nullptr);
        } else {
            // ASSERT rather than EXPECT, because the next lines dereference the button.
            ASSERT_NE(card.send_button(), nullptr);
            EXPECT_EQ(card.send_button()->text(), c.send);
            EXPECT_EQ(qobject_cast<history::StyledButton*>(card.send_button())->color_scheme(), "success");
        }
        EXPECT_TRUE(label_texts(&card).contains(u8("●")));
        expect_shadow(&card, 10, 14);
    }
}

}  // namespace
