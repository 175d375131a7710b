#pragma once
// Offers a newer version found at start-up: its details and changelog, the
// download with its progress and SHA-256 check, then install and restart.
// Its English and Chinese texts are the update offer's table
// (utils/update_texts.h); every failure goes to the status label, never to a
// message box.

#include "utils/update_texts.h"

#include <QDialog>
#include <QPointer>
#include <QVariantMap>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QWidget;
class SmartUpdater;
class UpdateDownloader;

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(const QVariantMap& update_info, const QString& language = "en", QWidget* parent = nullptr);
    // With a given updater (tests: an updater working in a folder of their own).
    UpdateDialog(const QVariantMap& update_info, const QString& language, std::unique_ptr<SmartUpdater> updater,
                 QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // The text of a key in the dialog's language; an unknown key is returned as it is.
    QString get_text(const QString& key) const { return update_texts::text_for(key, chinese_); }

    QVariantMap update_info;
    QString language;
    std::unique_ptr<SmartUpdater> updater;
    QPointer<UpdateDownloader> downloader;
    QString downloaded_file;

    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QWidget* progress_widget = nullptr;
    QTextEdit* changelog_text = nullptr;
    QPushButton* later_button = nullptr;
    QPushButton* download_button = nullptr;
    QPushButton* install_button = nullptr;

    void done(int result) override;

public slots:
    void start_download();
    void update_progress(qint64 written, qint64 total);
    void download_finished(const QString& path);
    void download_error(const QString& message);
    void install_update();

private:
    void setup_ui();
    // Stops a running download and lets it delete itself once its run has ended.
    void release_downloader();

    bool chinese_ = false;
};
