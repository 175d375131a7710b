#pragma once
#include <QDialog>
#include <QVariantMap>

// Offers a newer version with its details and changelog.
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(const QVariantMap& update_info, const QString& language, QWidget* parent = nullptr);
    static bool is_chinese(const QString& language);
};
