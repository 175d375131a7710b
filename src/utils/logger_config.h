#pragma once
// Named loggers writing to the shared daily log file and, from WARNING up,
// to standard output. Every configured logger shares one rotating file
// sink, so lines never get lost between several rotating writers.

#include <QString>
#include <memory>
#include <spdlog/logger.h>

namespace logger_config {

constexpr std::size_t kMaxLogBytes = 10485760;
constexpr int kLogBackups = 5;

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" as the log lines spell them.
const char* level_name(spdlog::level::level_enum level);

// Folder of the log files (no folder is made).
QString get_logs_dir();

// The configured logger of that name ("calculateur" when empty). A second
// call returns the same logger unchanged.
std::shared_ptr<spdlog::logger> setup_logger(const QString& name = QString(),
                                             spdlog::level::level_enum level = spdlog::level::info);
std::shared_ptr<spdlog::logger> get_logger(const QString& name = QString());

// A plain named logger without a file: warnings and errors reach standard
// error as the bare message, lower levels are dropped.
std::shared_ptr<spdlog::logger> plain_logger(const QString& name);

// A source file's logger, named once at namespace scope and set up on first
// use (configured as get_logger, or plain as plain_logger):
//   const logger_config::ModuleLogger logger("ui.chat_widget");
//   logger.info(QStringLiteral("..."));   // or logger()->info("...")
class ModuleLogger {
public:
    enum Kind { Configured, Plain };
    constexpr explicit ModuleLogger(const char* name, Kind kind = Configured) : name_(name), kind_(kind) {}
    std::shared_ptr<spdlog::logger> operator()() const;

    // One line at that level, the text as written (no format fields).
    void debug(const QString& text) const;
    void info(const QString& text) const;
    void warn(const QString& text) const;
    void error(const QString& text) const;

private:
    const char* name_;
    Kind kind_;
};

// Threshold of the root logger's sinks; the system attaches none, so this
// changes nothing in practice.
void set_debug_mode(bool enabled = true);

// Path of the file the shared sink currently writes to (empty before set-up).
QString current_log_file();

// Test seam: forget every configured logger and the shared sink, so the next
// set-up opens a new file in the current logs folder.
void reset_for_tests();

}  // namespace logger_config
