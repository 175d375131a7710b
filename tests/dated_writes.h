#pragma once
// Two writes of a dated file ("yyyyMMdd_HHmmss" in its name) within one
// second must keep both files. There is no clock seam: the names the second
// write could take are taken beforehand instead.

#include "topographes/standard_pivot.h"
#include "utils/json_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace dated_writes {

inline const QRegularExpression& stamp_pattern()
{
    static const QRegularExpression stamp(QStringLiteral("\\d{8}_\\d{6}"));
    return stamp;
}

// The files directly in folder whose names hold a "yyyyMMdd_HHmmss" stamp,
// with their bytes.
inline std::map<QString, QByteArray> dated_files(const QString& folder)
{
    std::map<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) {
        if (!stamp_pattern().match(info.fileName()).hasMatch()) continue;
        QFile f(info.absoluteFilePath());
        files[info.absoluteFilePath()] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    return files;
}

inline std::map<QString, QByteArray> added(const std::map<QString, QByteArray>& before,
                                           const std::map<QString, QByteArray>& after)
{
    std::map<QString, QByteArray> out;
    for (const auto& [path, bytes] : after)
        if (!before.count(path)) out[path] = bytes;
    return out;
}

inline QDateTime stamp_of(const QString& path)
{
    return QDateTime::fromString(stamp_pattern().match(QFileInfo(path).fileName()).captured(),
                                 QStringLiteral("yyyyMMdd_HHmmss"));
}

// The same path with its stamp seconds later.
inline QString restamped(const QString& path, int seconds)
{
    const QFileInfo info(path);
    QString name = info.fileName();
    const auto m = stamp_pattern().match(name);
    name.replace(m.capturedStart(), m.capturedLength(),
                 standard_pivot::stamp(stamp_of(path).addSecs(seconds)));
    return info.dir().filePath(name);
}

// A writer of dated files: its folder and one write.
struct DatedWriter {
    std::string name;
    QString folder;
    std::function<void()> write;
};

// How many seconds after the first write the second may come.
inline constexpr int kSpan = 60;

// Writes twice. The second write takes the first's names when it falls in
// the same second; the names of the next seconds are taken beforehand too,
// so that it finds its names taken whenever it comes. Every file it finds
// must keep its bytes, and it writes as many new files as the first.
inline void expect_two_writes_keep_both(const DatedWriter& writer)
{
    SCOPED_TRACE(writer.name);
    const auto before = dated_files(writer.folder);
    writer.write();
    json_file::wait_for_queued_writes();
    const auto first = added(before, dated_files(writer.folder));
    ASSERT_FALSE(first.empty()) << "no dated file written";
    for (const auto& [path, bytes] : first)
        for (int s = 1; s <= kSpan; ++s) {
            const QString later = restamped(path, s);
            if (QFileInfo::exists(later)) continue;
            ASSERT_TRUE(json_file::write_file_atomic(later, "{\"taken\": true}"));
        }
    const auto kept = dated_files(writer.folder);

    writer.write();
    json_file::wait_for_queued_writes();
    const auto after = dated_files(writer.folder);
    const auto second = added(kept, after);
    QStringList names;
    for (const auto& [path, bytes] : second) names << QFileInfo(path).fileName();
    EXPECT_EQ(second.size(), first.size()) << names.join(", ").toStdString();
    for (const auto& [path, bytes] : kept) {
        const auto now = after.find(path);
        EXPECT_TRUE(now != after.end() && now->second == bytes) << "replaced: " << path.toStdString();
    }
    const QDateTime first_stamp = stamp_of(first.begin()->first);
    for (const auto& [path, bytes] : second) {
        EXPECT_LE(first_stamp.secsTo(stamp_of(path)), kSpan) << "the second write came too late to tell";
        EXPECT_TRUE(json_file::read_json(path).has_value()) << path.toStdString();
    }
}

}  // namespace dated_writes
