/*
 * Helpers that let tests run without a person and feed file readers difficult input. Two classes
 * install a handler in the dialog seam while they live, answer from a queue and record each
 * request. Two generators turn one original file into many damaged or oddly encoded copies, the
 * same ones for the same seed. The rest prepares files and folders, or reads back permissions, log
 * text, style sheets and window pictures for a test to judge.
 */
#include "test_support.h"

#include "utils/logger_config.h"

#include <QApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>
#include <QWidget>
#include <spdlog/spdlog.h>

#include <random>

namespace test_support {

// The handler holds a pointer to this object, so the object must stay where it is until the
// destructor takes the handler out.
MessageRecorder::MessageRecorder()
{
    previous_ = dialog_seam::set_message_handler([this](const dialog_seam::MessageRequest& r) {
        messages_.push_back(r);
        if (!answers_.empty()) {
            const auto b = answers_.front();
            answers_.pop_front();
            return b;
        }
        // With no answer queued, the box's default button wins, then Ok if the box offers it, and
        // otherwise Yes. A Yes/No box without a default is thus answered Yes.
        if (r.default_button != QMessageBox::NoButton) return r.default_button;
        return (r.buttons & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes;
    });
}

// Puts back whichever handler was there before, so nested recorders must end in the reverse order
// of their creation, as local variables do.
MessageRecorder::~MessageRecorder() { dialog_seam::set_message_handler(previous_); }

FileDialogAnswerer::FileDialogAnswerer()
{
    previous_ = dialog_seam::set_file_dialog_handler([this](const dialog_seam::FileDialogRequest& r) {
        requests_.push_back(r);
        if (answers_.empty()) return QStringList();
        // Copied before pop_front, which destroys the element that front refers to.
        const QStringList a = answers_.front();
        answers_.pop_front();
        return a;
    });
}

FileDialogAnswerer::~FileDialogAnswerer() { dialog_seam::set_file_dialog_handler(previous_); }

// Returns three groups of per_kind copies each: cuts, flipped bits, then cuts with padding. The
// C++ standard fixes the numbers mt19937 yields, so a failing copy can be made again from its seed
// and position.
std::vector<QByteArray> damaged_variants(const QByteArray& original, unsigned seed, int per_kind, const Padding& padding)
{
    std::mt19937 rng(seed);
    std::vector<QByteArray> out;
    const int size = original.size();
    // For 1000 bytes and 100 copies the lengths are 0, 10, 20 up to 990, so the first is empty and
    // the full file is not among them. The product is taken in 64 bits because size times i may
    // exceed an int.
    for (int i = 0; i < per_kind; ++i)
        out.push_back(original.left(static_cast<int>(static_cast<qint64>(size) * i / per_kind)));
    for (int i = 0; i < per_kind; ++i) {
        QByteArray b = original;
        const int flips = 1 + static_cast<int>(rng() % 8);
        // The size check keeps an empty original from causing a remainder by zero. The same bit
        // may be drawn twice, so a copy can end up unchanged.
        for (int f = 0; f < flips && size > 0; ++f) {
            const int at = static_cast<int>(rng() % static_cast<unsigned>(size));
            b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8)));
        }
        out.push_back(b);
    }
    for (int i = 0; i < per_kind; ++i) {
        // Adding 1 allows any cut from nothing to the whole file, and keeps the divisor above zero
        // for an empty original.
        QByteArray b = original.left(static_cast<int>(rng() % static_cast<unsigned>(size + 1)));
        const int extra = static_cast<int>(rng() % 4096);
        for (int k = 0; k < extra; ++k) {
            // Of 16 draws, on average 10 give a digit, 2 a blank, 1 a line end, 1 the markup
            // character and 2 a raw byte. Without markup its share goes to raw bytes.
            const unsigned r = rng() % 16;
            if (r < 10)
                b += static_cast<char>('0' + rng() % 10);
            else if (r < 12)
                b += padding.blank;
            else if (r < 13)
                b += '\n';
            else if (r < 14 && padding.markup)
                b += *padding.markup;
            else
                b += static_cast<char>(rng() % 256);
        }
        out.push_back(b);
    }
    return out;
}

std::vector<std::pair<QString, QByteArray>> hostile_text_variants(const QByteArray& original, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::pair<QString, QByteArray>> out;

    static const char* const kNonFinite[] = {"nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "-1e999", "1e-999"};
    static const QRegularExpression number(QStringLiteral("-?[0-9]+(\\.[0-9]+)?"));
    // Latin-1 maps each byte to one character and back, so bytes outside the replaced numbers
    // survive even if the file is in another encoding.
    const QString latin = QString::fromLatin1(original);
    for (int every : {1, 3, 17}) {
        QString text;
        int last = 0, seen = 0;
        for (auto it = number.globalMatch(latin); it.hasNext();) {
            const auto m = it.next();
            text += latin.mid(last, m.capturedStart() - last);
            // Counts the numbers from 1: with every at 3, the third, sixth and ninth are replaced.
            // The 9 must match the length of kNonFinite.
            text += ++seen % every == 0 ? QString::fromLatin1(kNonFinite[rng() % 9]) : m.captured();
            last = m.capturedEnd();
        }
        text += latin.mid(last);
        out.emplace_back(QStringLiteral("non-finite numbers, one in %1").arg(every), text.toLatin1());
    }

    const QString utf8 = QString::fromUtf8(original);
    auto utf16 = [&utf8](bool little, bool bom) {
        QByteArray b;
        if (bom) b += little ? QByteArray("\xff\xfe", 2) : QByteArray("\xfe\xff", 2);
        // Goes by UTF-16 units, so a character outside the basic plane is written as its two
        // surrogates.
        for (const QChar c : utf8) {
            const char lo = static_cast<char>(c.unicode() & 0xff), hi = static_cast<char>(c.unicode() >> 8);
            b += little ? lo : hi;
            b += little ? hi : lo;
        }
        return b;
    };
    out.emplace_back(QStringLiteral("UTF-16LE with BOM"), utf16(true, true));
    out.emplace_back(QStringLiteral("UTF-16BE with BOM"), utf16(false, true));
    out.emplace_back(QStringLiteral("UTF-16LE without BOM"), utf16(true, false));

    QByteArray unix_text = original;
    // Brought to plain \n first, so that each line end is replaced once in the variants below and
    // no \r\n counts as two.
    unix_text.replace("\r\n", "\n");
    QByteArray mixed, cr_only = unix_text;
    cr_only.replace('\n', '\r');
    static const char* const kEnds[] = {"\n", "\r\n", "\r", "\n\r"};
    for (const char c : unix_text) {
        if (c == '\n')
            mixed += kEnds[rng() % 4];
        else
            mixed += c;
    }
    out.emplace_back(QStringLiteral("mixed line ends"), mixed);
    out.emplace_back(QStringLiteral("CR line ends"), cr_only);
    QByteArray joined = unix_text;
    joined.replace('\n', ' ');
    out.emplace_back(QStringLiteral("one line"), joined);

    const QList<QByteArray> lines = unix_text.split('\n');
    int longest = 0;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].size() > lines[longest].size()) longest = i;
    // Left out when no line has any text, as there is then nothing to repeat.
    if (!lines.isEmpty() && !lines[longest].isEmpty()) {
        QByteArray grown;
        for (int i = 0; i < lines.size(); ++i) {
            if (i) grown += '\n';
            if (i != longest) {
                grown += lines[i];
                continue;
            }
            // The line is repeated, with a space between copies, until it reaches 1048576 bytes.
            // Its content stays plausible to a parser, and the other lines are kept as they were.
            QByteArray line = lines[i];
            while (line.size() < (1 << 20)) line += ' ' + lines[i];
            grown += line;
        }
        out.emplace_back(QStringLiteral("a line past 1 MB"), grown);
    }
    return out;
}

// The path is relative, so the process must already be in the test's working folder. A failed
// ASSERT leaves only this function, not the calling test.
void write_language(const char* code)
{
    QFile f("user_lang.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(code);
}

// Deletes what an earlier use left under that name. An empty name would clear the working folder
// itself.
QString fresh_dir(const QString& name)
{
    const QString dir = test_workdir() + "/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Follows symbolic links, as stat does. The result -1 cannot be confused with a file whose
// permission bits are all 0.
int mode_of(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

QString log_text()
{
    // Loggers may still hold recent lines in memory, and the file read below would lack them.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    QFile f(logger_config::current_log_file());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList unresolved_colour_names(QWidget* root)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren leaves out the widget it is called on, so the root is added by hand.
    widgets.prepend(root);
    static const QRegularExpression unresolved(QStringLiteral("@[a-z_]"));
    QStringList out;
    for (QWidget* widget : widgets)
        if (widget->styleSheet().contains(unresolved)) out << widget->objectName() + ": " + widget->styleSheet();
    return out;
}

void grab_screen(QWidget* window, const QString& name)
{
    // Read once per process, so changing the variable after the first call has no effect.
    static const QString folder = qEnvironmentVariable("VYRN_GRAB_DIR");
    if (folder.isEmpty() || !window) return;
    QString base = name.toLower();
    // Each run of other characters becomes one underscore: "Main Window (2)" gives
    // "main_window_2_".
    base.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]+")), QStringLiteral("_"));
    QString path = QDir(folder).filePath(base);
    // The first picture has no number and the next ones get _2, _3 and so on. Only the .png is
    // looked for, and the .css takes the same base name.
    for (int n = 2; QFile::exists(path + ".png"); ++n) path = QDir(folder).filePath(base + QString("_%1").arg(n));
    // Lets pending layout and style changes take effect before the picture is taken.
    QApplication::processEvents();
    window->grab().save(path + ".png");
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    QString sheets;
    for (QWidget* widget : widgets) {
        if (widget->styleSheet().isEmpty()) continue;
        sheets += QString::fromLatin1(widget->metaObject()->className()) + ' ' + widget->objectName() + '\n' +
                  widget->styleSheet() + "\n\n";
    }
    QFile css(path + ".css");
    if (css.open(QIODevice::WriteOnly)) css.write(sheets.toUtf8());
}

}  // namespace test_support
