#pragma once
// The eye input fields of the main window in one table keyed by eye code
// and field name, with the many spellings of both normalised.

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <utility>
#include <vector>

class WidgetRegistry {
public:
    static const std::vector<std::pair<QString, QString>>& FIELD_ALIASES();
    static const QMap<QString, QString>& EYE_ALIASES();

    static QString normalize_eye(const QString& eye);
    static QString normalize_field(const QString& field);

    bool register_widget(const QString& eye, const QString& field, QWidget* widget);
    QWidget* get(const QString& eye, const QString& field) const;
    QVariant get_value(const QString& eye, const QString& field, const QVariant& default_value = QVariant()) const;
    bool set_value(const QString& eye, const QString& field, const QVariant& value);
    // Field -> value in registration order.
    std::vector<std::pair<QString, QVariant>> get_eye_data(const QString& eye) const;
    QMap<QString, std::vector<std::pair<QString, QVariant>>> get_all_data() const;
    void clear_eye(const QString& eye);
    void clear_all();
    bool is_eye_valid(const QString& eye) const;
    QWidget* get_legacy(const QString& legacy_key) const;
    QVariant get_legacy_value(const QString& legacy_key, const QVariant& default_value = QVariant()) const;
    void set_calculator(QWidget* window) { calculator_ = window; }
    // Registers the window's fields named eye title + "_" + suffix, found
    // through `lookup` (the window's field table).
    template <typename Lookup>
    void register_from_calculator(QWidget* window, Lookup lookup)
    {
        calculator_ = window;
        for (const QString& title : {QStringLiteral("Right Eye (OD)"), QStringLiteral("Left Eye (OS)")})
            for (const auto& [suffix, field] : FIELD_ALIASES())
                if (QWidget* w = lookup(title + "_" + suffix)) register_widget(title, field, w);
    }

    static QVariant read_widget(const QWidget* widget, const QVariant& default_value);
    static bool write_widget(QWidget* widget, const QVariant& value, QString* error);
    static void reset_widget(QWidget* widget);

private:
    struct Entry {
        QString field;
        QPointer<QWidget> widget;  // a destroyed field reads as absent
    };
    std::vector<Entry>& eye_fields(const QString& code);
    const std::vector<Entry>* eye_fields(const QString& code) const;

    std::vector<Entry> od_;
    std::vector<Entry> os_;
    QPointer<QWidget> calculator_;
};

// The shared instance, made on first use and kept for the whole process.
WidgetRegistry& widget_registry();

namespace widget_registry_ops {
QWidget* get_widget(const QString& eye, const QString& field);
QVariant get_value(const QString& eye, const QString& field, const QVariant& default_value = QVariant());
bool set_value(const QString& eye, const QString& field, const QVariant& value);
std::vector<std::pair<QString, QVariant>> get_eye_data(const QString& eye);
bool is_eye_valid(const QString& eye);
}  // namespace widget_registry_ops
