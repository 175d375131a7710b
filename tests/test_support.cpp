#include "test_support.h"

#include "utils/logger_config.h"

#include <QDir>
#include <gtest/gtest.h>
#include <QFile>
#include <spdlog/spdlog.h>

#include <random>

namespace test_support {

MessageRecorder::MessageRecorder()
{
    previous_ = dialog_seam::set_message_handler([this](const dialog_seam::MessageRequest& r) {
        messages_.push_back(r);
        if (!answers_.empty()) {
            const auto b = answers_.front();
            answers_.pop_front();
            return b;
        }
        if (r.default_button != QMessageBox::NoButton) return r.default_button;
        return (r.buttons & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes;
    });
}

MessageRecorder::~MessageRecorder() { dialog_seam::set_message_handler(previous_); }

FileDialogAnswerer::FileDialogAnswerer()
{
    previous_ = dialog_seam::set_file_dialog_handler([this](const dialog_seam::FileDialogRequest& r) {
        requests_.push_back(r);
        if (answers_.empty()) return QStringList();
        const QStringList a = answers_.front();
        answers_.pop_front();
        return a;
    });
}

FileDialogAnswerer::~FileDialogAnswerer() { dialog_seam::set_file_dialog_handler(previous_); }

std::vector<QByteArray> damaged_variants(const QByteArray& original, unsigned seed, int per_kind, const Padding& padding)
{
    std::mt19937 rng(seed);
    std::vector<QByteArray> out;
    const int size = original.size();
    for (int i = 0; i < per_kind; ++i)
        out.push_back(original.left(static_cast<int>(static_cast<qint64>(size) * i / per_kind)));
    for (int i = 0; i < per_kind; ++i) {
        QByteArray b = original;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int f = 0; f < flips && size > 0; ++f) {
            const int at = static_cast<int>(rng() % static_cast<unsigned>(size));
            b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8)));
        }
        out.push_back(b);
    }
    for (int i = 0; i < per_kind; ++i) {
        QByteArray b = original.left(static_cast<int>(rng() % static_cast<unsigned>(size + 1)));
        const int extra = static_cast<int>(rng() % 4096);
        for (int k = 0; k < extra; ++k) {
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

void write_language(const char* code)
{
    QFile f("user_lang.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(code);
}

QString fresh_dir(const QString& name)
{
    const QString dir = test_workdir() + "/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

QString log_text()
{
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    QFile f(logger_config::current_log_file());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace test_support
