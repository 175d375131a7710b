/*
 * Turns style sheet templates into finished text by replacing names written as @name with colour
 * values, and builds QColor objects from the same kind of value strings. The name table is a
 * constant array that by_name() copies into a hash on first use; style() then looks up each name
 * it scans out of a sheet. The scanner and the table depend on each other, since a name can be
 * found only if name_char() accepts all of its characters. A name the table lacks is left in the
 * text as it stands. colour() works apart from the table and takes the value itself, not a name.
 */
#include "ui/theme.h"

#include <QHash>

namespace theme {
namespace {

// One row of the name table. Both members are plain pointers that own nothing, so the text they
// point to must outlive the first by_name() call, which copies it.
struct Named {
    const char* name;
    const char* value;
};

// The names a sheet may use, written here without the leading @. A new name must keep to lowercase
// a-z, digits and underscore, or the scan in style() stops partway through it and looks up a
// shorter name. Names must also be unique, because a later duplicate replaces the earlier one in
// the hash. Row order has no other effect.
const Named kColours[] = {
    {"brand", kBrand},
    {"brand_light", kBrandLight},
    {"brand_dark", kBrandDark},
    {"brand_deep", kBrandDeep},
    {"brand_sky", kBrandSky},
    {"brand_hover", kBrandHover},
    {"brand_pressed", kBrandPressed},
    {"brand_shade", kBrandShade},
    {"brand_fill", kBrandFill},
    {"brand_teal", kBrandTeal},
    {"brand_teal_dark", kBrandTealDark},
    {"brand_teal_fill", kBrandTealFill},
    {"floating_button", kFloatingButton},
    {"floating_button_hover", kFloatingButtonHover},
    {"surface", kSurface},
    {"surface_soft", kSurfaceSoft},
    {"focus_fill", kFocusFill},
    {"field_border", kFieldBorder},
    {"hairline", kHairline},
    {"group_border", kGroupBorder},
    {"control_border", kControlBorder},
    {"soft_border", kSoftBorder},
    {"frame_border", kFrameBorder},
    {"faint", kFaint},
    {"text_body", kTextBody},
    {"text_muted", kTextMuted},
    {"text_dark", kTextDark},
    {"text_strong", kTextStrong},
    {"heading", kHeading},
    {"text_plain", kTextPlain},
    {"text_note", kTextNote},
    {"text_grey", kTextGrey},
    {"text_faded", kTextFaded},
    {"scroll_track", kScrollTrack},
    {"scroll_handle", kScrollHandle},
    {"plain_scroll_track", kPlainScrollTrack},
    {"disabled_fill", kDisabledFill},
    {"disabled_text", kDisabledText},
    {"picture_backdrop", kPictureBackdrop},
    {"secondary", kSecondary},
    {"secondary_hover", kSecondaryHover},
    {"shadow", kShadow},
    {"success", kSuccess},
    {"success_hover", kSuccessHover},
    {"success_fill", kSuccessFill},
    {"danger", kDanger},
    {"danger_dark", kDangerDark},
    {"danger_deep", kDangerDeep},
    {"danger_fill", kDangerFill},
    {"warning", kWarning},
    {"warning_fill", kWarningFill},
    {"warning_border", kWarningBorder},
    {"warning_soft_border", kWarningSoftBorder},
    {"warning_text", kWarningText},
    {"info", kInfo},
    {"info_fill", kInfoFill},
    {"primary", kPrimary},
    {"primary_fill", kPrimaryFill},
    {"alert_text", kAlertText},
    {"badge", kBadge},
    {"panel_fill", kPanelFill},
    {"panel_shade", kPanelShade},
    {"panel_hover", kPanelHover},
    {"panel_hover_dark", kPanelHoverDark},
    {"panel_border", kPanelBorder},
    {"panel_border_hover", kPanelBorderHover},
    {"panel_border_strong", kPanelBorderStrong},
    {"panel_control", kPanelControl},
    {"panel_faint", kPanelFaint},
    {"panel_title", kPanelTitle},
    {"panel_heading", kPanelHeading},
    {"panel_text", kPanelText},
    {"panel_text_soft", kPanelTextSoft},
    {"panel_label", kPanelLabel},
    {"panel_menu_text", kPanelMenuText},
    {"panel_text_muted", kPanelTextMuted},
    {"accent", kAccent},
    {"accent_dark", kAccentDark},
    {"accent_deep", kAccentDeep},
    {"accent_navy", kAccentNavy},
    {"button_success", kButtonSuccess},
    {"button_success_hover", kButtonSuccessHover},
    {"button_danger", kButtonDanger},
    {"button_danger_hover", kButtonDangerHover},
    {"button_warning", kButtonWarning},
    {"button_warning_hover", kButtonWarningHover},
    {"button_info", kButtonInfo},
    {"button_info_hover", kButtonInfoHover},
    {"right_eye_accent", kRightEyeAccent},
    {"left_eye_accent", kLeftEyeAccent},
    {"differential_badge", kDifferentialBadge},
    {"sidebar", kSidebar},
    {"sidebar_separator", kSidebarSeparator},
    {"menu_history", kMenuHistory},
    {"menu_import", kMenuImport},
    {"menu_settings", kMenuSettings},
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
    {"drop_hover_fill", kDropHoverFill},
    {"fluo_border", kFluoBorder},
    {"fluo_fill", kFluoFill},
    {"fluo_pivot_border", kFluoPivotBorder},
    {"fluo_pivot_fill", kFluoPivotFill},
    {"fluo_progress_fill", kFluoProgressFill},
    {"fluo_text", kFluoText},
    {"fluo_deep", kFluoDeep},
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
    {"block_fill", kBlockFill},
    {"right_chip_fill", kRightChipFill},
    {"left_chip_fill", kLeftChipFill},
    {"error_text", kErrorText},
    {"error_fill", kErrorFill},
    {"error_border", kErrorBorder},
    {"notice_text", kNoticeText},
    {"notice_fill", kNoticeFill},
    {"notice_border", kNoticeBorder},
    {"result_primary", kResultPrimary},
    {"result_primary_pressed", kResultPrimaryPressed},
    {"result_secondary_text", kResultSecondaryText},
    {"result_secondary_border", kResultSecondaryBorder},
    {"result_field_hover", kResultFieldHover},
    {"result_field_default", kResultFieldDefault},
    {"result_right_bottom", kResultRightBottom},
    {"result_right_chip_text", kResultRightChipText},
    {"result_right_chip_fill", kResultRightChipFill},
    {"result_right_shadow", kResultRightShadow},
    {"result_left_bottom", kResultLeftBottom},
    {"result_left_chip_text", kResultLeftChipText},
    {"result_left_chip_fill", kResultLeftChipFill},
    {"result_left_shadow", kResultLeftShadow},
    {"add_lens_header", kAddLensHeader},
    {"right_column_top", kRightColumnTop},
    {"right_column_bottom", kRightColumnBottom},
    {"right_column_border", kRightColumnBorder},
    {"right_slot", kRightSlot},
    {"right_slot_dark", kRightSlotDark},
    {"left_column_top", kLeftColumnTop},
    {"left_column_bottom", kLeftColumnBottom},
    {"left_column_border", kLeftColumnBorder},
    {"add_lens_save_start", kAddLensSaveStart},
    {"add_lens_save_end", kAddLensSaveEnd},
    {"compare_button", kCompareButton},
    {"compare_button_hover", kCompareButtonHover},
    {"neutral_button", kNeutralButton},
    {"neutral_button_hover", kNeutralButtonHover},
    {"plain_button", kPlainButton},
    {"delete_button", kDeleteButton},
    {"delete_button_end", kDeleteButtonEnd},
    {"comparison_fill", kComparisonFill},
    {"remove_fill", kRemoveFill},
    {"remove_border", kRemoveBorder},
    {"import_right_eye", kImportRightEye},
    {"import_left_eye", kImportLeftEye},
    {"import_eye_fill", kImportEyeFill},
    {"chat_fill", kChatFill},
    {"online", kOnline},
    {"order_pending", kOrderPending},
    {"order_processing", kOrderProcessing},
    {"order_hover", kOrderHover},
    {"wizard_accent", kWizardAccent},
    {"wizard_address_fill", kWizardAddressFill},
    {"wizard_busy", kWizardBusy},
    {"wizard_success", kWizardSuccess},
    {"wizard_error", kWizardError},
    {"history_field_fill", kHistoryFieldFill},
    {"history_card_hover", kHistoryCardHover},
    {"history_read_only_fill", kHistoryReadOnlyFill},
    {"history_muted_text", kHistoryMutedText},
    {"history_error", kHistoryError},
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
};

const QHash<QString, QString>& by_name()
{
    // Built by the lambda on the first call and kept until the program exits, so the returned
    // reference stays valid between calls. C++ guarantees that concurrent first calls build it
    // only once, and as it is const afterwards, readers need no lock.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> names;
        for (const Named& c : kColours) names.insert(QString::fromLatin1(c.name), QString::fromLatin1(c.value));
        return names;
    }();
    return table;
}

// Decides where a name ends. Capitals, hyphens and accented letters are excluded, so "@brandX" is
// read as the name "brand" followed by a literal X.
bool name_char(QChar c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

// Makes one pass from left to right, with i marking the first character not yet copied. Inserted
// values go straight to the output and are not scanned again, so an @ inside a value would not be
// expanded. For "color: @brand;" the @ is at 7 and end becomes 13: "color: " is copied, the value
// of brand follows, and the remaining ";" is added after the loop.
QString style(const QString& sheet)
{
    QString out;
    // Only a starting capacity; the string still grows if the values are longer than the names
    // they replace.
    out.reserve(sheet.size());
    int i = 0;
    while (i < sheet.size()) {
        const int at = sheet.indexOf(QLatin1Char('@'), i);
        // Leaves i at the start of the unscanned tail, which the append after the loop copies. A
        // sheet without any @ comes out unchanged this way.
        if (at < 0) break;
        // Takes the longest run of name characters, so "@brand_light" is looked up whole and not
        // as "brand" with "_light" left over.
        int end = at + 1;
        while (end < sheet.size() && name_char(sheet[end])) ++end;
        // The length leaves out the @ itself: with at = 7 and end = 13 it is 5, for "brand". An
        // unknown name, or a lone @ with no name after it, yields an empty string.
        const QString value = by_name().value(sheet.mid(at + 1, end - at - 1));
        // Copies the text before the @ when a value was found, but up to end when none was, which
        // keeps the unknown "@name" in the output. An empty value in the table would therefore act
        // like a missing name.
        out += sheet.midRef(i, (value.isEmpty() ? end : at) - i);
        out += value;
        // Since end is at least at + 1, every round moves forward, even for a lone @ or for "@@".
        i = end;
    }
    // Adds what follows the last name; this is empty when the sheet ends with a name, as i then
    // equals its size.
    out += sheet.midRef(i);
    return out;
}

// Parses a colour string and sets its opacity, from 0 for transparent to 255 for opaque; 128 is
// about half.
QColor colour(const char* value, int alpha)
{
    // The braces matter: with round ones, this line would declare a function named c instead of a
    // colour.
    QColor c(QLatin1String{value});
    // Replaces any alpha that the string itself carried.
    c.setAlpha(alpha);
    return c;
}

}  // namespace theme
