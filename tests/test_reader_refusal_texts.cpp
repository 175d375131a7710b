// The refusal reasons' texts: every code speaks all three languages with the
// same values, and a reason is made text without its values being read as
// placeholders.

#include "topographes/reader_refusal.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <new>
#include <set>

using reader_refusal::Code;
using reader_refusal::Reason;

namespace {

std::set<QString> placeholders(const char* text)
{
    std::set<QString> found;
    auto it = QRegularExpression(QStringLiteral("%[1-9]")).globalMatch(QString::fromUtf8(text));
    while (it.hasNext()) found.insert(it.next().captured());
    return found;
}

}  // namespace

TEST(RefusalTexts, EveryCodeHasItsThreeTextsWithTheSameValues)
{
    for (int i = 0; i < static_cast<int>(Code::Count); ++i) {
        SCOPED_TRACE(i);
        const reader_refusal::Texts t = reader_refusal::texts(static_cast<Code>(i));
        ASSERT_TRUE(*t.fr && *t.en && *t.zh) << "a code without its texts, or a row out of place";
        EXPECT_NE(QString::fromUtf8(t.en), QString::fromUtf8(t.fr)) << t.fr;
        EXPECT_NE(QString::fromUtf8(t.zh), QString::fromUtf8(t.fr)) << t.fr;
        EXPECT_EQ(placeholders(t.en), placeholders(t.fr)) << t.fr;
        EXPECT_EQ(placeholders(t.zh), placeholders(t.fr)) << t.fr;
    }
}

TEST(RefusalTexts, ValuesCausesAndExceptionsMakeTheText)
{
    // A value that looks like a placeholder is left as it is.
    const Reason tall = reader_refusal::reason(Code::FileTooLarge, "/exams/50%2 off.csv", 40, 32);
    EXPECT_EQ(tall.text(), "Fichier trop volumineux (40 octets, au plus 32) : /exams/50%2 off.csv");
    EXPECT_EQ(tall.text("en"), "File too large (40 bytes, at most 32): /exams/50%2 off.csv");
    EXPECT_EQ(tall.text("de"), tall.text());  // any other language: the source text

    // A wrapping reason says its own text, then its cause's.
    const Reason load = reader_refusal::wrapping(reader_refusal::reason(Code::LineTooLong, 2, 65536),
                                                 Code::PentacamUnloadable, "EXAM.CUR");
    EXPECT_EQ(load.text(), "Impossible de charger les fichiers Pentacam (EXAM.CUR) : Ligne 2 trop longue (plus de 65536 octets)");
    EXPECT_EQ(load.text("zh"), QString::fromUtf8("无法加载 Pentacam 文件（EXAM.CUR）：第 2 行过长（超过 65536 字节）"));
    EXPECT_EQ(load.root().code, Code::LineTooLong);

    // The exception carries the French text; any exception stands for a reason.
    const reader_refusal::Refused refused(load);
    EXPECT_EQ(QString::fromUtf8(refused.what()), load.text());
    EXPECT_EQ(reader_refusal::reason_of(refused).text(), load.text());
    EXPECT_EQ(reader_refusal::reason_of(std::bad_alloc()).code, Code::OutOfMemory);
    const Reason other = reader_refusal::reason_of(std::runtime_error("disque plein"));
    EXPECT_EQ(other.code, Code::Unexpected);
    EXPECT_EQ(other.text("en"), "Unexpected error: disque plein");
}
