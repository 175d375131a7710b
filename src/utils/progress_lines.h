#pragma once
// The progress lines of the topographer readers and the importer. A reader
// that reads keeps what it has to say as Diagnostics instead of printing it;
// the step that publishes its examination prints them on standard output as
// they always were, and a failed import hands them to the practitioner, who
// then reads the reader's own reason instead of a bare "unable to import".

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
    // The lines that report a problem ("❌" or "⚠️" first), trimmed, in
    // order, without repeats.
    QStringList problems() const;
    // The last few problems as the practitioner reads them: one a line,
    // each cut to a readable length; empty without any.
    QString reasons() const;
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
    QStringList problems() const { return kept_.problems(); }

private:
    Diagnostics kept_;
    Echo echo_;
    Capture* outer_ = nullptr;
    friend void say(const QString& text);
};

}  // namespace progress_lines
