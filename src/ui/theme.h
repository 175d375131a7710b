#pragma once
// The main window's colours (its pages and widgets), by name. A stylesheet
// names a colour as "@name" (the name of its constant without the k, in
// snake case) and goes through theme::style(), which writes the value in;
// code that takes a colour as text (a menu button's base colour, a gradient
// stop) uses the constant itself. Changing a value here changes it
// everywhere it is used.

#include <QString>

namespace theme {

// ---- the brand blue and its shades
inline constexpr char kBrand[] = "#1e4b92";
inline constexpr char kBrandLight[] = "#2c5aa0";
inline constexpr char kBrandDark[] = "#163b75";
inline constexpr char kBrandDeep[] = "#0f2a5a";
inline constexpr char kFloatingButton[] = "#1a5490";
inline constexpr char kFloatingButtonHover[] = "#2a6bb8";

// ---- surfaces, borders and text
inline constexpr char kSurface[] = "#ffffff";
inline constexpr char kSurfaceSoft[] = "#f8f9fa";
inline constexpr char kFocusFill[] = "#f8f9ff";
inline constexpr char kFieldBorder[] = "#e9ecef";
inline constexpr char kHairline[] = "#dee2e6";
inline constexpr char kGroupBorder[] = "#e0e0e0";
inline constexpr char kTextBody[] = "#495057";
inline constexpr char kTextMuted[] = "#6c757d";
inline constexpr char kScrollTrack[] = "#f1f3f5";
inline constexpr char kScrollHandle[] = "#c1c7cd";
inline constexpr char kDisabledFill[] = "#e2e8f0";
inline constexpr char kDisabledText[] = "#94a3b8";

// ---- the sidebar
inline constexpr char kSidebar[] = "#3a3a3a";
inline constexpr char kSidebarSeparator[] = "#555555";
inline constexpr char kMenuHistory[] = "#28a745";
inline constexpr char kMenuImport[] = "#9333ea";
inline constexpr char kMenuSettings[] = "#ffc107";
inline constexpr char kDanger[] = "#dc3545";
inline constexpr char kDangerDark[] = "#c82333";
inline constexpr char kDangerDeep[] = "#bd2130";
inline constexpr char kBadge[] = "#ff4d4f";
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
inline constexpr char kDropHoverBorder[] = "#4a90e2";
inline constexpr char kDropHoverFill[] = "#f0f8ff";
inline constexpr char kFluoBorder[] = "#00aa00";
inline constexpr char kFluoFill[] = "#1a1a1a";
inline constexpr char kFluoPivotBorder[] = "#0088ff";
inline constexpr char kFluoPivotFill[] = "#0a0a1a";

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
inline constexpr char kErrorText[] = "#991b1b";
inline constexpr char kErrorFill[] = "#fee2e2";
inline constexpr char kErrorBorder[] = "#f87171";
inline constexpr char kNoticeText[] = "#92400e";
inline constexpr char kNoticeFill[] = "#fef3c7";
inline constexpr char kNoticeBorder[] = "#f59e0b";

// ---- the history page
inline constexpr char kHistoryBorder[] = "#e2e8f0";
inline constexpr char kHistoryHoverBorder[] = "#cbd5e1";
inline constexpr char kHistoryCheckBorder[] = "#cbd5e0";
inline constexpr char kHistoryAccent[] = "#3b82f6";
inline constexpr char kHistoryAccentDark[] = "#2563eb";
inline constexpr char kHistoryAccentDeep[] = "#1d4ed8";
inline constexpr char kHistoryFieldFill[] = "#f7fafc";
inline constexpr char kHistorySoftFill[] = "#f8fafc";
inline constexpr char kHistoryCardHover[] = "#fafbfc";
inline constexpr char kHistoryReadOnlyFill[] = "#edf2f7";
inline constexpr char kHistoryChipFill[] = "#f1f5f9";
inline constexpr char kHistoryTitle[] = "#1e293b";
inline constexpr char kHistoryHeading[] = "#2d3748";
inline constexpr char kHistoryLabelText[] = "#4a5568";
inline constexpr char kHistorySubtitle[] = "#64748b";
inline constexpr char kHistoryMutedText[] = "#718096";
inline constexpr char kHistoryButtonText[] = "#334155";
inline constexpr char kHistoryError[] = "#e53e3e";
inline constexpr char kHistoryScrollTrack[] = "#f0f0f0";
inline constexpr char kHistoryScrollHover[] = "#a0aec0";
inline constexpr char kHistorySuccess[] = "#10b981";
inline constexpr char kHistorySuccessDark[] = "#059669";
inline constexpr char kHistoryDanger[] = "#ef4444";
inline constexpr char kHistoryDangerDark[] = "#dc2626";
inline constexpr char kHistoryWarning[] = "#f59e0b";
inline constexpr char kHistoryWarningDark[] = "#d97706";
inline constexpr char kHistoryInfo[] = "#0ea5e9";
inline constexpr char kHistoryInfoDark[] = "#0284c7";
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
// The left eye's title in the edit dialog (the right one is the brand blue).
inline constexpr char kHistoryLeftTitle[] = "#4a919a";

// The sheet with every "@name" replaced by that colour's value. A name the
// theme lacks is left as written (Qt then ignores the rule).
QString style(const QString& sheet);

}  // namespace theme
