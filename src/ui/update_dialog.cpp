/*
 * Offers a new version to the user and walks them through downloading, checking and installing it.
 * The constructor builds the whole window from the update record; start_download then runs a
 * downloader thread whose queued signals move the bar and lead to the checksum test. A matching
 * archive sets downloaded_file and reveals the install button, and install_update tests it again
 * before handing it to the updater. Closing, destroying or restarting goes through
 * release_downloader, so the dialog holds on to one downloader at a time.
 */
#include "ui/update_dialog.h"

#include "ui/theme.h"
#include "utils/smart_updater.h"
#include "utils/update_texts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Starts from the label's own font, so only size and weight change and the family stays; the
// parent owns the result.
QLabel* label(const QString& text, int point_size, bool bold, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont font = l->font();
    font.setPointSize(point_size);
    font.setBold(bold);
    l->setFont(font);
    return l;
}

}  // namespace

UpdateDialog::UpdateDialog(const QVariantMap& info, const QString& lang, QWidget* parent)
    : UpdateDialog(info, lang, std::make_unique<SmartUpdater>(), parent)
{
}

// Takes ownership of the updater, which must not be null because setup_ui reads its
// current_version.
UpdateDialog::UpdateDialog(const QVariantMap& info, const QString& lang, std::unique_ptr<SmartUpdater> own_updater,
                           QWidget* parent)
    : QDialog(parent),
      update_info(info),
      language(lang),
      updater(std::move(own_updater)),
      chinese_(update_texts::is_chinese(lang))
{
    setup_ui();
}

// Covers destruction without a prior done(); after one, the pointer is already cleared and the
// call returns at once.
UpdateDialog::~UpdateDialog() { release_downloader(); }

void UpdateDialog::done(int result)
{
    // Closing puts the update off: a running download is stopped.
    release_downloader();
    QDialog::done(result);
}

void UpdateDialog::setup_ui()
{
    setWindowTitle(get_text("Update Available"));
    setModal(true);
    setMinimumSize(600, 450);
    setStyleSheet(theme::style(
        "QDialog { background-color: white; }"
        "QPushButton { border: none; border-radius: 6px; padding: 10px 25px; font-size: 13px;"
        " font-weight: 600; min-width: 120px; color: white; }"
        "QPushButton#later_button { background-color: @secondary; }"
        "QPushButton#later_button:hover { background-color: @secondary_hover; }"
        "QPushButton#download_button, QPushButton#install_button { background-color: @brand; }"
        "QPushButton#download_button:hover, QPushButton#install_button:hover { background-color: @brand_hover; }"
        "QPushButton#download_button:disabled { background-color: @control_border; color: @text_muted; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(20);

    // Header
    auto* header = new QHBoxLayout;
    header->addWidget(label(QString::fromUtf8("🎉"), 48, false, this));
    auto* titles = new QVBoxLayout;
    auto* title = label(get_text("Update Available"), 18, true, this);
    title->setStyleSheet(theme::style("color: @brand;"));
    auto* subtitle =
        label(get_text("New Version") + ": " + update_info.value("version").toString(), 12, false, this);
    subtitle->setStyleSheet(theme::style("color: @text_muted;"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch();
    layout->addLayout(header);

    // Information box
    auto* info_box = new QFrame(this);
    // The name keeps the border on the box itself: QLabel derives from QFrame, so a plain QFrame
    // selector would frame each label inside too.
    info_box->setObjectName("info_box");
    info_box->setStyleSheet(theme::style(
        "QFrame#info_box { background-color: @surface_soft; border: 1px solid @hairline; border-radius: 8px; }"));
    auto* info_layout = new QVBoxLayout(info_box);
    const QString release_date = update_info.value("release_date").toString();
    if (!release_date.isEmpty()) {
        auto* date = label(get_text("Release Date") + ": " + release_date, 10, false, info_box);
        date->setObjectName("release_date_label");
        info_layout->addWidget(date);
    }
    auto* current = label(get_text("Current Version") + ": " + updater->current_version, 11, false, info_box);
    current->setObjectName("current_version_label");
    info_layout->addWidget(current);
    auto* newer = label(get_text("New Version") + ": " + update_info.value("version").toString(), 11, true, info_box);
    newer->setObjectName("new_version_label");
    newer->setStyleSheet(theme::style("color: @success;"));
    info_layout->addWidget(newer);
    // One decimal, so 12.34 reads "12.3 MB"; a record without size_mb reads "0.0 MB".
    auto* size = label(get_text("Size") + ": " + QString::number(update_info.value("size_mb").toDouble(), 'f', 1) +
                           " MB",
                       10, false, info_box);
    size->setObjectName("size_label");
    info_layout->addWidget(size);
    layout->addWidget(info_box);

    // Changelog: the record's text in the dialog's language, else the English one.
    layout->addWidget(label(get_text("Changelog"), 12, true, this));
    changelog_text = new QTextEdit(this);
    changelog_text->setReadOnly(true);
    changelog_text->setMaximumHeight(150);
    changelog_text->setStyleSheet(theme::style(
        "QTextEdit { border: 1px solid @hairline; border-radius: 6px; padding: 10px; font-size: 12px;"
        " background-color: @surface_soft; }"));
    const QString preferred = chinese_ ? "changelog_cn" : "changelog_en";
    // The key's presence decides, not its content: an empty text under the preferred key is shown
    // as it is, without falling back.
    QString changelog;
    if (update_info.contains(preferred))
        changelog = update_info.value(preferred).toString();
    else if (update_info.contains("changelog_en"))
        changelog = update_info.value("changelog_en").toString();
    else
        changelog = "No changelog available";
    // Set as plain text, so any markup in the record appears literally.
    changelog_text->setPlainText(changelog);
    layout->addWidget(changelog_text);

    // Progress area
    progress_widget = new QWidget(this);
    auto* progress_layout = new QVBoxLayout(progress_widget);
    progress_layout->setContentsMargins(0, 0, 0, 0);
    status_label = label(QString(), 10, false, progress_widget);
    progress_bar = new QProgressBar(progress_widget);
    // %v and %m print the bar's raw value and maximum, which is why update_progress scales bytes
    // to MiB first.
    progress_bar->setFormat("%p% (%v MB / %m MB)");
    progress_bar->setStyleSheet(theme::style(
        "QProgressBar { border: 2px solid @hairline; border-radius: 6px; text-align: center; height: 25px;"
        " font-size: 11px; }"
        "QProgressBar::chunk { background-color: @brand; }"));
    progress_bar->setFixedHeight(25);
    progress_layout->addWidget(status_label);
    progress_layout->addWidget(progress_bar);
    progress_widget->hide();
    layout->addWidget(progress_widget);

    // Buttons
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    later_button = new QPushButton(get_text("Later"), this);
    // The object names of the buttons must match the selectors in the dialog's style sheet above,
    // or they lose their background colours.
    later_button->setObjectName("later_button");
    download_button = new QPushButton(get_text("Download"), this);
    download_button->setObjectName("download_button");
    install_button = new QPushButton(get_text("Install"), this);
    install_button->setObjectName("install_button");
    install_button->hide();
    buttons->addWidget(later_button);
    buttons->addWidget(download_button);
    buttons->addWidget(install_button);
    layout->addLayout(buttons);

    // reject() ends in done(), so this button also stops a running download.
    connect(later_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(download_button, &QPushButton::clicked, this, &UpdateDialog::start_download);
    connect(install_button, &QPushButton::clicked, this, &UpdateDialog::install_update);
}

void UpdateDialog::start_download()
{
    // Lets go of the downloader of an earlier attempt before the pointer is overwritten below.
    release_downloader();
    progress_widget->show();
    // The progress area takes room: grow rather than squeeze the information.
    layout()->activate();
    // With the progress area now counted, a layout needing 520 raises the minimum height to 520;
    // the resize below never shrinks a window the user has made taller.
    setMinimumHeight(std::max(450, layout()->minimumSize().height()));
    resize(width(), std::max(height(), sizeHint().height()));
    // Stays disabled during the run, so a second click cannot start a parallel download; a failed
    // checksum or an error enables it again.
    download_button->setEnabled(false);
    status_label->setText(get_text("Downloading"));
    // An equal minimum and maximum shows the busy animation until the first progress report sets a
    // real maximum.
    progress_bar->setRange(0, 0);
    progress_bar->setValue(0);

    downloader = updater->download_update(update_info.value("download_url").toString());
    // Queued, so the slots run in the dialog's thread, where widgets may be touched, even when the
    // worker thread emits.
    connect(downloader, &UpdateDownloader::progress, this, &UpdateDialog::update_progress, Qt::QueuedConnection);
    // This signal carries the archive's path and differs from QThread::finished, used below for
    // the end of the run.
    connect(downloader, &UpdateDownloader::finished, this, &UpdateDialog::download_finished, Qt::QueuedConnection);
    connect(downloader, &UpdateDownloader::error, this, &UpdateDialog::download_error, Qt::QueuedConnection);
    // The run's end (any outcome) frees the downloader and allows a new download.
    connect(downloader, &QThread::finished, downloader, &QObject::deleteLater);
    // Started only after the connections are made, so no early signal is missed.
    downloader->start();
}

void UpdateDialog::update_progress(qint64 written, qint64 total)
{
    // Whole MiB; under 1 MiB (or no announced total) the bar shows as busy.
    const int maximum = static_cast<int>(total / kMiB);
    progress_bar->setMaximum(maximum);
    // For a total of 5.5 MiB the maximum is 5, and 3.5 MiB written gives 3. The clamp keeps the
    // value in range when more arrives than announced; without a total both are 0.
    progress_bar->setValue(static_cast<int>(std::min<qint64>(written / kMiB, maximum)));
}

// A match swaps the download button for the install button and records the path that
// install_update requires; a mismatch leaves the path unset and allows another download.
void UpdateDialog::download_finished(const QString& path)
{
    status_label->setText(get_text("Verifying"));
    if (updater->verify_checksum(path, update_info.value("checksum").toString())) {
        status_label->setText(QString::fromUtf8("✅ ") + get_text("Ready"));
        download_button->hide();
        install_button->show();
        downloaded_file = path;
    } else {
        status_label->setText(QString::fromUtf8("❌ ") + get_text("Checksum Failed"));
        download_button->setEnabled(true);
    }
}

void UpdateDialog::download_error(const QString& message)
{
    status_label->setText(QString::fromUtf8("❌ ") + get_text("Download Failed") + ": " + message);
    download_button->setEnabled(true);
}

void UpdateDialog::install_update()
{
    // Only the archive whose checksum matched, and only if it still does.
    if (downloaded_file.isEmpty()) return;
    // The file may have changed on disk since the first check, as the user can wait any time
    // before installing.
    if (!updater->verify_checksum(downloaded_file, update_info.value("checksum").toString())) {
        status_label->setText(QString::fromUtf8("❌ ") + get_text("Checksum Failed"));
        // Back to the state before the download: with the path cleared, the guard above refuses to
        // install until a new archive has passed.
        downloaded_file.clear();
        install_button->hide();
        download_button->show();
        download_button->setEnabled(true);
        return;
    }
    // Exceptions must not leave a slot into Qt's event loop, so a failure becomes status text; the
    // path and the button stay, and the user can try again.
    try {
        updater->install_update(downloaded_file);
    } catch (const std::exception& e) {
        status_label->setText(QString::fromUtf8("❌ ") + get_text("Error") + ": " + QString::fromUtf8(e.what()));
    }
}

void UpdateDialog::release_downloader()
{
    if (!downloader) return;
    UpdateDownloader* d = downloader;
    downloader = nullptr;
    // Cuts only the connections to this dialog. The one from QThread::finished to deleteLater has
    // the downloader as its receiver and survives, so a run that is still ending can free itself.
    disconnect(d, nullptr, this, nullptr);
    d->cancel();
    // Deleted by its own end-of-run connection; one that never started goes now.
    if (!d->isRunning()) d->deleteLater();
}
