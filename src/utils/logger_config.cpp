/*
 * Builds loggers on demand, keeps them by name and hands the same one back on later calls.
 * Configured loggers send lines to a size-rotated daily file and repeat warnings and above on
 * stdout; plain ones write the bare message to stderr. A ModuleLogger call looks its logger up by
 * name, which creates it at first use, then passes the text on. The maps and shared sinks live in
 * one State guarded by its mutex, while each sink has its own lock for writing.
 */
#include "utils/logger_config.h"

#include "utils/paths.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace logger_config {

// Trace shares the name DEBUG, and a value outside the listed levels, such as off, gives NOTSET.
const char* level_name(spdlog::level::level_enum l)
{
    switch (l) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
    }
}

namespace {

// "%(asctime)s - %(name)s - %(levelname)s - %(message)s", dates "%Y-%m-%d %H:%M:%S".
std::string format_line(const spdlog::details::log_msg& msg)
{
    // Fractions of a second are cut off, not rounded, and the stamp is in local time.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch()).count();
    const QString stamp = QDateTime::fromSecsSinceEpoch(secs).toString("yyyy-MM-dd HH:mm:ss");
    std::string line = stamp.toStdString();
    line += " - ";
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += " - ";
    line += level_name(msg.level);
    line += " - ";
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    return line;
}

// Size-rotated file: the file becomes ".1" when a line would make it reach
// the limit; ".1" is the newest backup, the oldest beyond the count is gone.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingFileSink(QString path, std::size_t max_bytes, int backups)
        : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups)
    {
        open();
    }
    QString path() const { return path_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const std::string line = format_line(msg);
        // The limit itself counts as reached: with a limit of 100, 90 bytes held and a line of 10,
        // the file rotates first. An empty file is not rotated, so a line longer than the limit is
        // still written whole.
        if (file_ && size_ + line.size() >= max_bytes_ && size_ > 0) rotate();
        // Tries again after an earlier failed open, so logging resumes once the path becomes
        // writable.
        if (!file_) open();
        if (!file_) {
            std::fprintf(stderr, "--- Logging error: cannot write %s\n", QFile::encodeName(path_).constData());
            return;
        }
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size())
            std::fprintf(stderr, "--- Logging error: write failed on %s\n", QFile::encodeName(path_).constData());
        std::fflush(file_);
        size_ += line.size();
    }
    void flush_() override
    {
        if (file_) std::fflush(file_);
    }

public:
    ~RotatingFileSink() override
    {
        if (file_) std::fclose(file_);
    }

private:
    void open()
    {
        file_ = std::fopen(QFile::encodeName(path_).constData(), "ab");
        // Append mode keeps what an earlier run wrote, so those bytes must count towards the limit
        // too.
        size_ = file_ ? static_cast<std::size_t>(QFileInfo(path_).size()) : 0;
    }
    // Needs an open file_. With 3 backups: ".3" is deleted, ".2" becomes ".3", ".1" becomes ".2",
    // then the file becomes ".1". The order goes from oldest to newest because QFile::rename does
    // not replace an existing file. If the last rename fails, open() goes on appending to the same
    // file.
    void rotate()
    {
        std::fclose(file_);
        file_ = nullptr;
        QFile::remove(path_ + "." + QString::number(backups_));
        for (int i = backups_ - 1; i >= 1; --i) {
            const QString from = path_ + "." + QString::number(i);
            if (QFile::exists(from)) QFile::rename(from, path_ + "." + QString::number(i + 1));
        }
        QFile::rename(path_, path_ + ".1");
        open();
    }

    QString path_;
    std::size_t max_bytes_;
    int backups_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

// The stream is borrowed and is not closed here. With bare set, a line is the message alone,
// without date, name or level.
class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    StreamSink(std::FILE* stream, bool bare) : stream_(stream), bare_(bare) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        if (bare_) {
            std::string line(msg.payload.data(), msg.payload.size());
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stream_);
        } else {
            const std::string line = format_line(msg);
            std::fwrite(line.data(), 1, line.size(), stream_);
        }
        std::fflush(stream_);
    }
    void flush_() override { std::fflush(stream_); }

private:
    std::FILE* stream_;
    bool bare_;
};

// The two maps are separate, so one name can have both a configured and a plain logger.
struct State {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>> configured;
    std::map<std::string, std::shared_ptr<spdlog::logger>> plain;
    // One file sink per log file name, shared by every logger set up that day.
    std::map<QString, std::shared_ptr<RotatingFileSink>> file_sinks;
    std::shared_ptr<StreamSink> console;
    std::shared_ptr<StreamSink> stderr_bare;
    QString last_file;
};

State& state()
{
    static State* s = new State;  // outlives static destructors of other modules
    return *s;
}

// Falls back to a private folder under the temporary directory, parent first, and throws when that
// cannot be made either.
QString usable_logs_dir()
{
    const QString dir = get_logs_dir();
    if (QDir().mkpath(dir)) return dir;
    const QString fallback = QDir::tempPath() + "/Cadrelle";
    if (!paths::make_private_dir(fallback) || !paths::make_private_dir(fallback + "/logs"))
        throw std::runtime_error("cannot make a logs folder");
    return fallback + "/logs";
}

}  // namespace

QString get_logs_dir()
{
    return paths::table().log_files_dir;
}

// The level counts only when the name is new; a later call returns the existing logger unchanged.
// The file is also chosen at that moment, so a logger set up before midnight keeps writing to that
// day's file.
std::shared_ptr<spdlog::logger> setup_logger(const QString& name, spdlog::level::level_enum level)
{
    const std::string key = (name.isEmpty() ? QStringLiteral("calculateur") : name).toStdString();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto it = s.configured.find(key); it != s.configured.end()) return it->second;

    const QString file = usable_logs_dir() + "/calculateur_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    // Loggers of the same day must share one sink: it holds the single open handle and byte count
    // that rotation relies on.
    auto& sink = s.file_sinks[file];
    if (!sink) sink = std::make_shared<RotatingFileSink>(file, kMaxLogBytes, kLogBackups);
    // Drops trace messages from the file even when the logger's own level lets them through.
    sink->set_level(spdlog::level::debug);
    if (!s.console) {
        s.console = std::make_shared<StreamSink>(stdout, false);
        s.console->set_level(spdlog::level::warn);
    }
    auto logger = std::make_shared<spdlog::logger>(key, spdlog::sinks_init_list{sink, s.console});
    logger->set_level(level);
    logger->flush_on(spdlog::level::trace);
    s.configured[key] = logger;
    s.last_file = file;
    return logger;
}

std::shared_ptr<spdlog::logger> get_logger(const QString& name)
{
    return setup_logger(name);
}

std::shared_ptr<spdlog::logger> ModuleLogger::operator()() const
{
    const QString name = QString::fromUtf8(name_);
    return kind_ == Plain ? plain_logger(name) : get_logger(name);
}

void ModuleLogger::debug(const QString& text) const { (*this)()->debug(text.toStdString()); }
void ModuleLogger::info(const QString& text) const { (*this)()->info(text.toStdString()); }
void ModuleLogger::warn(const QString& text) const { (*this)()->warn(text.toStdString()); }
void ModuleLogger::error(const QString& text) const { (*this)()->error(text.toStdString()); }

std::shared_ptr<spdlog::logger> plain_logger(const QString& name)
{
    const std::string key = name.toStdString();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto it = s.plain.find(key); it != s.plain.end()) return it->second;
    if (!s.stderr_bare) {
        s.stderr_bare = std::make_shared<StreamSink>(stderr, true);
        s.stderr_bare->set_level(spdlog::level::warn);
    }
    auto logger = std::make_shared<spdlog::logger>(key, s.stderr_bare);
    // The logger passes everything on; the sink's warn level decides what reaches stderr.
    logger->set_level(spdlog::level::trace);
    s.plain[key] = logger;
    return logger;
}

void set_debug_mode(bool)
{
    // No sink is attached to the root logger; nothing to change.
}

// Empty until setup_logger has created a logger, and again after reset_for_tests.
QString current_log_file()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.last_file;
}

// Plain loggers and the console sinks stay. A logger still held by a caller keeps its old file
// sink open until it is released.
void reset_for_tests()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.configured.clear();
    s.file_sinks.clear();
    s.last_file.clear();
}

}  // namespace logger_config
