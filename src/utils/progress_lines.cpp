#include "utils/progress_lines.h"

#include <iostream>

namespace progress_lines {

namespace {
thread_local Capture* current = nullptr;
// A runaway reader must not fill memory through its messages.
constexpr int kMaxKeptLines = 200;
}  // namespace

void say(const QString& text)
{
    std::cout << text.toStdString() << std::endl;
    if (current && current->lines_.size() < kMaxKeptLines) current->lines_ << text;
}

Capture::Capture() : outer_(current) { current = this; }

Capture::~Capture() { current = outer_; }

QStringList Capture::problems() const
{
    QStringList out;
    for (const QString& line : lines_) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QString::fromUtf8("❌")) && !trimmed.startsWith(QChar(0x26A0))) continue;
        if (!out.contains(trimmed)) out << trimmed;
    }
    return out;
}

}  // namespace progress_lines
