#pragma once
// The main window's colours (its pages and widgets), by name. A stylesheet
// names a colour as "@name" (the name of its constant without the k, in
// snake case) and goes through theme::style(), which writes the value in;
// code that takes a colour as text (a menu button's base colour, a gradient
// stop) uses the constant itself. Changing a value here changes it
// everywhere it is used.

#include <QColor>
#include <QString>

namespace theme {

// ---- the brand blue and its shades
inline constexpr char kBrand[] = "#1e4b92";
inline constexpr char kBrandLight[] = "#2c5aa0";
inline constexpr char kBrandDark[] = "#163b75";
inline constexpr char kBrandDeep[] = "#0f2a5a";
// The light blue beside it (a preview under a dragged file, drawn icons).
inline constexpr char kBrandSky[] = "#4a90e2";
// A brand button under the pointer, pressed, and the far end of its gradient.
inline constexpr char kBrandHover[] = "#163a73";
inline constexpr char kBrandPressed[] = "#1a3d75";
inline constexpr char kBrandShade[] = "#1a3d7a";
// Pale brand: the details dialog's title band and quadrant disc.
inline constexpr char kBrandFill[] = "#e8f4fc";
// The brand's second colour (the wearer browser, the left eye's titles).
inline constexpr char kBrandTeal[] = "#4a919a";
inline constexpr char kBrandTealDark[] = "#3b7d80";
inline constexpr char kBrandTealFill[] = "#e8f4f4";
// The floating buttons' blue, also the support chat's own colour.
inline constexpr char kFloatingButton[] = "#1a5490";
inline constexpr char kFloatingButtonHover[] = "#2a6bb8";

// ---- surfaces, borders and text
inline constexpr char kSurface[] = "#ffffff";
inline constexpr char kSurfaceSoft[] = "#f8f9fa";
inline constexpr char kFocusFill[] = "#f8f9ff";
inline constexpr char kFieldBorder[] = "#e9ecef";
inline constexpr char kHairline[] = "#dee2e6";
inline constexpr char kGroupBorder[] = "#e0e0e0";
inline constexpr char kControlBorder[] = "#ced4da";
inline constexpr char kSoftBorder[] = "#ddd";
inline constexpr char kFrameBorder[] = "#ccc";
// Disabled buttons and dashed guide lines.
inline constexpr char kFaint[] = "#adb5bd";
inline constexpr char kTextBody[] = "#495057";
inline constexpr char kTextMuted[] = "#6c757d";
inline constexpr char kTextDark[] = "#343a40";
inline constexpr char kTextStrong[] = "#212529";
inline constexpr char kHeading[] = "#2c3e50";
inline constexpr char kTextPlain[] = "#333";
inline constexpr char kTextNote[] = "#555";
inline constexpr char kTextGrey[] = "#666";
inline constexpr char kTextFaded[] = "#999";
inline constexpr char kScrollTrack[] = "#f1f3f5";
inline constexpr char kScrollHandle[] = "#c1c7cd";
inline constexpr char kPlainScrollTrack[] = "#f0f0f0";
inline constexpr char kDisabledFill[] = "#e2e8f0";
inline constexpr char kDisabledText[] = "#94a3b8";
// Behind a picture shown on its own, full size.
inline constexpr char kPictureBackdrop[] = "#1a1a1a";
// Grey buttons (Cancel, Later, Close).
inline constexpr char kSecondary[] = "#6c757d";
inline constexpr char kSecondaryHover[] = "#5a6268";
// Drop shadows, at the opacity each widget gives (theme::colour).
inline constexpr char kShadow[] = "#000000";

// ---- how something went: status lines, labels and coloured buttons
inline constexpr char kSuccess[] = "#28a745";
inline constexpr char kSuccessHover[] = "#218838";
inline constexpr char kSuccessFill[] = "#d4edda";
inline constexpr char kDanger[] = "#dc3545";
inline constexpr char kDangerDark[] = "#c82333";
inline constexpr char kDangerDeep[] = "#bd2130";
inline constexpr char kDangerFill[] = "#f8d7da";
inline constexpr char kWarning[] = "#ffc107";
inline constexpr char kWarningFill[] = "#fff3cd";
inline constexpr char kWarningBorder[] = "#ffeaa7";
inline constexpr char kWarningSoftBorder[] = "#ffe69c";
inline constexpr char kWarningText[] = "#664d03";
inline constexpr char kInfo[] = "#17a2b8";
inline constexpr char kInfoFill[] = "#d1ecf1";
inline constexpr char kPrimary[] = "#007bff";
inline constexpr char kPrimaryFill[] = "#e7f3ff";
inline constexpr char kAlertText[] = "#d9534f";
inline constexpr char kBadge[] = "#ff4d4f";

// ---- slate panels (the history page, the add-lens, auto-import and
// documentation dialogs, the classic result page)
inline constexpr char kPanelFill[] = "#f8fafc";
inline constexpr char kPanelShade[] = "#f1f5f9";
inline constexpr char kPanelHover[] = "#f3f4f6";
inline constexpr char kPanelHoverDark[] = "#e5e7eb";
inline constexpr char kPanelBorder[] = "#e2e8f0";
inline constexpr char kPanelBorderHover[] = "#cbd5e1";
inline constexpr char kPanelBorderStrong[] = "#94a3b8";
// Check box borders, scroll handles and disabled buttons; their faint text.
inline constexpr char kPanelControl[] = "#cbd5e0";
inline constexpr char kPanelFaint[] = "#a0aec0";
inline constexpr char kPanelTitle[] = "#1e293b";
inline constexpr char kPanelHeading[] = "#2d3748";
inline constexpr char kPanelText[] = "#334155";
inline constexpr char kPanelTextSoft[] = "#475569";
inline constexpr char kPanelLabel[] = "#4a5568";
inline constexpr char kPanelMenuText[] = "#374151";
inline constexpr char kPanelTextMuted[] = "#64748b";
inline constexpr char kAccent[] = "#3b82f6";
inline constexpr char kAccentDark[] = "#2563eb";
inline constexpr char kAccentDeep[] = "#1d4ed8";
inline constexpr char kAccentNavy[] = "#1e40af";
// Coloured buttons: background, then under the pointer.
inline constexpr char kButtonSuccess[] = "#10b981";
inline constexpr char kButtonSuccessHover[] = "#059669";
inline constexpr char kButtonDanger[] = "#ef4444";
inline constexpr char kButtonDangerHover[] = "#dc2626";
inline constexpr char kButtonWarning[] = "#f59e0b";
inline constexpr char kButtonWarningHover[] = "#d97706";
inline constexpr char kButtonInfo[] = "#0ea5e9";
inline constexpr char kButtonInfoHover[] = "#0284c7";

// ---- the eyes in the wearer's records: the right eye in purple, the left
// one in blue (documentation boxes, photo badges)
inline constexpr char kRightEyeAccent[] = "#7b1fa2";
inline constexpr char kLeftEyeAccent[] = "#1565c0";
// A photo badge of a differential figure.
inline constexpr char kDifferentialBadge[] = "#dc2626";

// ---- the sidebar
inline constexpr char kSidebar[] = "#3a3a3a";
inline constexpr char kSidebarSeparator[] = "#555555";
inline constexpr char kMenuHistory[] = "#28a745";
inline constexpr char kMenuImport[] = "#9333ea";
inline constexpr char kMenuSettings[] = "#ffc107";
// A menu button given no colour of its own.
inline constexpr char kMenuDefault[] = "#4a90e2";

// ---- the result action buttons: top and bottom gradient stops
inline constexpr char kSaveTop[] = "#E53935";
inline constexpr char kSaveBottom[] = "#C62828";
inline constexpr char kSaveHoverTop[] = "#F44336";
inline constexpr char kSaveHoverBottom[] = "#D32F2F";
inline constexpr char kSavePressedBottom[] = "#B71C1C";
inline constexpr char kSendTop[] = "#3B82F6";
inline constexpr char kSendBottom[] = "#1E40AF";
inline constexpr char kSendHoverTop[] = "#60A5FA";
inline constexpr char kSendPressedBottom[] = "#1E3A8A";
inline constexpr char kCopyTop[] = "#10B981";
inline constexpr char kCopyBottom[] = "#047857";
inline constexpr char kCopyHoverTop[] = "#34D399";
inline constexpr char kCopyPressedBottom[] = "#065F46";
inline constexpr char kPdfTop[] = "#FDE047";
inline constexpr char kPdfBottom[] = "#EAB308";
inline constexpr char kPdfHoverTop[] = "#FEF08A";
inline constexpr char kPdfPressedBottom[] = "#CA8A04";
inline constexpr char kPdfText[] = "#1F2937";

// ---- topography previews and fluorescein pictures
inline constexpr char kDropBorder[] = "#d0d0d0";
inline constexpr char kDropHoverFill[] = "#f0f8ff";
inline constexpr char kFluoBorder[] = "#00aa00";
inline constexpr char kFluoFill[] = "#1a1a1a";
inline constexpr char kFluoPivotBorder[] = "#0088ff";
inline constexpr char kFluoPivotFill[] = "#0a0a1a";
// The progress box while the pictures are drawn: green on black.
inline constexpr char kFluoProgressFill[] = "#2b2b2b";
inline constexpr char kFluoText[] = "#00ff00";
inline constexpr char kFluoDeep[] = "#003300";

// ---- result cards: the right eye in violet, the left one in blue
inline constexpr char kRightCardTop[] = "#faf5ff";
inline constexpr char kRightCardBottom[] = "#f6f1fe";
inline constexpr char kRightCardTitle[] = "#6b21a8";
inline constexpr char kRightCardSeparator[] = "#d8b4fe";
inline constexpr char kRightCardNames[] = "#7c3aed";
inline constexpr char kRightChipBorder[] = "#c4b5fd";
inline constexpr char kLeftCardTop[] = "#f0f9ff";
inline constexpr char kLeftCardBottom[] = "#e6f3fc";
inline constexpr char kLeftCardTitle[] = "#1e40af";
inline constexpr char kLeftCardSeparator[] = "#93c5fd";
inline constexpr char kLeftCardNames[] = "#2563eb";
inline constexpr char kCardBorder[] = "#e5e7eb";
inline constexpr char kCardHoverBorder[] = "#cbd5e1";
inline constexpr char kBlockBorder[] = "#e2e8f0";
inline constexpr char kCardFieldFocus[] = "#7c3aed";
inline constexpr char kCardValue[] = "#334155";
inline constexpr char kCardSummary[] = "#475569";
inline constexpr char kBlockFill[] = "rgba(255, 255, 255, 0.75)";
inline constexpr char kRightChipFill[] = "rgba(124, 58, 237, 0.10)";
inline constexpr char kLeftChipFill[] = "rgba(37, 99, 235, 0.10)";
inline constexpr char kErrorText[] = "#991b1b";
inline constexpr char kErrorFill[] = "#fee2e2";
inline constexpr char kErrorBorder[] = "#f87171";
inline constexpr char kNoticeText[] = "#92400e";
inline constexpr char kNoticeFill[] = "#fef3c7";
inline constexpr char kNoticeBorder[] = "#f59e0b";

// ---- the classic result page (its per-eye cards share the result cards'
// title, separator and name colours)
inline constexpr char kResultPrimary[] = "#1565c0";
inline constexpr char kResultPrimaryPressed[] = "#0a3d91";
inline constexpr char kResultSecondaryText[] = "#546e7a";
inline constexpr char kResultSecondaryBorder[] = "#e0e7ff";
inline constexpr char kResultFieldHover[] = "#fefefe";
// A parameter field given no colour of its own.
inline constexpr char kResultFieldDefault[] = "#2196F3";
inline constexpr char kResultRightBottom[] = "#f3e8ff";
inline constexpr char kResultRightChipText[] = "#581c87";
inline constexpr char kResultRightChipFill[] = "rgba(196, 181, 253, 0.4)";
inline constexpr char kResultRightShadow[] = "#8b4513";
inline constexpr char kResultLeftBottom[] = "#e0f2fe";
inline constexpr char kResultLeftChipText[] = "#1e3a8a";
inline constexpr char kResultLeftChipFill[] = "rgba(147, 197, 253, 0.4)";
inline constexpr char kResultLeftShadow[] = "#3b82f6";

// ---- the add-lens dialog: its header band, then each eye's columns
inline constexpr char kAddLensHeader[] = "#667eea";
inline constexpr char kRightColumnTop[] = "#faf5ff";
inline constexpr char kRightColumnBottom[] = "#f3e8ff";
inline constexpr char kRightColumnBorder[] = "#e9d5ff";
inline constexpr char kRightSlot[] = "#a855f7";
inline constexpr char kRightSlotDark[] = "#7c3aed";
inline constexpr char kLeftColumnTop[] = "#eff6ff";
inline constexpr char kLeftColumnBottom[] = "#dbeafe";
inline constexpr char kLeftColumnBorder[] = "#bfdbfe";
inline constexpr char kAddLensSaveStart[] = "#22c55e";
inline constexpr char kAddLensSaveEnd[] = "#16a34a";

// ---- the wearer browser and the lens comparison
inline constexpr char kCompareButton[] = "#003580";
inline constexpr char kCompareButtonHover[] = "#00204d";
inline constexpr char kNeutralButton[] = "#929291";
inline constexpr char kNeutralButtonHover[] = "#7c7c7b";
inline constexpr char kPlainButton[] = "#e0e0e0";
inline constexpr char kDeleteButton[] = "#e53e3e";
inline constexpr char kDeleteButtonEnd[] = "#c53030";
inline constexpr char kComparisonFill[] = "#f5f7fa";
inline constexpr char kRemoveFill[] = "#ffebee";
inline constexpr char kRemoveBorder[] = "#ffcdd2";

// ---- the auto-import table's eye cells
inline constexpr char kImportRightEye[] = "#0000ff";
inline constexpr char kImportLeftEye[] = "#008000";
// Lightened a little where it is used.
inline constexpr char kImportEyeFill[] = "#c0c0c0";

// ---- the support chat and its recent orders
inline constexpr char kChatFill[] = "#f5f7fb";
inline constexpr char kOnline[] = "#52c41a";
inline constexpr char kOrderPending[] = "#faad14";
inline constexpr char kOrderProcessing[] = "#1890ff";
inline constexpr char kOrderHover[] = "#e6f7ff";

// ---- the setup wizard
inline constexpr char kWizardAccent[] = "#2196F3";
inline constexpr char kWizardAddressFill[] = "#e3f2fd";
inline constexpr char kWizardBusy[] = "#ff9800";
inline constexpr char kWizardSuccess[] = "#4caf50";
inline constexpr char kWizardError[] = "#f44336";

// ---- the history page
inline constexpr char kHistoryFieldFill[] = "#f7fafc";
inline constexpr char kHistoryCardHover[] = "#fafbfc";
inline constexpr char kHistoryReadOnlyFill[] = "#edf2f7";
inline constexpr char kHistoryMutedText[] = "#718096";
inline constexpr char kHistoryError[] = "#e53e3e";
// A card's header strip and status badge: sent, then saved.
inline constexpr char kHistorySentTop[] = "#e0f2fe";
inline constexpr char kHistorySentBottom[] = "#f0f9ff";
inline constexpr char kHistorySentBadgeText[] = "#065f46";
inline constexpr char kHistorySentBadgeFill[] = "#d1fae5";
inline constexpr char kHistorySavedBadgeText[] = "#1e40af";
inline constexpr char kHistorySavedBadgeFill[] = "#dbeafe";
// A card's eye lines: the right eye in violet, the left one in blue.
inline constexpr char kHistoryRightBorder[] = "#c4b5fd";
inline constexpr char kHistoryRightText[] = "#6d28d9";
inline constexpr char kHistoryRightFill[] = "#f5f3ff";
inline constexpr char kHistoryLeftBorder[] = "#93c5fd";
inline constexpr char kHistoryLeftFill[] = "#eff6ff";


// The sheet with every "@name" replaced by that colour's value. A name the
// theme lacks is left as written (Qt then ignores the rule).
QString style(const QString& sheet);

// A colour of the theme at an opacity from 0 (clear) to 255 (a drop shadow).
QColor colour(const char* value, int alpha = 255);

}  // namespace theme
