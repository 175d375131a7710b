/*
 * Gathers the texts a Qt window or message box request shows, then picks out the words that belong
 * to another interface language. The widget walk appends pairs of place and text to one list;
 * foreign_words() reduces a text to bare words and tests them by word table, letters and length.
 * Findings joins the two halves and adds up the results over several calls. The walk reads live
 * widgets and switches tabs, so it belongs on the GUI thread.
 */
#include "language_check.h"

#include "test_support.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTreeView>

namespace language_check {

namespace {

// Language names in a language chooser are written in their own language.
const char* const kLanguageNames[] = {
    "🇨🇳 中文 (Mandarin)", "🇬🇧 English", "🇨🇳  中文 (简体)", "🇬🇧  English",
};

// Names, units, file types, protocols and codes: the same in every language.
const char* const kAllowed[] = {
    "od", "os", "pdf", "api", "url", "ip", "lan", "id", "mm", "zo", "vyr", "night", "xov", "xob",
    "tms", "medmont", "pentacam", "phoenix", "sirius", "keratron", "myah", "menicon", "tomey", "topcon",
    "cadrelle", "ordrix", "mirelune", "arbelo", "json", "png", "jpg", "jpeg", "bmp", "gif", "http", "https",
    "ssl", "tcp", "pc", "csv", "xml", "mxf", "dat", "dst", "hgt", "tgl", "ele", "cur", "xlb", "zlb", "tlb",
    "pup", "localhost", "sqlite", "fernet", "halvoren", "kb", "mb", "gb",
};

// French words that English does not share (accented words are caught by
// their letters).
const char* const kFrenchWords[] = {
    "aucun", "aucune", "disponible", "disponibles", "fermer", "annuler", "connexion", "fichier", "fichiers",
    "dossier", "dossiers", "porteur", "porteurs", "lentille", "lentilles", "veuillez", "votre", "vos", "avec",
    "pour", "dans", "sans", "les", "des", "du", "une", "est", "sont", "pas", "oui", "non", "sauvegarder",
    "enregistrer", "supprimer", "ajouter", "charger", "choisir", "nouveau", "nouvelle", "carte", "analyse",
    "rapport", "commande", "commandes", "nom", "erreur", "erreurs", "tentatives", "tentative", "chargement",
    "valider", "importer", "exporter", "imprimer", "ouvrir", "modifier", "parcourir", "rechercher", "recherche",
    "historique", "topographie", "oeil", "yeux", "droit", "gauche", "calcul", "calculer",
    "serveur", "jeton", "langue", "aide", "quitter", "suivant", "terminer", "le", "la", "de", "et", "au", "aux",
    "un", "cette", "ce", "ces", "il", "elle", "nous", "vous", "leur", "leurs", "sur", "par", "mais", "qui", "que",
    "tous", "toutes", "tout", "peut", "doit", "avoir", "fait", "faire", "moins", "bien", "encore", "ici",
    "maintenant", "depuis", "pendant", "avant", "selon", "chez", "entre", "vers", "galerie",
    "principale", "vue", "statistique", "statistiques", "changements", "courbure", "valeurs",
    "moyenne", "moyen", "mesure", "mesures", "axe", "rayon", "statut", "adresse", "mot", "passe", "appliquer",
    "actualiser", "envoyer", "envoi", "sauvegarde", "copie", "copier", "nettoyer", "champs", "confirmer",
    "suppression", "taille", "informations", "compte", "tester", "ignorer", "continuer", "tard", "jour", "mise",
    "aucunes", "choisissez", "cliquez", "collez", "entrez", "saisir", "saisissez", "trouver", "trouvé",
    "lunettes", "patiente", "rien", "paire",
};

const QRegularExpression& cjk()
{
    // Besides Han and kana this takes CJK punctuation and the full-width forms, so a lone
    // full-width colon left in an English text is found too. The "+" makes an unbroken run one
    // finding.
    static const QRegularExpression re(
        QStringLiteral("[\\p{Han}\\p{Hiragana}\\p{Katakana}\\x{3000}-\\x{303F}\\x{FF00}-\\x{FFEF}]+"));
    return re;
}

const QRegularExpression& latin_word()
{
    // The ranges leave out U+00D7 and U+00F7, the multiplication and division signs, and add the
    // two oe ligatures. Apostrophes, digits and hyphens end a word: "l'axe" gives "l" and "axe",
    // and the second is in the French list.
    static const QRegularExpression re(QStringLiteral("[A-Za-z\\x{C0}-\\x{D6}\\x{D8}-\\x{F6}\\x{F8}-\\x{FF}\\x{152}\\x{153}]+"));
    return re;
}

const QRegularExpression& french_letters()
{
    // One such letter anywhere marks the whole word as French, so accented words need no entry in
    // kFrenchWords.
    static const QRegularExpression re(QStringLiteral("[àâçéèêëîïôûùüÿœæÀÂÇÉÈÊËÎÏÔÛÙÜŒÆ]"));
    return re;
}

// Paths, addresses, file names and file-type patterns, which carry no language.
QString without_names(QString text)
{
    // Three alternatives: an unbroken run holding a slash or backslash, a run around "@", and a
    // file name or pattern with an extension of two to six letters, such as "*.png". The blank put
    // in their place keeps the neighbouring words apart.
    static const QRegularExpression paths(QStringLiteral("\\S*[/\\\\]\\S*|\\S+@\\S+|\\*?\\.?[\\w-]*\\.[A-Za-z]{2,6}\\b"));
    return text.replace(paths, QStringLiteral(" "));
}

QString plain(const QString& text)
{
    // Markup must go before words are matched: the "br" of a "<br>" has two letters and would
    // count as foreign on a Chinese screen.
    if (Qt::mightBeRichText(text)) return QTextDocumentFragment::fromHtml(text).toPlainText();
    return text;
}

// Compares the whole text, blanks included, so a language name inside a longer sentence is not
// exempt.
bool language_name(const QString& text)
{
    for (const char* name : kLanguageNames)
        if (text == QString::fromUtf8(name)) return true;
    return false;
}

// Gives "name > QLabel#objectName", or without the "#" part when the widget has no object name.
QString describe(const QWidget* widget, const QString& name)
{
    QString where = name + " > " + QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) where += "#" + widget->objectName();
    return where;
}

// Drops blank texts here so that callers can pass whatever a widget returns; what is kept stays
// untrimmed.
void add(std::vector<ShownText>& out, const QString& where, const QString& text)
{
    if (!text.trimmed().isEmpty()) out.push_back({where, text});
}

void item_texts(std::vector<ShownText>& out, const QString& where, const QAbstractItemModel* model,
                const QModelIndex& parent, int depth)
{
    // The caps bound the walk over a big model; rows past 200 and columns past 40 are not read.
    const int rows = std::min(model->rowCount(parent), 200);
    const int columns = std::min(model->columnCount(parent), 40);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const QModelIndex index = model->index(r, c, parent);
            add(out, where, index.data(Qt::DisplayRole).toString());
            add(out, where, index.data(Qt::ToolTipRole).toString());
            // The first call has depth 0 and the one at depth 4 goes no deeper, so five levels of
            // items are read. Children come from the model, so collapsed branches of a tree count
            // as well.
            if (depth < 4 && model->hasChildren(index)) item_texts(out, where, model, index, depth + 1);
        }
    }
}

// The first cast that fits decides which texts are read; the tool tip is read for all classes.
void widget_texts(std::vector<ShownText>& out, QWidget* w, const QString& name)
{
    const QString where = describe(w, name);
    add(out, where, w->toolTip());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        add(out, where, plain(label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        add(out, where, button->text());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        add(out, where, group->title());
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        add(out, where, line->placeholderText());
        // An editable box holds what the user typed, which is data; only read-only content counts
        // as interface text. The two text edits below follow the same rule.
        if (line->isReadOnly()) add(out, where, line->text());
    } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
        add(out, where, edit->placeholderText());
        if (edit->isReadOnly()) add(out, where, edit->toPlainText());
    } else if (auto* plain_edit = qobject_cast<QPlainTextEdit*>(w)) {
        add(out, where, plain_edit->placeholderText());
        if (plain_edit->isReadOnly()) add(out, where, plain_edit->toPlainText());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i) add(out, where, combo->itemText(i));
    } else if (auto* progress = qobject_cast<QProgressBar*>(w)) {
        if (progress->isTextVisible()) add(out, where, progress->text());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
        // The blanks keep the three parts from running together into one word; when all are empty,
        // add() drops the result.
        add(out, where, spin->prefix() + " " + spin->suffix() + " " + spin->specialValueText());
    } else if (auto* int_spin = qobject_cast<QSpinBox*>(w)) {
        add(out, where, int_spin->prefix() + " " + int_spin->suffix() + " " + int_spin->specialValueText());
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) add(out, where, tabs->tabText(i));
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        if (const QAbstractItemModel* model = view->model()) {
            // Starts at the view's root index, because a view may show just a branch of its model.
            item_texts(out, where, model, view->rootIndex(), 0);
            const auto* table = qobject_cast<QTableView*>(w);
            const auto* tree = qobject_cast<QTreeView*>(w);
            // Only tables and trees have column headers to read here, and a hidden header shows
            // nothing; for a list view this stays false and the loop below does not run.
            const bool top = (table && table->horizontalHeader()->isVisible()) || (tree && !tree->isHeaderHidden());
            for (int c = 0; top && c < model->columnCount(); ++c)
                add(out, where, model->headerData(c, Qt::Horizontal).toString());
            if (table && table->verticalHeader()->isVisible())
                for (int r = 0; r < std::min(model->rowCount(), 200); ++r)
                    add(out, where, model->headerData(r, Qt::Vertical).toString());
        }
    }
}

void collect(std::vector<ShownText>& out, QWidget* window, QWidget* root, const QString& name)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren() returns descendants only, so the root is added by hand.
    widgets.prepend(root);
    // isVisibleTo() asks whether a widget would show if the window did, so the window need not be
    // on screen. The window itself is let through separately, since it counts as hidden until it
    // is shown.
    for (QWidget* w : widgets)
        if (w == window || w->isVisibleTo(window)) widget_texts(out, w, name);
}

}  // namespace

std::vector<ShownText> shown_texts(QWidget* window, const QString& name)
{
    std::vector<ShownText> out;
    add(out, name + " > title", window->windowTitle());
    collect(out, window, window, name);
    // The pages of tab widgets that are not in front.
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        if (!tabs->isVisibleTo(window)) continue;
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            // The front page was already read by the collect() call above.
            if (i == current) continue;
            // A tab widget hides its other pages, so collect() would reject their widgets unless
            // the page is brought to the front. This emits currentChanged, so the window's own
            // handlers run during the walk.
            tabs->setCurrentIndex(i);
            // Walks just this page, so that the rest of the window is not read again for each tab.
            collect(out, window, tabs->widget(i), name + " [" + tabs->tabText(i) + "]");
        }
        // Puts the front tab back, so the caller gets the window as it was and the next tab
        // widgets are judged by that state.
        tabs->setCurrentIndex(current);
    }
    return out;
}

std::vector<ShownText> request_texts(const dialog_seam::MessageRequest& request, const QString& name)
{
    std::vector<ShownText> out;
    add(out, name + " > box title", request.title);
    add(out, name + " > box text", request.text);
    add(out, name + " > box details", plain(request.informative_text));
    for (const QString& text : request.button_texts) add(out, name + " > box button", text);
    return out;
}

QStringList foreign_words(const QString& text, const QString& lang, const QSet<QString>& names)
{
    // Both sets are built on the first call and kept, in lower case to match the lowered words
    // below.
    static const QSet<QString> allowed = [] {
        QSet<QString> set;
        for (const char* word : kAllowed) set.insert(QString::fromUtf8(word));
        return set;
    }();
    static const QSet<QString> french = [] {
        QSet<QString> set;
        for (const char* word : kFrenchWords) set.insert(QString::fromUtf8(word));
        return set;
    }();

    QStringList found;
    // Markup goes first: in "<b>Fermer</b>" the slash of the closing tag would make
    // without_names() remove the whole run, and the French word with it.
    const QString bare = without_names(plain(text));
    // Any language other than "zh" is held to the English rules.
    if (lang != QLatin1String("zh")) {
        for (auto it = cjk().globalMatch(bare); it.hasNext();) found << it.next().captured();
    }
    for (auto it = latin_word().globalMatch(bare); it.hasNext();) {
        const QString word = it.next().captured();
        const QString lower = word.toLower();
        if (allowed.contains(lower) || names.contains(lower)) continue;
        const bool is_french = french.contains(lower) || word.contains(french_letters());
        // In Chinese a Latin word of two letters or more is foreign, while a single unaccented
        // letter such as "S" passes. "Type de lentille" gives "de" and "lentille" in English, and
        // "Type" as well in Chinese.
        const bool is_foreign = lang == QLatin1String("zh") ? (is_french || word.size() >= 2) : is_french;
        if (is_foreign) found << word;
    }
    // Compares by case, so "Fermer" and "fermer" both stay.
    found.removeDuplicates();
    return found;
}

void Findings::check(QWidget* window, const QString& name)
{
    // The picture is taken before shown_texts() starts switching tabs.
    test_support::grab_screen(window, lang_ + QLatin1Char('_') + name);
    check(shown_texts(window, name));
}

void Findings::check(const std::vector<ShownText>& texts)
{
    static const bool dump = qEnvironmentVariableIsSet("VYRN_DUMP_TEXTS");
    for (const ShownText& shown : texts) {
        // Recorded before any test, so seen() also holds the language names and the texts without
        // findings.
        seen_ << shown.text;
        if (dump) qInfo("%s | %s", qUtf8Printable(shown.where), qUtf8Printable(shown.text));
        if (language_name(shown.text)) continue;
        const QStringList words = foreign_words(shown.text, lang_, names_);
        if (words.isEmpty()) continue;
        QString one_line = shown.text;
        // report() joins findings with line breaks, so a text of several lines is folded into one.
        one_line.replace('\n', QStringLiteral("⏎"));
        // All four values go into one arg() call, so a "%1" inside a shown text is not itself
        // replaced.
        lines_ << QStringLiteral("[%1] %2: \"%3\" -> %4").arg(lang_, shown.where, one_line, words.join(", "));
    }
}

}  // namespace language_check
