#pragma once
// Settings dialog of the Ordrix road: base address, account number and API
// key (masked), a reachability test and "Save & Enable".

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace ordrix_integration {

class OrdrixIntegration;

class OrdrixConfigDialog : public QDialog {
    Q_OBJECT
public:
    OrdrixConfigDialog(QWidget* parent, OrdrixIntegration& integration);

    void test_connection();
    void save_config();

    QLineEdit* url_input = nullptr;
    QLineEdit* account_input = nullptr;
    QLineEdit* key_input = nullptr;
    QPushButton* test_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;

private:
    OrdrixIntegration& integration_;
};

// Builds the integration on db_path and runs the dialog modally; true when
// it was closed by a successful save.
bool show_ordrix_config_dialog(QWidget* parent, const QString& db_path);

}  // namespace ordrix_integration
