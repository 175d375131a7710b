#pragma once
// The main window's widgets as its layout (setup_ui) builds them. The
// window keeps one privately; its own layout, translation and event code
// work on it, and tests read it through VYRNCalculator::ui(). Flows never
// see it: they go through FittingView. A widget that the window's clear
// deletes reads as null from then on.

#include "tools/resultats_calculs.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class ActionHandler;
class ModernMenuButton;
class ResultCard;
class TopographyController;

struct MainWindowUi {
    // Sidebar.
    QPointer<QVBoxLayout> menu_layout;
    QPointer<ModernMenuButton> home_btn;
    QPointer<ModernMenuButton> history_btn;
    QPointer<ModernMenuButton> auto_import_btn;
    QPointer<ModernMenuButton> lock_btn;
    QPointer<ModernMenuButton> exit_btn;

    // Floating buttons.
    QPointer<QPushButton> floating_btn;
    QPointer<QPushButton> clear_button;
    QPointer<QPushButton> chat_button;  // the support chat button (a ChatButton)

    // Page stack: calculation page, history page, classic result page.
    QPointer<QStackedWidget> stack;
    QPointer<QScrollArea> main_scroll_area;  // "mainScrollArea", page 0
    QPointer<QScrollArea> result_page;       // page 2

    // Calculation page.
    QPointer<QLabel> title;
    QPointer<QLineEdit> name_input;
    QPointer<QLabel> topo_image_od;
    QPointer<QLabel> topo_image_os;
    QPointer<QWidget> od_input_group_widget;
    QPointer<QWidget> os_input_group_widget;
    QPointer<QGroupBox> od_input_group;
    QPointer<QGroupBox> os_input_group;
    QString od_input_group_original_title;
    QString os_input_group_original_title;
    QPointer<ResultCard> od_result_card;
    QPointer<ResultCard> os_result_card;
    QPointer<QWidget> results_section;
    QPointer<QWidget> action_buttons_container;
    QPointer<QPushButton> calculate_btn;
    QPointer<QPushButton> top_save_btn;
    QPointer<QPushButton> top_send_btn;
    QPointer<QPushButton> top_copy_btn;
    QPointer<QPushButton> top_pdf_btn;
    ActionHandler* action_handler = nullptr;

    // Fluorescein pictures under the previews.
    QPointer<QLabel> fluo_label_od;
    QPointer<QLabel> fluo_label_os;
    QPointer<QLabel> fluo_pivot_label_od;
    QPointer<QLabel> fluo_pivot_label_os;

    // The classic result page's widgets as the page handed them over, and
    // the same under the window's shorter names.
    ResultPageWidgets result_page_widgets;
    QPointer<QLabel> results_title_label;
    QPointer<QLabel> od_dynamic_label;
    QPointer<QLabel> os_dynamic_label;
    QPointer<QVBoxLayout> result_layout_od;
    QPointer<QVBoxLayout> result_layout_os;
    QPointer<QPushButton> save_btn;
    QPointer<QPushButton> send_btn;
    QPointer<QPushButton> copy_btn;
    QPointer<QPushButton> print_btn;

    // Eye input fields ("Right Eye (OD)_KFlat"), their labels
    // ("field_label_K_Flat_od") with their source texts, and the classic
    // page's result fields by name ("od_p_field" ...).
    QMap<QString, QPointer<QWidget>> fields;
    QMap<QString, QPointer<QLabel>> field_labels;
    QMap<QString, QString> field_label_originals;
    QMap<QString, QPointer<QWidget>> result_widgets;

    QPointer<TopographyController> topography_controller;

    // The page footer's links, relabelled on a change of language.
    struct FooterLink {
        QPointer<QLabel> label;
        QString url;
        QString source_text;
        QString color;
    };
    std::vector<FooterLink> footer_links;
};

// A footer link's text in the interface language.
QString footer_link_html(const MainWindowUi::FooterLink& link);
