// Translation tables, language file and translation manager.

#include "core/translation_manager.h"
#include "utils/json_file.h"
#include "utils/translations.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using core::ModernTranslationManager;
using translations::Table;

// Decodes a UTF-8 literal into a QString. Keys and values below hold emoji, accents and Chinese,
// so they go through this helper before being compared; where a plain literal is used directly, as
// in the lookups of "KFlat", the text is pure ASCII.
QString u(const char* text) { return QString::fromUtf8(text); }

// Every key the interface writes, by what the English table does with it:
// gives the key itself, gives another text, or lacks it (Chinese only).
const char* const kSameInEnglish[] = {
    // Main window, sidebar, eye groups and start-up
    "⚙️",
    "10.0",
    "Account Settings",
    "Auto Import Topo",
    "Axis",
    "Zozorivov",
    "Zozorivov Lens Parameters",
    "Calculation",
    "Calculation Error",
    "Calculation Results",
    "📊 Calculation Results",
    "Chat Support",
    "🌐 Choose Your Language",
    "Copy Parameters 📋",
    "Copy Values",
    "📋 Copy Values",
    "Corneal ø 30°",
    "Cylinder",
    "📝 Edit",
    "Error opening account modal",
    "Exc Flat",
    "Exit Application",
    "Export PDF",
    "📄 Export PDF",
    "Import Error",
    "imported successfully for",
    "Language Selection / Sélection de langue / 语言选择",
    "Left Eye (OS) - VYR Night",
    "Method 'modal_account_number' not found.",
    "Name",
    "No calculation results available.",
    "No Results",
    "Open Chat Support",
    "📦 Order and Calculation History",
    "Order History",
    "✅ Parameters successfully loaded from the dropped file.",
    "Patient Name",
    "PDF",
    "👁️🗨️ Photo documentation",
    "Print (PDF)",
    "Right Eye (OD) - VYR Night",
    "Save Order",
    "💾 Save Order",
    "Select your preferred language / Choisissez votre langue / 选择您的语言",
    "🚀 Send Order",
    "Send Order 📤",
    "Settings",
    "Settings Error",
    "Sphere",
    "Topography",
    "View patients and lenses",
    "VYR Night XOB",
    "VYR Night XOV",
    // Calculation, result cards and result page
    "11.0",
    "Fluorescein Pattern",
    "Internal Astigmatism",
    "K Steep must be greater than K Flat for the left eye (OS).",
    "K Steep must be greater than K Flat for the right eye (OD).",
    "Left Eye Keratometry (OS)",
    "⚠️ No reference",
    "No valid data found for either eye.",
    "Order Saved",
    "Order Sent",
    "Order successfully sent to the Cadrelle Order API.",
    "Please enter values for at least one eye.",
    "Results for",
    "Right Eye Keratometry (OD)",
    "Unable to calculate lens parameters. Please check input values.",
    "Unable to validate KFlat/KSteep values",
    "Unable to validate values",
    "Validation Error",
    "✓ Values copied to clipboard",
    "Zo:",
    // Result actions and order sending
    "Account Number:",
    "All fields have been cleared for the next calculation.",
    "Copy Error",
    "© Cadrelle Laboratory",
    "Lens Parameters",
    "Missing Dependency",
    "No Data",
    "Not specified",
    "✅ Order sent!",
    "Order successfully sent to the Cadrelle Order API and saved to history.",
    "Parameter",
    "Patient:",
    "PDF Export Error",
    "Report generated automatically by Cadrelle Zozorivov",
    "Results successfully saved to database and visible in history.",
    "Save Error",
    "Save Success",
    "Send Error",
    "❌ System error",
    "Value",
    // History page
    "➕ Add photo",
    "Are you sure you want to delete all photos?",
    "Are you sure you want to delete this order?",
    "Confirm Deletion",
    "🗑 Delete",
    "Filters:",
    "Manage Photos",
    "Manage your orders and view calculation details",
    "Missing file",
    "✏️ Modify Order",
    "No data available",
    "No photos available",
    "Order and Calculation History",
    "Order deleted successfully ✅",
    "📄 PDF",
    "📷 Photo Documentation",
    "Reset",
    "💾 Save",
    "🔍 Search by name...",
    "Select Eye",
    "📤 Send Order",
    "Statistics Overview",
    "This action cannot be undone.",
    "Which eye is this image for?",
    // Wearers, lens pairs, photos and comparison
    "➕ Add a pair of lenses",
    "Add or modify comments...",
    "Analysis Statistics",
    "Are you sure you want to delete this photo?",
    "Close Comparison",
    "Compare selected lenses",
    "Corneal diameter",
    "Current Parameters",
    "Delete",
    "Delete Photo",
    "Delete this photo?",
    "Image preview",
    "Images (*.png *.jpg *.jpeg *.bmp *.gif)",
    "LEFT EYE (OS)",
    "👁 Left Eye (OS)",
    "🔁 Lens Comparison",
    "Lens Optimization",
    "Lens Order Sent",
    "Lens order successfully sent and saved to history.",
    "LENS PARAMETER OPTIMIZATION",
    "👓 Lens Parameters",
    "🔍 Lenses details - Photos and Documentation",
    "List of registered wearers",
    "OD (Right eye)",
    "Optimized Parameters",
    "Order sending failed, but parameters have been saved to history.",
    "OS (Left Eye)",
    "👁️ Patients and Lenses",
    "Photo",
    "📷 Photos",
    "🔬 Refraction",
    "RIGHT EYE (OD)",
    "👁 Right Eye (OD)",
    "🔍 Search wearers by reference...",
    "Send Failed",
    "Example starting values",
    "No lens pair on record for this wearer: the optimized values below are example starting values. Check each "
    "one before saving or sending.",
    "No lens pair chosen in the list: the values below start from this wearer's newest pair on record (%1). Check "
    "each one before saving or sending.",
    "These optimized values are still the example starting values, which nobody entered:",
    "Use them anyway?",
    "Show lenses 👀",
    "🌍 Topographies",
    "Topography Data",
    "Unable to load image",
    "Unable to load statistical image",
    "Used parameters",
    "💬 User comment",
    "📝 User's Comment",
    "Wearer Details",
    "Wearer details",
    // Topography import, readers and details
    "Actions",
    "All",
    "Astigmatism:",
    "Axis Flat:",
    "Axis Steep:",
    "Browse",
    "Date",
    "Ecc Flat:",
    "Ecc Steep:",
    "Eccentricity by Quadrant",
    "Eye",
    "Eye:",
    "Files",
    "Filter by type:",
    "High",
    "Import successful",
    "Import this topography",
    "Inferior",
    "K Flat:",
    "K Steep:",
    "Keratometry",
    "Low",
    "Medmont",
    "Nasal",
    "No topographies found",
    "Patient Information",
    "Pentacam",
    "Phoenix",
    "Please select a valid folder",
    "Scan Topographies",
    "Select topography folder",
    "Superior",
    "Temporal",
    "TMS-4",
    "Topograph:",
    "topographies found",
    "Topography Details",
    "Type",
    "Unable to import this topography",
    // Differential topography
    "All supported files",
    "Baseline topography imported successfully!",
    "Baseline topography required",
    "Differential analysis completed successfully!",
    "Differential image",
    "Error during differential calculation",
    "Error during import",
    "Import Baseline Topography",
    "Import Differential Topography",
    "Import first a baseline topography (before remodeling) via normal import (right-click → Import), then return here to import follow-up topography.",
    "Import Follow-up Topography",
    "Import follow-up topography now (after remodeling) to generate differential analysis.",
    "Import Successful",
    "Pivot file",
    "Please first import a baseline topography for this eye",
    "Select baseline topography",
    "Select follow-up topography",
    "Statistical analysis",
    "Unable to generate differential analysis",
    "Unable to import baseline topography",
    // Settings, LAN, setup and updates
    "ℹ️",
    "Advanced Configuration",
    "Client Connection",
    "Configuration Updated",
    "Connect",
    "Connected",
    "Connection:",
    "Disconnect",
    "Enter your account number",
    "Folder Monitoring",
    "Interface Language",
    "Mode:",
    "Monitoring Folder:",
    "Network Actions",
    "Network configuration has been updated. Restart recommended.",
    "Network Info",
    "Network Status",
    "Network system not available",
    "Not Available",
    "Offline",
    "Online",
    "Port:",
    "Reconfigure Server/Client Mode",
    "Reconnecting…",
    "Select folder to monitor for new topographies",
    "Select Language:",
    "Select Monitoring Folder",
    "Server IP:",
    "Settings saved successfully.",
    "Settings saved. Language changed.",
    "The application will automatically detect new topography files in this folder.",
    "The interface language will be changed after saving.",
    // Support chat
    "👤 Account:",
    "All messages have been permanently deleted from the server.",
    "⚠️ All messages will be permanently deleted from the server (PostgreSQL).",
    "Arbelo Support - Live Chat",
    "Arbelo Support Team",
    "Are you sure you want to close this conversation with",
    "Available",
    "Click for details",
    "Click on a conversation to start",
    "Close Conversation",
    "Close conversation and delete messages from server",
    "Contact Details",
    "Contact Information",
    "Conversation Closed",
    "✅ Conversation closed. All messages have been deleted from the server.",
    "Conversations",
    "📅 Created:",
    "Customer Support",
    "Diameter:",
    "Error loading order details:",
    "Error loading orders",
    "Failed to close the conversation. Please check your connection and try again.",
    "Failed to send message. Please check your connection.",
    "has been closed.",
    "How can we help you today?",
    "ID:",
    "Information",
    "👁️ Left Eye (OS):",
    "+ New Conversation",
    "New Conversation",
    "No contact selected",
    "No Conversation",
    "No orders found",
    "● Offline",
    "● Online",
    "🟢 Online - Typically replies in minutes",
    "📋 Order Details",
    "Please select a conversation first.",
    "Recent Orders",
    "👁️ Right Eye (OD):",
    "Role:",
    "Select 'Order Support' to view orders",
    "Select a contact from the list to start a conversation.",
    "Select a conversation",
    "Status:",
    "📊 Status:",
    "Technical support has ended the conversation.",
    "The conversation with",
    "This conversation is closed",
    "Type a message...",
    "Welcome! A support agent will respond to your message shortly.",
    // Shared words
    "--",
    "👁️",
    "0",
    "Cancel",
    "Close",
    "Date:",
    "Error",
    "Left Eye (OS)",
    "Name:",
    "Normal",
    "OK",
    "Patient",
    "Right Eye (OD)",
    "Save",
    "Send Order",
    "Success",
    "text",
    "Unknown",
    "VYR Night",
    // Other texts
    "10.5",
    "Account Settings & Folder Monitoring",
    "Active",
    "Add photo",
    "API Error",
    "API Exception",
    "🔬 Zozorivov Lens Parameters",
    "✅ Calculation results copied to clipboard!",
    "❌ Cancel",
    "Cannot add photo",
    "Cannot save",
    "Changes saved successfully!",
    "Clear",
    "🗑️ Clear",
    "Clear All",
    "Click 'Generate' to create fluorescein pattern",
    "✖️ Close",
    "Copy Success",
    "📊 Detailed Report",
    "Dropbox",
    "Dropbox OAuth2 Authentication",
    "Edit",
    "Error importing topography",
    "Error loading image",
    "Error scanning",
    "Error: file not found",
    "Export",
    "Export Successful",
    "💾 Export to JSON",
    "Failed to start directory surveillance",
    "Failed to stop directory surveillance",
    "Fluo and Topo",
    "Formats:",
    "General information",
    "🔬 Generate Fluorescein",
    "Generating optimized pattern...",
    "Import",
    "Import All",
    "📁 Import by Type",
    "Import failed",
    "Import Path Not Set",
    "📁 Import Topography",
    "Internal Astigmatism:",
    "Invalid Format",
    "Language / 语言:",
    "Left Eye",
    "Lenses details - Photos and Documentation",
    "📋 Load Existing Pivot",
    "New",
    "No import path is set. Please configure it in the account modal (🔒).",
    "No parameters found",
    "OD (Right Eye)",
    "👁️ OD - Right eye",
    "Order successfully saved. You can now view it in the History tab.",
    "Order successfully saved. You can now view it in the History tab.\n\nAll fields have been cleared for the next calculation.",
    "✅ Order successfully sent to the Cadrelle Order API and saved to history.",
    "👁️ OS - Left eye",
    "Patient Name:",
    "PDF Error",
    "Photo added successfully!",
    "Photo Documentation",
    "Photos",
    "Previous parameters",
    "Results",
    "✅ Results successfully saved to database and visible in history.",
    "Right Eye",
    "Scan completed",
    "Scanning...",
    "Search wearers by reference...",
    "💾 Send Order",
    "Settings Saved",
    "Started watchdog observer",
    "Stopped watchdog observer",
    "Test Clear Functionality",
    "🌀 Topographies:",
    "Topography imported successfully",
    "Topography Manager",
    "User comment",
    "VYR Night Dozevudive 📐",
    "VYR Night Chat Support",
    "Watchdog Error",
    "Watchdog Status:",
    // Texts of the first-hour mends: stored key, outdated results, chat status.
    "🔒 Key stored - leave empty to keep it",
    "⚠️ Out of date - press Zozorivov again",
    "Results out of date",
    "The fields changed after the last calculation:",
    "Press Zozorivov again to update the results.",
    "⚪ Support service not configured",
    "🔴 Offline - the support service cannot be reached",
    // Texts shown in one language per screen.
    "General Information",
    "Ortho-K Lenses",
    "Right Eye (OD) - VYR Night T",
    "Left Eye (OS) - VYR Night T",
    "✓ Lens parameters calculated successfully",
    "🔍 Details",
    "👤 Patient Name:",
    "Diameter",
    "💾 Save Changes",
    "🔁 Lens Comparison - {count} pairs",
    "files",
    "Modify Eye",
    "differential",
    "Please contact support if this persists.",
    "No lens parameters to export to PDF.",
    "PDF Export",
    "✅ PDF exported successfully!",
    "File:",
    "Error exporting PDF:",
    "No calculation results to copy.\nPlease calculate lens parameters first.",
    "No valid lens parameters to copy.\nMake sure P and S values are calculated.",
    "Error during calculation:",
    "Failed to delete order:",
    "Select Image",
    "Images",
    "Failed to copy photo:",
    "Failed to delete photo:",
    "Failed to add photo:",
    "Failed to delete photos:",
    "Error loading data:",
    // Waiting on the ordering and support services.
    "⏳ An order is already being sent. Please wait for its result before sending another one.",
    "⏳ A connection test is already running. Please wait for its result.",
    "⏳ Waiting for the support service...",
    "⏳ Loading orders...",
    "⏳ A request to the support service is still on its way. Please wait for its answer.",
    "Not configured",
    // File dialogs' types and the report's save dialog.
    "All Files",
    "PDF Files",
    "Save PDF Report",
    // The history page's send result.
    "Order Send Result",
    "Order not found in database",
    "Order sent to Ordrix!",
};

// Keys whose English value must exist, be non-empty and differ from the key. Many are French
// source texts; others are identifiers such as "btn_browse", or texts that mix languages, such as
// "Close / Fermer / 关闭". A key whose English value becomes identical to it has to move to
// kSameInEnglish, because the tables test compares the two kinds in opposite ways and also counts
// the identical ones.
const char* const kOtherInEnglish[] = {
    // Main window, sidebar, eye groups and start-up
    "Close / Fermer / 关闭",
    "Commande",
    "Copie",
    "Nettoyer les champs",
    "Sauvegarde",
    "Topographie OD",
    "Topographie OD\n\nClick droit pour importer",
    "Topographie OS",
    "Topographie OS\n\nClick droit pour importer",
    // Result actions and order sending
    "❌ Impossible de créer ou trouver le patient",
    "❌ Nom du porteur manquant",
    "❌ Paramètres incomplets pour le calcul des lentilles",
    "❌ Remplir au moins un œil complet",
    // Wearers, lens pairs, photos and comparison
    "Aucune lentille enregistrée pour ce porteur",
    "Aucune topographie\ndisponible",
    "⚠️ Cette action supprimera également toutes les lentilles associées et leurs données (topographies, photos, etc.).",
    "Confirmer la suppression",
    "Erreur lors de la suppression:",
    "Excentricity",
    "🔬 Images Fluo",
    "Impossible d'ajouter la photo",
    "Impossible de sauvegarder",
    "La paire de lentilles a été supprimée avec succès.",
    "Le porteur a été supprimé avec succès.",
    "Le système de topographie différentielle n'est pas disponible",
    "⚠️ Les données associées (topographies, pivots, photos) seront également supprimées.",
    "Modifications sauvegardées!",
    "💬 Notes Patient",
    "Photo ajoutée avec succès!",
    "📋 Référence Lentille",
    "Succès",
    "Suppression réussie",
    "🗑️ Supprimer ce porteur",
    "🗑️ Supprimer cette paire de lentilles",
    "Sélectionner une photo",
    "Sélectionnez une lentille pour voir les topographies",
    "Taille réelle",
    "Topographie",
    "🌀 Topographies Cornéennes",
    "Voulez-vous vraiment supprimer cette paire de lentilles (%1) ?",
    "Voulez-vous vraiment supprimer le porteur « %1 » ?",
    // Topography import, readers and details
    "Chemin du dossier à scanner...",
    "📊 Détails topographie",
    "🗑️ Effacer",
    "📥 Import Automatique de Topographies",
    "Importer",
    "📥 Importer topographie",
    "🔍 Scanner de Topographies",
    "Sélectionnez un dossier pour scanner automatiquement toutes les topographies",
    // Differential topography
    "Annuler",
    "Base topography detected for eye",
    "baseline_topography",
    "comparative_analysis",
    "curvature_change",
    "curvature_change_max",
    "curvature_change_mean",
    "curvature_change_min",
    "curvature_change_range",
    "curvature_change_std",
    "curvature_distribution",
    "curvature_stats",
    "difference",
    "differential_topography",
    "elevation_change_max",
    "elevation_change_mean",
    "elevation_change_min",
    "elevation_change_range",
    "elevation_change_std",
    "elevation_distribution",
    "elevation_stats",
    "followup_topography",
    "Galerie d'Images Différentielles",
    "❌ Impossible de charger l'image statistique",
    "No baseline topography detected for eye",
    "Paramètres",
    "statistical_analysis",
    "total_points",
    "Œil:",
    // Settings, LAN, setup and updates
    "Authentification OK",
    "Authentification validée!",
    "Authentification échouée",
    "Collez le token fourni par le serveur",
    "Configuration réseau",
    "Connexion réussie!",
    "Erreur inconnue",
    "Erreur serveur",
    "Erreur:",
    "Informations réseau",
    "En ligne",
    "Hors ligne",
    "Reconnexion…",
    "L'API est prête.",
    "L'API Ordrix est prête à recevoir des commandes.",
    "Reconfigurer serveur/client",
    "Réponse:",
    "Test Connexion",
    "Vos credentials sont corrects.",
    "Vos credentials sont valides.",
    "- Votre clé API",
    "- Votre numéro de compte",
    "Vérifiez:",
    // Ordering-service configuration
    "Clé API:",
    "Configuration API - Mirelune",
    "Configuration API Cadrelle",
    "✅ Configuration API sauvegardée de manière sécurisée!",
    "✅ Configuration chargée",
    "Configuration incomplète",
    "⚠️ Configuration manquante",
    "Configuration non testée",
    "Configuration sauvegardée",
    "✅ Connexion API réussie",
    "✅ Connexion API réussie!",
    "❌ Erreur",
    "❌ Erreur API",
    "❌ Erreur de connexion",
    "Erreur de sauvegarde",
    "IMPORTANT: Vos clés API seront chiffrées et stockées de manière sécurisée. Ne partagez jamais ces informations avec des tiers.",
    "❌ Impossible de sauvegarder",
    "L'URL doit commencer par http:// ou https://",
    "Le test de connexion a échoué. Sauvegarder quand même?",
    "Sauvegarder",
    "Statut",
    "Sécurité",
    "⚠️ Sécurité",
    "Test échoué",
    "Tester Connexion",
    "Tester la connexion lors de la sauvegarde",
    "❌ Timeout de connexion",
    "❌ Timeout: Impossible de joindre l'API",
    "URL API:",
    "URL invalide",
    "Veuillez saisir l'URL et la clé API",
    "Votre clé API sécurisée",
    "⚠️ Vous utilisez HTTP (non sécurisé). Il est recommandé d'utiliser HTTPS. Continuer quand même?",
    // Support chat
    "pending",
    // Shared words
    "curvature",
    "Erreur",
    "Exc steep",
    "K steep",
    "KFlat",
    "saved",
    "sent",
    // Other texts
    "0% = Pas de nettoyage, 100% = Nettoyage maximal",
    "➕ Add a pair of lenses (添加一副镜片)",
    "🛑 Annuler",
    "Aucun pivot",
    "btn_browse",
    "btn_confirm",
    "🔄 Chargement des topographes...",
    "Click droit pour importer",
    "Configuration de l'Extraction",
    "Dossier d'entrée:",
    "DVO",
    "Détails topographie",
    "Erreur d'export",
    "Erreur d'extraction",
    "Erreur d'impression",
    "Erreur de validation",
    "🛑 Extraction annulée",
    "Extraction démarrée",
    "Extraction réussie",
    "Extraction réussie!",
    "Extraction échouée",
    "🔬 Extraire les Données",
    "failed",
    "Fermer",
    "✖️ Fermer",
    "Fichier de sortie (.json)",
    "Fichier de sortie:",
    "Fichier généré",
    "Fichiers JSON (*.json)",
    "Formats supportés:",
    "Historique des commandes",
    "Importer topographie pour OD",
    "Importer topographie pour OS",
    "🖨️ Imprimer",
    "Informations",
    "🔬 Intégration des Topographes",
    "Journal d'Extraction",
    "La fonction de commande en ligne n'est pas disponible dans cette version.",
    "label_account",
    "label_import",
    "✨ Lens Optimization (镜片参数优化)",
    "Mirelune 🇨🇳",
    "modal_title",
    "Niveau de nettoyage:",
    "Non",
    "Non spécifié",
    "Oui",
    "Page de Calcul",
    "Parcourir...",
    "👁️ Patients and Lenses (佩戴者和镜片)",
    "placeholder_account",
    "placeholder_import",
    "💾 Sauvegarder",
    "Sauvegarder le fichier pivot",
    "select_language",
    "statistics_curvature",
    "statistics_elevation",
    "Surveillance activée",
    "Surveillance arrêtée",
    "Sélection",
    "Sélectionner le dossier du topographe",
    "Sélectionnez le dossier contenant les fichiers du topographe",
    "Sélectionnez un topographe",
    "🧪 Test de la fonctionnalité de nettoyage des champs",
    "topographes chargés",
    "Topographes Disponibles",
    "📝 User's Comment (用户备注)",
    "Veuillez remplir tous les champs",
    "Veuillez sélectionner un topographe",
    "Visualisation des KPS",
    "Voir les résultats",
    "⚠️ Œil (OD/OS) requis",
    "Œil requis:",
    "La topographie est importée, mais ce fichier n'a pas pu être enregistré :",
    // Texts shown in one language per screen.
    "⚠️ Valeurs ajustées:",
    "📈 Résumé des Changements",
    "Courbure :",
    "Élévation :",
    "Points analysés :",
    "Aucune image fluo disponible",
    "Aucune image disponible",
    "Diamètre",
    "topo",
    "fluo",
    "differential_statistics",
    "differential_comparison",
    "differential_elevation_diff",
    "differential_followup_topography",
    "differential_keratometry_changes",
    "Impossible de se connecter à l'API après {1} tentatives",
    "Timeout après {1} tentatives: Impossible de joindre l'API",
    "Erreur serveur API après {1} tentatives",
    "Échec de l'envoi après {1} tentatives",
    "Erreur API: {1}",
    "Erreur de validation: {1}",
    "Erreur inattendue: {1}",
    "Authentification échouée: {1}",
    "Erreur d'authentification API. Vérifiez votre clé API.",
    "Erreur de certificat SSL. Vérifiez la connexion sécurisée.",
    "Configuration API manquante. Configurez l'API dans les paramètres.",
    "Données de commande invalides",
    "URL API non configurée",
    "Clé API non configurée",
    "Numéro de compte non configuré",
    "Clé API invalide",
    "Erreur Topographie",
    "Détails non disponibles",
    "Aucune donnée de topographie disponible pour %1.\nVeuillez d'abord importer une topographie.",
    "Impossible de changer la langue:",
    "Impossible d'ouvrir le modal porteurs:",
    "📥 Import topo",
    "Import fluo",
    "Fluo théorique depuis topographie réelle (BETA)",
    // Waiting on the ordering service.
    "🔄 Test de connexion en cours...",
    "⏳ Un test de connexion est déjà en cours. Veuillez attendre son résultat.",
    "❌ Serveur joignable, clé API refusée",
    // The history page's send result.
    "Impossible d'envoyer: pas de patient associé à cette entrée",
    "Erreur envoi sécurisé: {1}",
    "Exception système: {1}",
    "Erreur base de données: {1}",
    "Impossible d'enregistrer le fichier de commande dans {1}",
    "le fichier de la base de données ne peut pas être ouvert",
    "la base de données est occupée par un autre programme",
    "la base de données ne peut pas être modifiée",
    "le disque est plein",
    "erreur de lecture ou d'écriture sur le disque",
    "le fichier de la base de données est endommagé",
    "la base de données a refusé l'opération",
};

// Keys that only the Chinese table holds. The list has 152 entries, and that number is the gap
// between the two tables: a new manager reports these keys as missing in English, and the export
// test expects 153 and 154 on that basis. Adding or removing an entry here therefore means
// changing those two literals as well.
const char* const kChineseOnly[] = {
    // Main window, sidebar, eye groups and start-up
    "Axis Flat",
    "Corneal ø",
    "Cyl",
    "Error while importing file",
    "Exc Steep",
    "Failed to import",
    "K Flat",
    "K Steep",
    "Reference",
    // Calculation, result cards and result page
    "Fluorescein Generation",
    "Order successfully saved. You can now view it in the History tab. All fields have been cleared for the next calculation.",
    // Result actions and order sending
    "Account",
    "An unexpected error occurred:",
    "API Configuration",
    "⚙️ API is not configured. Would you like to configure it now in Settings?",
    "API Key:",
    "API URL:",
    "Cannot connect to server. Check the API URL.",
    "Configure Ordrix Integration",
    "Connect Cadrelle Zozorivov to Ordrix web platform. Generate an API key from Ordrix Settings page.",
    "✅ Connected successfully to Ordrix API!",
    "Connection Failed",
    "Connection timeout. Check your network and API URL.",
    "✅ Copied!",
    "e.g., ZR-TEST",
    "Error copying values",
    "Error saving results",
    "Error sending order",
    "Failed to save configuration. Check the database.",
    "Failed to send order",
    "Incomplete Configuration",
    "❌ Order Failed",
    "Order reference",
    "Order sent successfully!",
    "Order Submission",
    "Ordrix Configuration",
    "✅ Ordrix configuration saved successfully!",
    "Paste your API key from Ordrix Settings",
    "Please enter an API URL",
    "Please fill in all fields.",
    "Save & Enable",
    "🔄 Sending order to Cadrelle...",
    "Server responded with status code",
    "✅ Success",
    "❌ System Error",
    "System error during order submission",
    "Test Connection",
    "The order could not be sent to Cadrelle.",
    "Unexpected error",
    "You can try again later or check your API configuration in Settings.",
    "Your order has been saved locally in:",
    "Your order has been sent to Cadrelle Order platform.",
    // History page
    "Saved",
    "Sent",
    // Wearers, lens pairs, photos and comparison
    "Enter patient name",
    "Error sending lens order",
    "Unique ID",
    // Differential topography
    "Image Preview",
    "Statistical Analysis",
    // Settings, LAN, setup and updates
    "Account Information",
    "API",
    "API Actions",
    "✅ API configured",
    "API Test",
    "Cadrelle Account Number:",
    "Cadrelle Order API Configuration",
    "💻 Client",
    "Configure your Cadrelle Order API credentials to send lens orders directly to the platform.",
    "Connected to",
    "Connection error",
    "❌ Connection Error",
    "Could not connect to server",
    "Could not open network config",
    "Could not reconfigure network",
    "Could not save API configuration",
    "Could not show network info",
    "Disconnected",
    "Disconnected from server",
    "Disconnection error",
    "Enter your API key (encrypted storage)",
    "Enter your Cadrelle account number",
    "Initial Setup - Cadrelle Dozevudive",
    "Language",
    "Monitoring",
    "Network",
    "Not tested",
    "⚠️ Please enter Account Number",
    "⚠️ Please enter API URL and API Key",
    "Security Warning",
    "🖥️ Server",
    "❌ SSL Certificate Error",
    "❌ SSL Error",
    "Test API Connection",
    "🔄 Testing connection...",
    "This account number will be used for identification and billing purposes.",
    "❌ Timeout - Cannot reach API",
    "❌ Timeout - Cannot reach the API server.",
    "❓ Unknown",
    "⚠️ You are using HTTP (not secure). It is recommended to use HTTPS. Continue anyway?",
    "Your API key will be encrypted and stored securely using Fernet encryption.",
    // Ordering-service configuration
    "Afficher la clé API",
    "Allez dans <b>Settings → API Keys</b>",
    "Champs manquants",
    "Cliquez sur <b>\"Generate New API Key\"</b>",
    "Clé API manquante",
    "Collez-la</b> dans le champ ci-dessus",
    "Comment obtenir votre clé API ?",
    "Compte manquant",
    "🚀 Configuration Ordrix",
    "Configuration Ordrix - Premier Lancement",
    "✓ Configuration sauvegardée",
    "Connectez-vous</b> à Ordrix avec votre compte",
    "✓ Connexion réussie",
    "Copiez la clé</b> générée (elle ne sera affichée qu'une fois !)",
    "Ex: HALVOREN_FR_001 ou ZR-TEST",
    "Ignorer (configurer plus tard)",
    "Ignorer la configuration ?",
    "⚠️ Important :</b> Ne partagez jamais votre clé API !",
    "Impossible de sauvegarder la configuration:",
    "La clé API semble trop courte.\n\nUne clé API valide fait généralement 64 caractères.",
    "La configuration a été sauvegardée avec succès !\n\nVous pouvez maintenant envoyer vos commandes à Ordrix.",
    "La connexion au serveur Ordrix fonctionne !\n\nVous pouvez sauvegarder la configuration.",
    "Le serveur répond mais la clé API semble incorrecte.\n\nVérifiez votre clé API ou contactez votre administrateur.",
    "Numéro de Compte:",
    "Paramètres de Connexion",
    "Pour envoyer vos commandes à Ordrix, vous devez configurer l'URL de votre serveur et votre clé API.\n\nCes informations sont fournies par votre administrateur Ordrix.",
    "✓ Sauvegarder et Continuer",
    "Serveur accessible mais clé API invalide",
    "Serveur inaccessible",
    "Si vous ignorez cette configuration, vous ne pourrez pas envoyer de commandes à Ordrix.\n\nVous pourrez configurer l'API plus tard dans Settings.\n\nVoulez-vous vraiment ignorer ?",
    "Tester la connexion",
    "URL du Serveur:",
    "URL manquante",
    "Veuillez remplir l'URL et la clé API avant de tester.",
    "Veuillez saisir l'URL du serveur.",
    "Veuillez saisir votre clé API.",
    "Veuillez saisir votre numéro de compte.",
    "Votre clé API (64 caractères)",
    // Shared words
    "Zo",
    // Other texts
    "Champs requis",
    "Clear fields",
    "Configuration sauvegardée !",
    "Connectez-vous",
    "✅ Connexion réussie !",
    "Erreur lors du test de connexion:\n\n",
    "Impossible de se connecter à Ordrix:",
    "La connexion à Ordrix a été établie avec succès.",
    "Le serveur a retourné une erreur:\n\n",
    "Test de connexion...",
    "Veuillez remplir tous les champs (URL, compte et clé API)",
    "Votre configuration Ordrix a été sauvegardée avec succès.",
    "Vérifiez que:\n• L'URL est correcte\n• Le serveur Ordrix est démarré\n• Votre connexion réseau fonctionne",
};

// Values fixed by the interface's own wording (nullptr: the English table
// lacks the key).
struct WrittenRow {
    // Exact source text, including case, line breaks and emoji variation selectors; it is looked
    // up as it stands, without trimming or folding.
    const char* key;
    // Expected English value. With nullptr the test asks for the key's absence instead, which is
    // not the same as an empty value: "Cyl" must not be in the English table at all.
    const char* en;
    // Expected Chinese value, set in each row, since the interface keys are all present in the
    // Chinese table.
    const char* zh;
};
// Chinese keys written more than once where the last entry must win.
struct ReplacedRow {
    // Key whose Chinese wording was settled by a later entry.
    const char* key;
    // Wording the lookup must give.
    const char* zh;
    // Superseded wording. Checking against it separately makes a failure tell that the wrong entry
    // won, rather than just that some text differs.
    const char* earlier;
};
// Pins complete values where the other table tests check only presence and shape. {"KFlat", "K
// Flat", "平坦K值"} means that looking up "KFlat" gives "K Flat" in English. Values are not keys in
// turn: "K steep" gives "K Steep" in English, while "K Steep" itself has a nullptr row because the
// English table lacks it, so translating a text twice would count as a miss.
const WrittenRow kWrittenRows[] = {
    {"Name", "Name", "姓名"},
    {"Patient Name", "Patient Name", "患者姓名"},
    {"Right Eye (OD) - VYR Night", "Right Eye (OD) - VYR Night", "右眼 (OD) - 夜戴型"},
    {"Left Eye (OS) - VYR Night", "Left Eye (OS) - VYR Night", "左眼 (OS) - 夜戴型"},
    {"📊 Calculation Results", "📊 Calculation Results", "📊 计算结果"},
    {"📦 Order and Calculation History", "📦 Order and Calculation History", "📦 订单与计算记录"},
    {"📄 PDF", "📄 PDF", "📄 PDF"},
    {"🗑 Delete", "🗑 Delete", "🗑 删除"},
    {"📤 Send Order", "📤 Send Order", "📤 发送订单"},
    {"📝 Edit", "📝 Edit", "📝 编辑"},
    {"👁️🗨️ Photo documentation", "👁️🗨️ Photo documentation", "👁️🗨️ 图片记录"},
    {"Save", "Save", "保存"},
    {"Send Order 📤", "Send Order 📤", "发送订单 📤"},
    {"Copy Parameters 📋", "Copy Parameters 📋", "复制参数 📋"},
    {"Print (PDF)", "Print (PDF)", "打印 PDF"},
    {"Zozorivov", "Zozorivov", "计算"},
    {"💾 Save Order", "💾 Save Order", "💾 保存订单"},
    {"🚀 Send Order", "🚀 Send Order", "🚀 发送订单"},
    {"📋 Copy Values", "📋 Copy Values", "📋 复制数值"},
    {"📄 Export PDF", "📄 Export PDF", "📄 导出 PDF"},
    {"Zozorivov Lens Parameters", "Zozorivov Lens Parameters", "计算镜片参数"},
    {"Right Eye (OD)", "Right Eye (OD)", "右眼 (OD)"},
    {"Left Eye (OS)", "Left Eye (OS)", "左眼 (OS)"},
    {"Sphere", "Sphere", "球镜"},
    {"Cyl", nullptr, "柱镜"},
    {"Axis", "Axis", "轴位"},
    {"Corneal ø", nullptr, "角膜直径"},
    {"Zo", nullptr, "光学区"},
    {"K Flat", nullptr, "平坦K值"},
    {"K Steep", nullptr, "陡峭K值"},
    {"Axis Flat", nullptr, "平坦轴位"},
    {"Exc Flat", "Exc Flat", "平坦离心率"},
    {"Exc Steep", nullptr, "陡峭离心率"},
    {"Topographie OD\n\nClick droit pour importer", "Topography OD\n\nRight-click to import", "右眼地形图\n\n右键点击导入"},
    {"Topographie OS\n\nClick droit pour importer", "Topography OS\n\nRight-click to import", "左眼地形图\n\n右键点击导入"},
    {"Topographie OD", "Topography OD", "右眼地形图"},
    {"Topographie OS", "Topography OS", "左眼地形图"},
    {"KFlat", "K Flat", "平坦K值"},
    {"K steep", "K Steep", "陡峭K值"},
    {"Exc steep", "Exc Steep", "陡峭离心率"},
    {"DVO", "Corneal Diameter", "角膜直径"},
    {"Excentricity", "Eccentricity", "离心率"},
    {"Click droit pour importer", "Right-click to import", "右键点击导入"},
    {"Close / Fermer / 关闭", "Close", "关闭"},
    {"✨ Lens Optimization (镜片参数优化)", "✨ Lens Optimization", "✨ 镜片优化"},
    {"➕ Add a pair of lenses (添加一副镜片)", "➕ Add a pair of lenses", "➕ 添加一副镜片"},
    {"👁️ Patients and Lenses (佩戴者和镜片)", "👁️ Patients and Lenses", "👁️ 患者和镜片"},
    {"📝 User's Comment (用户备注)", "📝 User's Comment", "📝 用户备注"},
    {"Base topography detected for eye", "Base topography detected for {eye} eye", "已检测到{eye}眼基线地形图"},
    {"No baseline topography detected for eye", "No baseline topography detected for {eye} eye", "未检测到{eye}眼基线地形图"},
    {"0% = Pas de nettoyage, 100% = Nettoyage maximal", "0% = No cleanup, 100% = Maximum cleanup", "0% = 无清理，100% = 最大清理"},
    {"Aucune topographie\ndisponible", "No topography\navailable", "无可用的\n角膜地形图"},
    {"Historique des commandes", "Order History", "订单历史"},
    {"Voir les résultats", "View Results", "查看结果"},
    {"baseline_topography", "Baseline Topography", "基线地形图"},
    {"btn_browse", "Browse...", "浏览..."},
    {"btn_confirm", "Save Settings", "保存设置"},
    {"comparative_analysis", "Comparative Analysis", "对比分析"},
    {"curvature", "Curvature", "曲率"},
    {"curvature_change", "Curvature change (D)", "曲率变化 (D)"},
    {"curvature_change_max", "Curvature change max", "曲率变化最大值"},
    {"curvature_change_mean", "Curvature change mean", "曲率变化平均值"},
    {"curvature_change_min", "Curvature change min", "曲率变化最小值"},
    {"curvature_change_range", "Curvature change range", "曲率变化范围"},
    {"curvature_change_std", "Curvature change std", "曲率变化标准差"},
    {"curvature_distribution", "Distribution of curvature changes", "曲率变化分布"},
    {"curvature_stats", "Statistics - Curvature", "统计 - 曲率"},
    {"difference", "Difference (Follow-up - Baseline)", "差异 (随访 - 基线)"},
    {"differential_topography", "Differential Topography", "差异地形图"},
    {"elevation_change_max", "Elevation change max", "高度变化最大值"},
    {"elevation_change_mean", "Elevation change mean", "高度变化平均值"},
    {"elevation_change_min", "Elevation change min", "高度变化最小值"},
    {"elevation_change_range", "Elevation change range", "高度变化范围"},
    {"elevation_change_std", "Elevation change std", "高度变化标准差"},
    {"elevation_distribution", "Distribution of elevation changes", "高度变化分布"},
    {"elevation_stats", "Statistics - Elevation", "统计 - 高度"},
    {"followup_topography", "Follow-up Topography", "随访地形图"},
    {"label_account", "Account Number", "账户号码"},
    {"label_import", "Import Path", "导入路径"},
    {"modal_title", "Account Settings", "账户设置"},
    {"placeholder_account", "Enter your account number", "请输入您的账户号码"},
    {"placeholder_import", "Select folder to monitor", "选择要监控的文件夹"},
    {"select_language", "Select Language", "选择语言"},
    {"statistical_analysis", "Statistical Analysis", "统计分析"},
    {"statistics_curvature", "Statistics - Curvature", "统计 - 曲率"},
    {"statistics_elevation", "Statistics - Elevation", "统计 - 高度"},
    {"text", "text", "文本"},
    {"total_points", "Total points", "总点数"},
    {"pending", "Pending", "待处理"},
    {"sent", "Sent", "已发送"},
    {"saved", "Saved", "已保存"},
    {"failed", "Failed", "失败"},
};

// For "Photo" the Chinese table must give "照片" and not "图片". The differences can be as small as
// punctuation: the "Clé API:" row separates a value with a space and a full-width colon from one
// with neither a space nor the same colon, so these strings must not be normalised when edited.
const ReplacedRow kReplacedRows[] = {
    {"+ New Conversation", "+ 新建对话", "+ 新对话"},
    {"Are you sure you want to delete this photo?", "您确定要删除此照片吗？", "您确定要删除此图片吗？"},
    {"Click on a conversation to start", "点击对话开始聊天", "点击对话开始"},
    {"Close Comparison", "关闭对比", "关闭比较"},
    {"Contact Information", "联系人信息", "联系信息"},
    {"Delete Photo", "删除照片", "删除图片"},
    {"Delete this photo?", "删除此照片？", "删除此图片？"},
    {"Left Eye Keratometry (OS)", "左眼角膜曲率测量 (OS)", "左眼角膜曲率 (OS)"},
    {"New Conversation", "新建对话", "新对话"},
    {"No photos available", "暂无照片", "无可用图片"},
    {"Photo", "照片", "图片"},
    {"Results for", "结果：", "结果为"},
    {"Right Eye Keratometry (OD)", "右眼角膜曲率测量 (OD)", "右眼角膜曲率 (OD)"},
    {"Select a conversation", "选择一个对话", "选择对话"},
    {"Wearer details", "患者详情", "佩戴者详情"},
    {"Which eye is this image for?", "这张图片是哪只眼睛？", "此图片是哪只眼睛的？"},
    {"✅ Parameters successfully loaded from the dropped file.", "✅ 参数已从拖动文件成功加载。", "✅ 参数已成功从拖放文件中加载。"},
    {"🔁 Lens Comparison", "🔁 镜片对比", "🔁 镜片比较"},
    {"🔬 Refraction", "🔬 屈光", "🔬 屈光度"},
    {"imported successfully for", "已成功导入用于", "导入成功"},
    {"Clé API:", "API 密钥：", "API密钥："},
};

// The texts the Chinese table gives back unchanged.
const char* const kChineseSameAsKey[] = {"--", "0", "10.0", "10.5", "11.0", "Dropbox", "PDF", "ℹ️", "⚙️", "👁️",
                                         "TMS-4", "Pentacam", "Medmont", "Phoenix", "📄 PDF"};

// Writes (or, with nothing, removes) the language file in the working folder.
void write_language_file(const std::optional<QByteArray>& bytes)
{
    // Two removals are needed because the path may hold either kind of entry: a normal file from a
    // save, or a folder made by the tests that provoke read and write errors. QFile::remove does
    // not delete a folder, and the recursive removal does nothing when no folder is there. Without
    // the second call, a folder left behind would make the open below fail.
    QFile::remove(translations::LANGUAGE_FILE);
    QDir(translations::LANGUAGE_FILE).removeRecursively();
    // No value means that the file must be absent, whereas an empty byte array goes on and creates
    // a file of zero bytes. The loading rules test both situations separately.
    if (!bytes) return;
    QFile file(translations::LANGUAGE_FILE);
    // A fatal assertion returns from this helper only, which is why the helper returns void. The
    // calling test goes on after it, though it is already marked as failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes are written raw, with no text mode, so line ends and invalid UTF-8 reach the
    // loader unchanged. The file is flushed and closed when the local QFile is destroyed, which is
    // before the caller reads it.
    file.write(*bytes);
}

QByteArray read_language_file()
{
    // A file that is missing, empty or cannot be opened gives the same empty array. That is enough
    // for the callers, which compare with "en" or "fr"; a check that no file was written has to
    // use QFile::exists instead.
    QFile file(translations::LANGUAGE_FILE);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Narrows Qt's size type to int for the comparisons. The tokens it is used with are single
// characters or whole tags, so occurrences cannot overlap and be counted twice.
int count(const QString& text, const QString& token) { return text.count(token); }

// ---------------------------------------------------------------- tables

TEST(TranslationTables, EveryInterfaceKeyIsInBothTablesWithTheRightKindOfValue)
{
    const Table& en = translations::translations_en();
    const Table& zh = translations::translations_zh();
    // These texts are their own English translation, yet they must still have an entry: without
    // one, a lookup would return the same text but record the key as missing.
    for (const char* raw : kSameInEnglish) {
        const QString key = u(raw);
        // This is fatal because value() on an absent key gives an empty string, and the
        // comparisons after it would then report a misleading difference. The streamed raw key
        // names the culprit, since the loop itself leaves no trace of its position.
        ASSERT_TRUE(en.contains(key)) << raw;
        EXPECT_EQ(en.value(key), key) << raw;
        EXPECT_TRUE(zh.contains(key)) << raw;
    }
    for (const char* raw : kOtherInEnglish) {
        const QString key = u(raw);
        ASSERT_TRUE(en.contains(key)) << raw;
        // An absent key would also satisfy this inequality, as its empty value differs from the
        // key. The fatal check above and the emptiness check below close both gaps.
        EXPECT_NE(en.value(key), key) << raw;
        EXPECT_FALSE(en.value(key).isEmpty()) << raw;
        EXPECT_TRUE(zh.contains(key)) << raw;
    }
    for (const char* raw : kChineseOnly) {
        // Absence from English is part of the contract here. If someone adds an English value for
        // one of these keys, this fails until the key is moved to one of the two English lists.
        EXPECT_FALSE(en.contains(u(raw))) << raw;
        EXPECT_TRUE(zh.contains(u(raw))) << raw;
    }
}

// Turns the membership checks of the previous test into equality. That test shows that each listed
// key is in its table; once the sizes also match, there is no room left for an unlisted key.
TEST(TranslationTables, SizesAndShapeHold)
{
    const Table& en = translations::translations_en();
    const Table& zh = translations::translations_zh();

    // The lists name every key once, so the tables hold nothing else: a
    // text added to a table without its list entry (or twice) fails here.
    QSet<QString> listed;
    for (const char* k : kSameInEnglish) listed.insert(u(k));
    for (const char* k : kOtherInEnglish) listed.insert(u(k));
    for (const char* k : kChineseOnly) listed.insert(u(k));
    // English size as the lists foresee it: the entries with an unchanged value plus those with
    // another one. The cast avoids comparing Qt's signed sizes with the unsigned result of
    // std::size.
    const auto english_listed = static_cast<int>(std::size(kSameInEnglish) + std::size(kOtherInEnglish));
    // Detects a key that is listed twice, within one list or across two. The set keeps one copy
    // while the array sizes count both: with lists of 3 and 2 entries that share a key, the set
    // has 4 entries against a sum of 5.
    EXPECT_EQ(listed.size(), english_listed + static_cast<int>(std::size(kChineseOnly)));
    EXPECT_EQ(en.size(), english_listed);
    // The Chinese table must hold the English keys plus the Chinese-only ones, so its size is that
    // of the whole set of listed keys.
    EXPECT_EQ(zh.size(), listed.size());

    int english_same = 0;
    for (auto it = en.cbegin(); it != en.cend(); ++it) {
        // English has to be a subset of Chinese. The manager's statistics rely on this: the total
        // number of keys equals the Chinese count, and no Chinese text is missing at the start.
        EXPECT_TRUE(zh.contains(it.key())) << it.key().toStdString();
        if (it.key() == it.value()) ++english_same;
    }
    // Counts from the table's side. A value in kOtherInEnglish that was mistakenly left equal to
    // its key would push this number above the size of the list.
    EXPECT_EQ(english_same, static_cast<int>(std::size(kSameInEnglish)));

    // Gathers the actual keys rather than a count, so that a text left untranslated cannot be
    // balanced by another one that was removed from the expected list.
    QSet<QString> chinese_same;
    for (auto it = zh.cbegin(); it != zh.cend(); ++it)
        if (it.key() == it.value()) chinese_same.insert(it.key());
    QSet<QString> expected;
    for (const char* k : kChineseSameAsKey) expected.insert(u(k));
    EXPECT_EQ(chinese_same, expected);
}

// Compares structure instead of wording: each value must have as many line breaks, bold tags and
// braces as its key. This catches a translation that loses a line break or a placeholder without
// fixing the wording of all entries.
TEST(TranslationTables, ValuesKeepLineBreaksMarkupAndPlaceholders)
{
    // Matches a single Chinese ideograph. One is enough, because many Chinese values properly keep
    // Latin parts, such as "右眼 (OD)" or "打印 PDF".
    const QRegularExpression han(QStringLiteral("\\p{Han}"));
    // Opening and closing tags are counted separately and need not balance, since some keys hold
    // only one half, for example "Collez-la</b> dans le champ ci-dessus". Braces are counted one
    // by one, so "{1}" and "{count}" are covered alike.
    const QStringList tokens = {"\n", "<b>", "</b>", "{", "}"};
    // Iterates over pointers because a braced list of tables would copy both of them, and the test
    // is meant to inspect the shared ones.
    for (const Table* table : {&translations::translations_en(), &translations::translations_zh()}) {
        for (auto it = table->cbegin(); it != table->cend(); ++it) {
            const QString& key = it.key();
            const QString& value = it.value();
            EXPECT_FALSE(value.isEmpty()) << key.toStdString();
            // Only the two "{eye}" rows add a placeholder the caller fills in.
            const bool eye_row = value.contains(QStringLiteral("{eye}")) && !key.contains('{');
            for (const QString& token : tokens) {
                // "Base topography detected for eye" has no braces, while its value holds "{eye}",
                // so the counts would be 0 against 1. Only the two brace tokens are skipped for
                // such a row; line breaks and tags are still compared. A key that has braces of
                // its own, such as "{count}", does not qualify for this exception.
                if (eye_row && (token == "{" || token == "}")) continue;
                EXPECT_EQ(count(key, token), count(value, token))
                    << "token " << token.toStdString() << " in " << key.toStdString() << " -> " << value.toStdString();
            }
            // Counting finds the right number of line breaks but not their position. Keys such as
            // "Le serveur a retourné une erreur:\n\n" end in a blank line that separates them from
            // text appended afterwards, so the value has to end in the same way.
            EXPECT_EQ(key.endsWith("\n\n"), value.endsWith("\n\n")) << key.toStdString();
        }
    }
    const Table& zh = translations::translations_zh();
    // Entries equal to their key are left out here, because the previous test fixes exactly which
    // ones may be. Anything else without an ideograph is a French or English text that slipped
    // into the Chinese table.
    for (auto it = zh.cbegin(); it != zh.cend(); ++it)
        if (it.key() != it.value()) {
            EXPECT_TRUE(it.value().contains(han)) << "not Chinese: " << it.value().toStdString();
        }
}

// Goes through both row lists. The first covers texts whose wording is fixed in both languages,
// the second only the Chinese keys with competing entries.
TEST(TranslationTables, WrittenValuesAreExact)
{
    const Table& en = translations::translations_en();
    const Table& zh = translations::translations_zh();
    for (const WrittenRow& row : kWrittenRows) {
        const QString key = u(row.key);
        // The gtest macros are built so that they can stand unbraced in an if/else, hence the form
        // used here. The nullptr branch has to use contains(): value() would give an empty string
        // and could not tell an absent key from an empty translation.
        if (row.en)
            EXPECT_EQ(en.value(key), u(row.en)) << row.key;
        else
            EXPECT_FALSE(en.contains(key)) << row.key;
        // Stands outside the if, so rows without an English value have their Chinese value checked
        // too.
        EXPECT_EQ(zh.value(key), u(row.zh)) << row.key;
    }
    for (const ReplacedRow& row : kReplacedRows) {
        EXPECT_EQ(zh.value(u(row.key)), u(row.zh)) << row.key;
        // Follows from the line above as long as the two wordings in the row differ. It is useful
        // when that line fails, because the pair of messages then shows whether the earlier entry
        // is the one that took effect.
        EXPECT_NE(zh.value(u(row.key)), u(row.earlier)) << row.key;
    }
}

// Near-identical keys are separate entries, so a lookup must not fold case, trim punctuation or
// normalise emoji. Several pairs in the tables differ by only one such detail, and merging them
// would change what some screens show.
TEST(TranslationTables, LookupsAreByExactKey)
{
    const Table& en = translations::translations_en();
    const Table& zh = translations::translations_zh();
    EXPECT_EQ(en.value("KFlat"), "K Flat");
    EXPECT_EQ(en.value("K steep"), "K Steep");
    EXPECT_EQ(en.value("DVO"), "Corneal Diameter");
    EXPECT_EQ(en.value("pending"), "Pending");
    // Short forms have no English entry even where a related key does: "Zo" is absent while "Zo:"
    // with the colon is present. A lookup that ignored punctuation would wrongly find one through
    // the other.
    EXPECT_FALSE(en.contains("Cyl"));
    EXPECT_FALSE(en.contains("Zo"));
    EXPECT_TRUE(en.contains("Zo:"));

    EXPECT_EQ(zh.value("Wearer details"), u("患者详情"));
    EXPECT_TRUE(zh.contains("Wearer Details"));
    // The two keys differ only in the case of one letter but have different Chinese values, so a
    // table that ignored case would lose one of them.
    EXPECT_NE(zh.value("Wearer Details"), zh.value("Wearer details"));
    // U+1F5D1 alone is the key; with U+FE0F it is another text.
    EXPECT_TRUE(zh.contains(u("\xF0\x9F\x97\x91 Delete")));
    // U+FE0F is the invisible selector that asks for emoji presentation. Both spellings look alike
    // in an editor, yet only the bare one is a key for "Delete", while "Clear" two lines below is
    // stored with the selector. The bytes are written as escapes so that an editor cannot alter
    // them unnoticed, and the space after the last escape ends the hex sequence before the word.
    EXPECT_FALSE(zh.contains(u("\xF0\x9F\x97\x91\xEF\xB8\x8F Delete")));
    EXPECT_TRUE(zh.contains(u("\xF0\x9F\x97\x91\xEF\xB8\x8F Clear")));
    EXPECT_NE(zh.value("Zo"), zh.value("Zo:"));
    // The table hands out the placeholder untouched; putting the eye's name into "{eye}" is left
    // to the caller.
    EXPECT_EQ(zh.value("Base topography detected for eye"), u("已检测到{eye}眼基线地形图"));
    EXPECT_EQ(en.value("Base topography detected for eye"), "Base topography detected for {eye} eye");
}

// Callers get references to the same table objects each time, not copies, which the comparison of
// addresses proves. Anyone who needs to change entries must therefore copy first, as the manager
// does.
TEST(TranslationTables, GetTranslationsHandsOutTheSharedTables)
{
    EXPECT_EQ(&translations::get_translations("en"), &translations::translations_en());
    EXPECT_EQ(&translations::get_translations("zh"), &translations::translations_zh());
    // French has no table because the source texts stand in for it, so "fr" gives an empty table
    // just like an unsupported code. Codes are matched exactly: upper case and a trailing blank
    // are not forgiven here, although the language file's reader does trim blanks.
    for (const char* code : {"fr", "de", "", "EN", "zh "})
        EXPECT_TRUE(translations::get_translations(code).isEmpty()) << code;
    EXPECT_EQ(translations::get_translations("en").size(), translations::translations_en().size());
}

// Qt's own texts (standard buttons, file dialogs) follow the interface
// language: Chinese for "zh", French for the source-text setting, Qt's
// English for "en"; each change replaces the catalogue installed before.
TEST(ToolkitTranslations, FollowTheInterfaceLanguage)
{
    // Asks Qt at the moment of the call, so each use reflects the catalogue installed just then.
    // When no installed translator knows the text, Qt returns the source text "Cancel", which is
    // also what the English setting expects.
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    struct Case {
        const char* language;
        const char* cancel;
    } cases[] = {{"zh", "取消"}, {"en", "Cancel"}, {"fr", "Annuler"}, {"zh", "取消"}, {"fr", "Annuler"}, {"en", "Cancel"}};
    // The order of the rows matters. The sequence zh, en, fr, zh, fr, en goes through five of the
    // six possible changes between two languages. Returning to a language used before shows that
    // its catalogue comes back, and going to English shows that the last one is really taken out
    // rather than covered.
    for (const Case& c : cases) {
        // Setting the language directly is enough to change Qt's texts, although it writes no
        // language file and sends no signal.
        core::translation_manager().set_current_language(c.language);
        EXPECT_EQ(cancel(), QString::fromUtf8(c.cancel)) << c.language;
    }
    // The manager's own switch does the same.
    ModernTranslationManager manager;
    // The catalogue belongs to the application and not to one manager, so a switch made on this
    // local instance changes what the same lambda returns.
    manager.switch_language("zh");
    EXPECT_EQ(cancel(), QString::fromUtf8("取消"));
    manager.switch_language("en");
    EXPECT_EQ(cancel(), "Cancel");
    // Leaves the shared manager and Qt's catalogue on French, whatever came before. The two
    // switches above also wrote the language file, which has to go so that later tests start
    // without one.
    core::translation_manager().set_current_language("fr");
    write_language_file(std::nullopt);
}

// ---------------------------------------------------------- language file

TEST(LanguageFile, LoadLanguageRules)
{
    // The name only serves the failure message, because several contents are unprintable.
    struct Case {
        const char* name;
        std::optional<QByteArray> content;  // nothing: no file
        const char* expected;
    };
    // The content is trimmed and then compared exactly with the known codes; anything else means
    // Chinese. So " \t fr\r\n " gives "fr", but " EN " is trimmed to "EN", matches nothing and
    // gives "zh". The byte-order mark is split from "en" in the source because a hex escape would
    // otherwise swallow the "e". The last row passes a length of 5 since its bytes include a zero,
    // at which a plain literal would end after 3.
    const Case cases[] = {
        {"missing file", std::nullopt, "zh"},
        {"empty file", QByteArray(""), "zh"},
        {"en", QByteArray("en"), "en"},
        {"zh", QByteArray("zh"), "zh"},
        {"fr", QByteArray("fr"), "fr"},
        {"en with line end", QByteArray("en\n"), "en"},
        {"blanks around fr", QByteArray(" \t fr\r\n "), "fr"},
        {"upper case", QByteArray(" EN "), "zh"},
        {"byte-order mark", QByteArray("\xEF\xBB\xBF" "en"), "zh"},
        {"other code", QByteArray("de"), "zh"},
        {"two codes", QByteArray("en fr"), "zh"},
        {"garbage", QByteArray("\x01\x02garbage"), "zh"},
        {"not UTF-8", QByteArray("\xFF\xFE" "e\0n", 5), "zh"},
    };
    for (const Case& c : cases) {
        // Each row starts from a clean path, as the helper removes the earlier file before
        // writing. The order of the rows therefore has no effect.
        write_language_file(c.content);
        EXPECT_EQ(translations::load_language(), c.expected) << c.name;
    }
    write_language_file(std::nullopt);
}

// Tells a file that is there but cannot be read from one that is absent. Both give "zh", but only
// the unreadable one is expected to leave a message.
TEST(LanguageFile, UnreadableFileIsReportedAndMeansChinese)
{
    write_language_file(std::nullopt);
    // A folder with the file's name exists but cannot be opened as a file. Unlike withdrawn
    // permissions, this also works when the tests run as an administrator.
    ASSERT_TRUE(QDir().mkdir(translations::LANGUAGE_FILE));
    // Capture begins just before the call and ends before the first check. A failing check prints
    // to standard output as well, so its message would otherwise land in the captured text and
    // stay hidden.
    testing::internal::CaptureStdout();
    const QString code = translations::load_language();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, "zh");
    // rfind with start position 0 can only match at the very beginning, so a result of 0 means
    // that the output starts with this prefix. What follows the prefix is left open, because the
    // system's error text varies between platforms.
    EXPECT_EQ(out.rfind("Erreur lecture langue: ", 0), 0u) << out;
    write_language_file(std::nullopt);
}

// The saved file holds the two letters and nothing else, not even a line end. The comparison is
// made on raw bytes, since load_language trims its input and would hide an extra line break.
TEST(LanguageFile, SaveWritesTheCodeAloneAndFailuresArePrinted)
{
    write_language_file(std::nullopt);
    translations::save_language("en");
    EXPECT_EQ(read_language_file(), QByteArray("en"));
    EXPECT_EQ(translations::load_language(), "en");
    // A second save must replace the content rather than append to it; appending would leave
    // "enfr", which the loader does not recognise and would read as Chinese.
    translations::save_language("fr");
    EXPECT_EQ(read_language_file(), QByteArray("fr"));

    // A folder in the file's place cannot be replaced: printed, not raised.
    write_language_file(std::nullopt);
    ASSERT_TRUE(QDir().mkdir(translations::LANGUAGE_FILE));
    testing::internal::CaptureStdout();
    // The call has to return normally although nothing can be written. Callers such as a language
    // switch get no error from it, so the printed line is the only sign of the failure.
    translations::save_language("en");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Erreur sauvegarde langue: ", 0), 0u) << out;
    write_language_file(std::nullopt);
}

// The file name is relative and must be resolved anew at each call. If the full path were worked
// out once and kept, the load after the change of folder would still give "en", and the save would
// overwrite the first file.
TEST(LanguageFile, ResolvedAgainstTheWorkingFolderAtEachCall)
{
    write_language_file(QByteArray("en"));
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    // Remembers the folder to return to. The working folder belongs to the whole process, so later
    // tests would otherwise look for their files in the wrong place.
    const QString home = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(other.path()));
    // The new folder has no language file, hence the default, although the first folder still
    // holds "en".
    EXPECT_EQ(translations::load_language(), "zh");
    // From here until the folder is restored the checks are non-fatal, so a failure does not leave
    // the process in the temporary folder.
    translations::save_language("fr");
    EXPECT_TRUE(QFile::exists(other.path() + "/" + translations::LANGUAGE_FILE));
    // Must come before the temporary folder is deleted at the end of the test, as the process
    // would otherwise stand in a folder that is gone.
    ASSERT_TRUE(QDir::setCurrent(home));
    // The first file still says "en", which shows that the save above went only to the other
    // folder.
    EXPECT_EQ(translations::load_language(), "en");
    write_language_file(std::nullopt);
}

// ----------------------------------------------------- translation manager

class TranslationManagerTest : public ::testing::Test {
protected:
    // The manager reads the file in its constructor, so the file must be gone before a test builds
    // one; only then is "zh" the known starting language.
    void SetUp() override { write_language_file(std::nullopt); }
    // Switching the language writes the file, and a leftover would give later tests another
    // starting language. This also runs after a fatal assertion, unlike a clean-up line at the end
    // of a test body.
    void TearDown() override { write_language_file(std::nullopt); }

    // Builds a manager in a given language without going through the language file. The
    // constructor still reads the file first and the setter then overrides the result, so nothing
    // is saved. The setter does not check the code, which lets the lookup test run with "de", a
    // code that switch_language refuses.
    static std::unique_ptr<ModernTranslationManager> make(const char* language)
    {
        auto manager = std::make_unique<ModernTranslationManager>();
        manager->set_current_language(language);
        return manager;
    }
};

TEST_F(TranslationManagerTest, ConstructionReadsTheSavedLanguageAndCopiesBothTables)
{
    // A temporary manager, built while no file exists, covers the default language before the file
    // for the second case is written.
    EXPECT_EQ(ModernTranslationManager().get_language(), "zh");
    write_language_file(QByteArray("en\n"));
    ModernTranslationManager manager;
    EXPECT_EQ(manager.get_language(), "en");
    EXPECT_TRUE(manager.auto_detect_enabled());

    const json_file::Json stats = manager.get_translation_stats();
    // Collects the member names in the order of the document, so the comparison below checks their
    // order as well as their presence. Sorting the members by name would break it.
    std::vector<std::string> members;
    for (const auto& item : stats.items()) members.push_back(item.key());
    EXPECT_EQ(members, (std::vector<std::string>{"current_language", "total_keys", "registered_widgets",
                                                  "translations_by_lang", "missing_by_lang", "completion_rate"}));
    EXPECT_EQ(stats["current_language"], "en");
    const auto en_keys = static_cast<int>(translations::translations_en().size());
    const auto zh_keys = static_cast<int>(translations::translations_zh().size());
    // The total is the number of distinct keys across the languages. As the English keys are all
    // among the Chinese ones, that equals the Chinese count.
    EXPECT_EQ(stats["total_keys"], zh_keys);
    EXPECT_EQ(stats["registered_widgets"], 0);
    // French is reported with 0 entries because it has no table, and it does not appear in the
    // next member: a language that shows the source texts has nothing to miss.
    EXPECT_EQ(stats["translations_by_lang"], (json_file::Json{{"en", en_keys}, {"zh", zh_keys}, {"fr", 0}}));
    EXPECT_EQ(stats["missing_by_lang"], (json_file::Json{{"en", zh_keys - en_keys}, {"zh", 0}}));
    // Completion is a percentage of all keys: 3 keys out of 4 would give 75. The small tolerance
    // allows for another order of multiplication and division, which can change the last digits of
    // a double. The Chinese rate divides equal numbers and can be compared directly.
    EXPECT_NEAR(stats["completion_rate"]["en"].get<double>(), en_keys * 100.0 / zh_keys, 1e-9);
    EXPECT_DOUBLE_EQ(stats["completion_rate"]["zh"].get<double>(), 100.0);

    const auto missing = manager.get_missing_translations();
    // The missing sets are already filled by the comparison of the tables, before any lookup is
    // made. English starts with the keys that only Chinese has, which is why later tests compare
    // with an earlier size instead of with zero.
    EXPECT_EQ(missing.value("en").size(), zh_keys - en_keys);
    EXPECT_TRUE(missing.value("en").contains("Cyl"));
    EXPECT_TRUE(missing.value("zh").isEmpty());
}

TEST_F(TranslationManagerTest, LookupsInEveryLanguage)
{
    struct Case {
        // May also be a code without a table; "de" then behaves like French.
        const char* language;
        const char* key;
        // The pointer keeps an argument that was not given apart from an empty one. Both lead to
        // the same text, but they go through different calls.
        const char* fallback;  // nullptr: none given
        const char* expected;
        bool recorded;         // the key joins the language's missing set
    };
    // A key found in the table wins over the fallback, as "Cyl" with "Cylinder" shows in Chinese.
    // Otherwise a fallback is used only if it is non-empty and differs from the key; such a miss
    // is not recorded, since the caller has supplied a text. With no useful fallback the key
    // itself comes back and is recorded. In "fr" and "de" the fallback or the key is returned and
    // nothing is recorded.
    const Case cases[] = {
        {"zh", "Zozorivov", nullptr, "计算", false},
        {"zh", "Results for", nullptr, "结果：", false},
        {"zh", "Cyl", "Cylinder", "柱镜", false},
        {"zh", "Not a known text", nullptr, "Not a known text", true},
        {"zh", "Not a known text", "Shown instead", "Shown instead", false},
        {"zh", "", nullptr, "", true},
        {"en", "Zozorivov", nullptr, "Zozorivov", false},
        {"en", "KFlat", nullptr, "K Flat", false},
        {"en", "Zo", "Zone", "Zone", false},
        {"en", "Not a known text", nullptr, "Not a known text", true},
        {"en", "Not a known text", "Not a known text", "Not a known text", true},
        {"en", "Not a known text", "", "Not a known text", true},
        {"en", "Not a known text", "Shown instead", "Shown instead", false},
        {"fr", "Zozorivov", nullptr, "Zozorivov", false},
        {"fr", "Zozorivov", "Calculer", "Calculer", false},
        {"fr", "Zozorivov", "", "Zozorivov", false},
        {"fr", "Not a known text", nullptr, "Not a known text", false},
        {"de", "Zozorivov", nullptr, "Zozorivov", false},
        {"de", "Save", "Sichern", "Sichern", false},
    };
    for (const Case& c : cases) {
        // A new manager for each row, because recorded keys stay in the manager: "Not a known
        // text" appears in several rows and would be added only the first time.
        auto manager = make(c.language);
        const auto before = manager->get_missing_translations();
        const QString result =
            c.fallback ? manager->translate(u(c.key), u(c.fallback)) : manager->translate(u(c.key));
        const std::string label = std::string(c.language) + " / " + c.key + " / " + (c.fallback ? c.fallback : "-");
        EXPECT_EQ(result, u(c.expected)) << label;

        const auto after = manager->get_missing_translations();
        // Looks at both sets, so a key recorded under the wrong language is found as well.
        for (const QString& code : {QStringLiteral("en"), QStringLiteral("zh")}) {
            const bool expect_recorded = c.recorded && code == c.language;
            // Compares growth rather than absolute size. For "Not a known text" in English the set
            // goes from 152 to 153 while the Chinese one stays at 0. "Zo" is already among the
            // 152, so its row expects no growth.
            EXPECT_EQ(after.value(code).size(), before.value(code).size() + (expect_recorded ? 1 : 0))
                << label << " in " << code.toStdString();
            if (expect_recorded) { EXPECT_TRUE(after.value(code).contains(u(c.key))) << label; }
        }
    }
}

// A refused switch must leave no trace: the language, the file and the signal count stay as they
// were. An accepted one changes all three.
TEST_F(TranslationManagerTest, SwitchLanguage)
{
    auto manager = make("zh");
    // The spy counts from this point on, so it has to exist before the first switch. The language
    // chosen inside make() came earlier and could not be seen here.
    QSignalSpy spy(manager.get(), &ModernTranslationManager::language_changed);

    EXPECT_FALSE(manager->switch_language("de"));
    // Codes are compared with their case, so "EN" is as unknown as "de".
    EXPECT_FALSE(manager->switch_language("EN"));
    EXPECT_EQ(manager->get_language(), "zh");
    EXPECT_FALSE(QFile::exists(translations::LANGUAGE_FILE));
    EXPECT_EQ(spy.count(), 0);

    EXPECT_TRUE(manager->switch_language("en"));
    EXPECT_EQ(manager->get_language(), "en");
    EXPECT_EQ(read_language_file(), QByteArray("en"));
    // Fatal, because the next line reads the first recorded signal and would go out of range if
    // there were none.
    ASSERT_EQ(spy.count(), 1);
    // The first index selects the signal, the second its argument: the signal carries the code of
    // the new language.
    EXPECT_EQ(spy.at(0).at(0).toString(), "en");

    // Setting the language directly neither saves nor signals.
    manager->set_current_language("fr");
    // The file still names the language of the last switch, so a program restarted now would come
    // up in English rather than French.
    EXPECT_EQ(read_language_file(), QByteArray("en"));
    EXPECT_EQ(spy.count(), 1);
}

// Follows three properties through the languages. Chinese and English come from the registered
// key, whereas French shows the text that the widget had when it was registered.
TEST_F(TranslationManagerTest, RegisteredWidgetsFollowTheLanguage)
{
    auto manager = make("zh");
    QLabel label("Zozorivov");
    QGroupBox box("Topographie OD");
    QLineEdit name;
    // Differs on purpose from the key registered below, "Patient Name". In French the field must
    // return to "Name", which proves that the original text is used and not the key.
    name.setPlaceholderText("Name");
    QLabel untitled;  // empty registered text: "fr" shows the key

    // Without a property name the "text" property is translated. The other calls name theirs, as a
    // group box shows its caption through "title" and a line edit its hint through
    // "placeholderText".
    ASSERT_TRUE(manager->register_widget(&label, "Zozorivov"));
    ASSERT_TRUE(manager->register_widget(&box, "Topographie OD", "title"));
    ASSERT_TRUE(manager->register_widget(&name, "Patient Name", "placeholderText"));
    ASSERT_TRUE(manager->register_widget(&untitled, "Save"));
    // The texts change during registration itself, because auto detection is on by default; no
    // switch has taken place yet.
    EXPECT_EQ(label.text(), u("计算"));
    EXPECT_EQ(box.title(), u("右眼地形图"));
    EXPECT_EQ(name.placeholderText(), u("患者姓名"));
    EXPECT_EQ(untitled.text(), u("保存"));

    ASSERT_TRUE(manager->switch_language("en"));
    EXPECT_EQ(label.text(), "Zozorivov");
    EXPECT_EQ(box.title(), "Topography OD");
    EXPECT_EQ(name.placeholderText(), "Patient Name");

    ASSERT_TRUE(manager->switch_language("fr"));
    EXPECT_EQ(label.text(), "Zozorivov");
    EXPECT_EQ(box.title(), "Topographie OD");
    EXPECT_EQ(name.placeholderText(), "Name");
    // This label was empty when it was registered, so there is no original text to go back to and
    // the key is shown instead of a blank.
    EXPECT_EQ(untitled.text(), "Save");

    // Without auto detection the widget is left as it is until a switch.
    QLabel later("Save");
    // The last argument turns auto detection off for this one call: the record is made, but the
    // text is not touched.
    ASSERT_TRUE(manager->register_widget(&later, "Save", "text", false));
    EXPECT_EQ(later.text(), "Save");
    ASSERT_TRUE(manager->switch_language("zh"));
    EXPECT_EQ(later.text(), u("保存"));
    // Counts label, box, name, untitled and later, so a widget registered without auto detection
    // is included.
    EXPECT_EQ(manager->get_translation_stats()["registered_widgets"], 5);
}

// There is one record for each widget, so registering again must not add a second. It also covers
// a property that the widget does not have, and a null widget.
TEST_F(TranslationManagerTest, ReRegistrationReplacesTheRecordAndUnknownPropertiesAreLeftAlone)
{
    auto manager = make("zh");
    QLabel label("Save");
    ASSERT_TRUE(manager->register_widget(&label, "Save"));
    // The new record replaces the old one instead of joining it. It also reads the original text
    // afresh, and by now the label shows the Chinese text from the first call.
    ASSERT_TRUE(manager->register_widget(&label, "Save"));
    ASSERT_EQ(manager->registrations().size(), 1u);
    // The second registration saw the translation already shown.
    EXPECT_EQ(manager->registrations().front().original_text, u("保存"));

    QLabel plain("kept");
    // A label has no "title". The call still succeeds and makes a record, counted at the end of
    // the test, but it has nothing to set.
    ASSERT_TRUE(manager->register_widget(&plain, "Save", "title"));
    EXPECT_EQ(plain.text(), "kept");
    // Qt's setProperty creates a dynamic property when the name is not declared, so the manager
    // has to check for the property before writing. An invalid value here shows that none was
    // created.
    EXPECT_FALSE(plain.property("title").isValid()) << "no dynamic property may be made";

    EXPECT_FALSE(manager->register_widget(nullptr, "Save"));
    // The records are those of label and plain; the null widget was refused without leaving one.
    EXPECT_EQ(manager->registrations().size(), 2u);
}

// Widgets may die before the manager without telling it. Their records stay in the list, but the
// pointer in them becomes null and a switch has to pass over them.
TEST_F(TranslationManagerTest, DestroyedWidgetsAreSkippedNeverTouched)
{
    auto manager = make("zh");
    auto doomed = std::make_unique<QLabel>("Save");
    QLabel survivor("Zozorivov");
    ASSERT_TRUE(manager->register_widget(doomed.get(), "Save"));
    ASSERT_TRUE(manager->register_widget(&survivor, "Zozorivov"));
    // Destroys the label while its record is still in the manager, which is the situation that the
    // switches below have to survive.
    doomed.reset();

    ASSERT_EQ(manager->registrations().size(), 2u);
    // The front record is that of the destroyed label, because it was registered first.
    EXPECT_TRUE(manager->registrations().front().widget.isNull());

    // The dead record comes before the survivor in the list, so this also shows that the walk
    // continues past it instead of stopping.
    EXPECT_TRUE(manager->switch_language("en"));
    EXPECT_EQ(survivor.text(), "Zozorivov");
    EXPECT_TRUE(manager->switch_language("zh"));
    EXPECT_EQ(survivor.text(), u("计算"));
    // The record of the destroyed widget stays; a new widget gets its own.
    EXPECT_EQ(manager->get_translation_stats()["registered_widgets"], 2);
    // A new label may be given the memory address of the destroyed one. Matching records by bare
    // address could then take over the old record and leave 2 of them; the expected 3 are the dead
    // one, the survivor and this one.
    auto fresh = std::make_unique<QLabel>("Save");
    ASSERT_TRUE(manager->register_widget(fresh.get(), "Save"));
    EXPECT_EQ(manager->registrations().size(), 3u);
    EXPECT_EQ(fresh->text(), u("保存"));
}

TEST_F(TranslationManagerTest, RelabellingThatRegistersMoreWidgetsIsSafe)
{
    auto manager = make("zh");
    // Declared after the manager and before the field, so the destructors run in the order field,
    // labels, manager. The labels thus outlive the field whose signal creates them, and the
    // manager outlives them all.
    std::vector<std::unique_ptr<QLabel>> made;
    // A line edit is used because it reports each change of its text through a signal, which
    // allows code to run in the middle of a relabelling.
    QLineEdit field("Save");
    // Each relabelling of the field registers many more widgets, growing the
    // list while the switch walks it.
    QObject::connect(&field, &QLineEdit::textChanged, [&] {
        // 64 new records at a time make it very likely that the list has to move its storage while
        // it is being walked. References or iterators held across that moment would then point to
        // freed memory. Auto detection is off, so these labels keep their text until a switch
        // reaches them.
        for (int i = 0; i < 64; ++i) {
            made.push_back(std::make_unique<QLabel>("Zozorivov"));
            manager->register_widget(made.back().get(), "Zozorivov", "text", false);
        }
    });
    // The signal already fires here, as registration changes "Save" to its Chinese text. With the
    // two switches that makes three changes of text and 192 labels.
    ASSERT_TRUE(manager->register_widget(&field, "Save"));
    EXPECT_TRUE(manager->switch_language("en"));
    EXPECT_EQ(field.text(), "Save");
    EXPECT_TRUE(manager->switch_language("zh"));
    EXPECT_EQ(field.text(), u("保存"));
    // The first label was made during the field's registration, before either switch, so it must
    // have been reached despite the growth of the list and shows Chinese at the end.
    EXPECT_EQ(made.front()->text(), u("计算"));
}

// Works out a translation from what the widget shows and returns it. Nothing is written to the
// widget, so applying the text is up to the caller.
TEST_F(TranslationManagerTest, AutoTranslateWidgetLeavesTheWidgetAlone)
{
    auto manager = make("zh");
    QLabel label("Save");
    EXPECT_EQ(manager->auto_translate_widget(&label), u("保存"));
    EXPECT_EQ(label.text(), "Save");

    QWidget window;
    window.setWindowTitle("Settings");
    // A plain widget has no text of its own, so its window title serves as the key.
    EXPECT_EQ(manager->auto_translate_widget(&window), u("设置"));
    // A key given explicitly takes precedence over the label's text, which is "Save" and would
    // have given "保存".
    EXPECT_EQ(manager->auto_translate_widget(&label, "Zozorivov"), u("计算"));
}

// Each manager works on its own copies of the tables, so an added text must not reach the shared
// tables or another instance.
TEST_F(TranslationManagerTest, AddTranslationChangesOnlyThisInstance)
{
    auto manager = make("en");
    const QString key = "Freshly added text";
    // Looks the key up before it is added, so that there is a recorded miss for the addition to
    // clear.
    EXPECT_EQ(manager->translate(key), key);  // recorded as missing under "en"
    ASSERT_TRUE(manager->get_missing_translations().value("en").contains(key));

    // "de" has no table, but its presence does not make the call fail; the entries for the known
    // languages still take effect.
    ASSERT_TRUE(manager->add_translation(key, {{"en", "Fresh text"}, {"zh", u("新文本")}, {"de", "Neu"}}));
    EXPECT_EQ(manager->translate(key), "Fresh text");
    manager->set_current_language("zh");
    EXPECT_EQ(manager->translate(key), u("新文本"));
    // Adding the text also took the key off the English list, where the first lookup had put it.
    // Otherwise an export would go on asking for a translation that now exists.
    EXPECT_FALSE(manager->get_missing_translations().value("en").contains(key));
    EXPECT_FALSE(manager->get_missing_translations().value("zh").contains(key));

    // Checks the shared tables themselves: an addition through the manager must not have changed
    // the data that others reach by reference.
    EXPECT_FALSE(translations::get_translations("en").contains(key));
    EXPECT_FALSE(translations::get_translations("zh").contains(key));
    // Built after the addition, so it would show the new text if that had gone into anything
    // shared between instances.
    auto other = make("zh");
    EXPECT_EQ(other->translate(key), key);

    // Reloading drops the added text but keeps what was recorded meanwhile.
    manager->set_current_language("en");
    // Called only for its side effect of recording the miss, which has to outlast the reload on
    // the next line.
    manager->translate("Another unknown text");
    manager->load_all_translations();
    // The key comes back untranslated, and this lookup records it as missing once more, as it did
    // at the start.
    EXPECT_EQ(manager->translate(key), key);
    EXPECT_TRUE(manager->get_missing_translations().value("en").contains("Another unknown text"));
    // The English count matches the shared table again, so the reload replaced the copy instead of
    // merging the tables into it.
    EXPECT_EQ(manager->get_translation_stats()["translations_by_lang"]["en"], translations::translations_en().size());
}

// Exports one unknown text for each language on top of the gaps between the tables, and checks
// both the parsed document and the raw bytes.
TEST_F(TranslationManagerTest, ExportMissingTranslations)
{
    auto manager = make("en");
    manager->translate("Unknown A");
    manager->set_current_language("zh");
    manager->translate("Unknown B");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString nowhere = dir.path() + "/absent/missing.json";
    // The parent folder does not exist. The export has to report failure and, as the next line
    // checks, must not create the folder itself.
    EXPECT_FALSE(manager->export_missing_translations(nowhere));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/absent"));
    // Here the target is an existing folder, so the failure comes from the path being no file at
    // all.
    EXPECT_FALSE(manager->export_missing_translations(dir.path()));

    const QString path = dir.path() + "/missing.json";
    ASSERT_TRUE(manager->export_missing_translations(path));
    const auto doc = json_file::read_json(path);
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> members;
    for (const auto& item : doc->items()) members.push_back(item.key());
    // The order of the members is fixed too; the check of the first bytes at the end of the test
    // relies on the first of them.
    EXPECT_EQ(members, (std::vector<std::string>{"missing_translations", "total_missing", "export_date"}));
    const auto& en = (*doc)["missing_translations"]["en"];
    const auto& zh = (*doc)["missing_translations"]["zh"];
    // 152 keys that only the Chinese table has, plus "Unknown A", give 153. The number is written
    // out, so it has to be adapted when kChineseOnly grows or shrinks.
    EXPECT_EQ(en.size(), 153u);
    // Fatal, since the next line reads the first element.
    ASSERT_EQ(zh.size(), 1u);
    EXPECT_EQ(zh[0], "Unknown B");
    // Searches the whole array, because the test sets no order for the missing keys.
    EXPECT_NE(std::find(en.begin(), en.end(), "Unknown A"), en.end());
    // The sum over both languages: 153 for English and 1 for Chinese. It changes together with the
    // literal above.
    EXPECT_EQ((*doc)["total_missing"], 154);
    const QString date = QString::fromStdString((*doc)["export_date"].get<std::string>());
    // The six-digit fraction is optional, so a timestamp is accepted with microseconds or without
    // them, but not with three digits. Anchors at both ends rule out any surrounding text, such as
    // a time zone.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$").match(date).hasMatch())
        << date.toStdString();

    // Non-ASCII texts are written as they are.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    // Reads raw bytes because a parser would turn an escaped character back into the same text and
    // hide the difference. C3 B8 is the UTF-8 form of "ø", and "Corneal ø" is one of the keys
    // missing in English.
    EXPECT_TRUE(raw.contains("Corneal \xC3\xB8")) << "the en set holds \"Corneal ø\" unescaped";
    // Fixes the layout as well: one member on each line with an indent of two blanks.
    EXPECT_TRUE(raw.startsWith("{\n  \"missing_translations\""));
}

// ---------------------------------------------------- shared instance

TEST(SharedTranslationManager, ModuleFunctionsUseTheOneInstance)
{
    ModernTranslationManager& shared = core::translation_manager();
    // Two calls must give the same object. Otherwise widgets registered through one reference
    // would not follow a switch made through another.
    EXPECT_EQ(&shared, &core::translation_manager());
    // The shared instance lives on after this test, so its language is kept aside and put back at
    // the end.
    const QString saved = shared.get_language();

    shared.set_current_language("zh");
    EXPECT_EQ(core::translate_text("Zozorivov"), u("计算"));
    EXPECT_EQ(core::translate_text("No such text", "Fallback"), "Fallback");

    QLabel label("Save");
    // This leaves a record of a local label in the shared manager. After the test the label is
    // gone and the record stays, which the manager tolerates by skipping destroyed widgets.
    ASSERT_TRUE(core::register_widget(&label, "Save"));
    EXPECT_EQ(label.text(), u("保存"));
    ASSERT_TRUE(core::switch_language("fr"));
    EXPECT_EQ(label.text(), "Save");
    // Unlike setting the language on the instance, the free function goes through the full switch
    // and saves the code.
    EXPECT_EQ(read_language_file(), QByteArray("fr"));

    // Restores the language without saving it, so the file written by the switch above has to be
    // removed separately.
    shared.set_current_language(saved);
    write_language_file(std::nullopt);
}

TEST(SharedTranslationManager, TranslatableRegistersOnlyWidgets)
{
    ModernTranslationManager& shared = core::translation_manager();
    const QString saved = shared.get_language();
    shared.set_current_language("zh");
    // The shared manager may already hold records from other tests, so the checks below compare
    // with this number and not with zero.
    const std::size_t before = shared.registrations().size();

    // Owns what the factories make and keeps it alive to the end of the test. It stores QObject
    // pointers so that widgets and a plain object fit in one list, which is why the factories cast
    // back to the concrete type.
    std::vector<std::unique_ptr<QObject>> owned;
    // translatable() takes the key and, if needed, the property. It returns a wrapper, and that
    // wrapper turns a factory into a callable of the same use: arguments are passed on, the result
    // is registered if it is a widget, and the result is then returned.
    auto make_label = core::translatable("Zozorivov")([&](const QString& text) {
        owned.push_back(std::make_unique<QLabel>(text));
        return static_cast<QLabel*>(owned.back().get());
    });
    QLabel* label = make_label(QStringLiteral("Zozorivov"));
    // The factory gave the label the text "Zozorivov", so the Chinese text shows that registration
    // took place before the wrapper returned.
    EXPECT_EQ(label->text(), u("计算"));
    EXPECT_EQ(shared.registrations().size(), before + 1);

    auto make_box = core::translatable("Topographie OS", "title")([&] {
        owned.push_back(std::make_unique<QGroupBox>("Topographie OS"));
        return static_cast<QGroupBox*>(owned.back().get());
    });
    EXPECT_EQ(make_box()->title(), u("左眼地形图"));

    auto make_object = core::translatable("Save")([&] {
        owned.push_back(std::make_unique<QObject>());
        return owned.back().get();
    });
    // A plain QObject is no widget, so it must come back as the same pointer and without a record.
    QObject* object = make_object();
    EXPECT_EQ(object, owned.back().get());
    // The wrapper also has to accept a factory that returns no pointer at all: 2 and 3 are passed
    // through and 5 comes back untouched.
    auto make_number = core::translatable("Save")([](int a, int b) { return a + b; });
    EXPECT_EQ(make_number(2, 3), 5);
    // Only the label and the group box were added. The object and the number left the count alone.
    EXPECT_EQ(shared.registrations().size(), before + 2);

    shared.set_current_language(saved);
}

}  // namespace
