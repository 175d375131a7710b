#include "ui/theme.h"

#include <QHash>

namespace theme {
namespace {

struct Named {
    const char* name;
    const char* value;
};

const Named kColours[] = {
    {"brand", kBrand},
    {"brand_light", kBrandLight},
    {"brand_dark", kBrandDark},
    {"brand_deep", kBrandDeep},
    {"floating_button", kFloatingButton},
    {"floating_button_hover", kFloatingButtonHover},
    {"surface", kSurface},
    {"surface_soft", kSurfaceSoft},
    {"focus_fill", kFocusFill},
    {"field_border", kFieldBorder},
    {"hairline", kHairline},
    {"group_border", kGroupBorder},
    {"text_body", kTextBody},
    {"text_muted", kTextMuted},
    {"scroll_track", kScrollTrack},
    {"scroll_handle", kScrollHandle},
    {"disabled_fill", kDisabledFill},
    {"disabled_text", kDisabledText},
    {"sidebar", kSidebar},
    {"sidebar_separator", kSidebarSeparator},
    {"menu_history", kMenuHistory},
    {"menu_import", kMenuImport},
    {"menu_settings", kMenuSettings},
    {"danger", kDanger},
    {"danger_dark", kDangerDark},
    {"danger_deep", kDangerDeep},
    {"badge", kBadge},
    {"menu_default", kMenuDefault},
    {"save_top", kSaveTop},
    {"save_bottom", kSaveBottom},
    {"save_hover_top", kSaveHoverTop},
    {"save_hover_bottom", kSaveHoverBottom},
    {"save_pressed_bottom", kSavePressedBottom},
    {"send_top", kSendTop},
    {"send_bottom", kSendBottom},
    {"send_hover_top", kSendHoverTop},
    {"send_pressed_bottom", kSendPressedBottom},
    {"copy_top", kCopyTop},
    {"copy_bottom", kCopyBottom},
    {"copy_hover_top", kCopyHoverTop},
    {"copy_pressed_bottom", kCopyPressedBottom},
    {"pdf_top", kPdfTop},
    {"pdf_bottom", kPdfBottom},
    {"pdf_hover_top", kPdfHoverTop},
    {"pdf_pressed_bottom", kPdfPressedBottom},
    {"pdf_text", kPdfText},
    {"drop_border", kDropBorder},
    {"drop_hover_border", kDropHoverBorder},
    {"drop_hover_fill", kDropHoverFill},
    {"fluo_border", kFluoBorder},
    {"fluo_fill", kFluoFill},
    {"fluo_pivot_border", kFluoPivotBorder},
    {"fluo_pivot_fill", kFluoPivotFill},
    {"right_card_top", kRightCardTop},
    {"right_card_bottom", kRightCardBottom},
    {"right_card_title", kRightCardTitle},
    {"right_card_separator", kRightCardSeparator},
    {"right_card_names", kRightCardNames},
    {"right_chip_border", kRightChipBorder},
    {"left_card_top", kLeftCardTop},
    {"left_card_bottom", kLeftCardBottom},
    {"left_card_title", kLeftCardTitle},
    {"left_card_separator", kLeftCardSeparator},
    {"left_card_names", kLeftCardNames},
    {"card_border", kCardBorder},
    {"card_hover_border", kCardHoverBorder},
    {"block_border", kBlockBorder},
    {"card_field_focus", kCardFieldFocus},
    {"card_value", kCardValue},
    {"card_summary", kCardSummary},
    {"error_text", kErrorText},
    {"error_fill", kErrorFill},
    {"error_border", kErrorBorder},
    {"notice_text", kNoticeText},
    {"notice_fill", kNoticeFill},
    {"notice_border", kNoticeBorder},
    {"history_border", kHistoryBorder},
    {"history_hover_border", kHistoryHoverBorder},
    {"history_check_border", kHistoryCheckBorder},
    {"history_accent", kHistoryAccent},
    {"history_accent_dark", kHistoryAccentDark},
    {"history_accent_deep", kHistoryAccentDeep},
    {"history_field_fill", kHistoryFieldFill},
    {"history_soft_fill", kHistorySoftFill},
    {"history_card_hover", kHistoryCardHover},
    {"history_read_only_fill", kHistoryReadOnlyFill},
    {"history_chip_fill", kHistoryChipFill},
    {"history_title", kHistoryTitle},
    {"history_heading", kHistoryHeading},
    {"history_label_text", kHistoryLabelText},
    {"history_subtitle", kHistorySubtitle},
    {"history_muted_text", kHistoryMutedText},
    {"history_button_text", kHistoryButtonText},
    {"history_error", kHistoryError},
    {"history_scroll_track", kHistoryScrollTrack},
    {"history_scroll_hover", kHistoryScrollHover},
    {"history_success", kHistorySuccess},
    {"history_success_dark", kHistorySuccessDark},
    {"history_danger", kHistoryDanger},
    {"history_danger_dark", kHistoryDangerDark},
    {"history_warning", kHistoryWarning},
    {"history_warning_dark", kHistoryWarningDark},
    {"history_info", kHistoryInfo},
    {"history_info_dark", kHistoryInfoDark},
    {"history_sent_top", kHistorySentTop},
    {"history_sent_bottom", kHistorySentBottom},
    {"history_sent_badge_text", kHistorySentBadgeText},
    {"history_sent_badge_fill", kHistorySentBadgeFill},
    {"history_saved_badge_text", kHistorySavedBadgeText},
    {"history_saved_badge_fill", kHistorySavedBadgeFill},
    {"history_right_border", kHistoryRightBorder},
    {"history_right_text", kHistoryRightText},
    {"history_right_fill", kHistoryRightFill},
    {"history_left_border", kHistoryLeftBorder},
    {"history_left_fill", kHistoryLeftFill},
    {"history_left_title", kHistoryLeftTitle},
};

const QHash<QString, QString>& by_name()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> names;
        for (const Named& c : kColours) names.insert(QString::fromLatin1(c.name), QString::fromLatin1(c.value));
        return names;
    }();
    return table;
}

bool name_char(QChar c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

QString style(const QString& sheet)
{
    QString out;
    out.reserve(sheet.size());
    int i = 0;
    while (i < sheet.size()) {
        const int at = sheet.indexOf(QLatin1Char('@'), i);
        if (at < 0) break;
        int end = at + 1;
        while (end < sheet.size() && name_char(sheet[end])) ++end;
        const QString value = by_name().value(sheet.mid(at + 1, end - at - 1));
        out += sheet.midRef(i, (value.isEmpty() ? end : at) - i);
        out += value;
        i = end;
    }
    out += sheet.midRef(i);
    return out;
}

}  // namespace theme
