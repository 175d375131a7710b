#include "ui/update_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

bool UpdateDialog::is_chinese(const QString& language)
{
    return language == "zh" || language == "zh_CN" || language == "zh-CN" || language == "chinese";
}

UpdateDialog::UpdateDialog(const QVariantMap& info, const QString& language, QWidget* parent) : QDialog(parent)
{
    const bool zh = is_chinese(language);
    setMinimumSize(600, 450);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(zh ? QString::fromUtf8("软件更新") : QStringLiteral("Software Update"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel((zh ? QString::fromUtf8("新版本: ") : QStringLiteral("New version: ")) +
                                     info.value("version").toString(),
                                 this));
    auto* changelog = new QTextEdit(this);
    changelog->setReadOnly(true);
    changelog->setPlainText(info.value(zh ? "changelog_cn" : "changelog_en").toString());
    layout->addWidget(changelog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
