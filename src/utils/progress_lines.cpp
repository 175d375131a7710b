#include "utils/progress_lines.h"

#include <iostream>

namespace progress_lines {

namespace {
thread_local Capture* current = nullptr;
// A runaway reader must not fill memory through its messages.
constexpr int kMaxKeptLines = 200;
}  // namespace

void Diagnostics::print() const
{
    for (const QString& line : lines) say(line);
}

void say(const QString& text)
{
    if (!current || current->echo_ == Echo::Print) std::cout << text.toStdString() << std::endl;
    if (current && current->kept_.lines.size() < kMaxKeptLines) current->kept_.add(text);
}

Capture::Capture(Echo echo) : echo_(echo), outer_(current) { current = this; }

Capture::~Capture() { current = outer_; }

}  // namespace progress_lines
