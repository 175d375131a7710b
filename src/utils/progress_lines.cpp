#include "utils/progress_lines.h"

#include <algorithm>
#include <iostream>

namespace progress_lines {

namespace {
thread_local Capture* current = nullptr;
// A runaway reader must not fill memory through its messages.
constexpr int kMaxKeptLines = 200;
// How many problems a message box shows, and how long each may be.
constexpr int kShownReasons = 4;
constexpr int kReasonWidth = 300;
}  // namespace

void Diagnostics::print() const
{
    for (const QString& line : lines) say(line);
}

QStringList Diagnostics::problems() const
{
    QStringList out;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QString::fromUtf8("❌")) && !trimmed.startsWith(QChar(0x26A0))) continue;
        if (!out.contains(trimmed)) out << trimmed;
    }
    return out;
}

QString Diagnostics::reasons() const
{
    const QStringList all = problems();
    QStringList shown;
    for (const QString& reason : all.mid(std::max(0, static_cast<int>(all.size()) - kShownReasons)))
        shown << reason.left(kReasonWidth);
    return shown.join(QLatin1Char('\n'));
}

void say(const QString& text)
{
    if (!current || current->echo_ == Echo::Print) std::cout << text.toStdString() << std::endl;
    if (current && current->kept_.lines.size() < kMaxKeptLines) current->kept_.add(text);
}

Capture::Capture(Echo echo) : echo_(echo), outer_(current) { current = this; }

Capture::~Capture() { current = outer_; }

}  // namespace progress_lines
