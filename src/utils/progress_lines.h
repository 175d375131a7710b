#pragma once
// The progress lines of the topographer readers and the importer. A reader
// that reads keeps what it has to say as Diagnostics instead of printing it;
// the step that publishes its examination prints them on standard output as
// they always were. (Why a read was refused travels beside them as data:
// topographes/reader_refusal.)

#include <QString>
#include <QStringList>

namespace progress_lines {

// What a reader or an import said, in order.
struct Diagnostics {
    QStringList lines;

    void add(const QString& line) { lines << line; }
    void append(const Diagnostics& other) { lines << other.lines; }
    // Says every line, in order (printed, and kept by a Capture around).
    void print() const;
};

void say(const QString& text);

enum class Echo {
    Print,  // said lines are printed and kept
    Keep,   // said lines are only kept: a read prints nothing
};

// Keeps the lines said on this thread while it lives (captures nest: the
// inner one keeps them for its own scope only).
class Capture {
public:
    explicit Capture(Echo echo = Echo::Print);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const Diagnostics& diagnostics() const { return kept_; }

private:
    Diagnostics kept_;
    Echo echo_;
    Capture* outer_ = nullptr;
    friend void say(const QString& text);
};

}  // namespace progress_lines
