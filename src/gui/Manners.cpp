/*
 * Hands out access keys to the controls of a window and gives combo boxes a spoken name. Callers
 * leave their wishes on the widgets as dynamic properties, so keepCaption, preferAccessKey and
 * withoutAccessKey take effect only when called before giveAccessKeys reaches the control. That
 * function first collects the letters in use and the controls without one, then assigns. A key
 * ends up in the caption as "(&X)" or in a property beside a shortcut, and accessKeyOf looks in
 * both places. The combo box part answers Qt's accessibility queries with the text of the buddy
 * label.
 */
#include "gui/Manners.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace gui
{

namespace
{

// Names of the dynamic properties. The shortcut key is written by giveAccessKeys as its record of
// a key given; the other three are set by callers.
const char* const kKeepCaption = "qp_keepCaption";
const char* const kWantedKey = "qp_accessKey";
const char* const kShortcutKey = "qp_shortcutKey";
const char* const kNoAccessKey = "qp_noAccessKey";

// The letter after the first single "&" ("&&" is a literal ampersand), upper case.
QChar mnemonicOf(const QString& text)
{
    // Stopping one short of the end means a lone "&" in last place counts as no key. In "A&&B(&C)"
    // the pair is stepped over as a whole, so its second "&" cannot be taken for a marker, and the
    // result is C.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return {};
}

QChar charProperty(const QWidget* w, const char* name)
{
    // A property that was never set reads as an empty string and so gives a null QChar, which
    // callers test with isNull().
    const QString s = w->property(name).toString();
    return s.isEmpty() ? QChar() : s[0].toUpper();
}

bool isKeyLetter(QChar c)
{
    // Plain ASCII only, so kana, kanji and full-width letters in a caption are passed over.
    // Callers upper-case the character first.
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The controls of `window` itself, not those of the windows it owns.
template <typename T> QList<T*> ownControls(QWidget* window)
{
    QList<T*> found;
    // findChildren also descends into dialogs parented to this window; their controls report a
    // different window(). If the argument is not itself a window, nothing matches and the list is
    // empty.
    for (T* w : window->findChildren<T*>())
        if (w->window() == window)
            found << w;
    return found;
}

// A button that a user reads and operates by its caption.
bool takesAccessKey(const QAbstractButton* b)
{
    // A button that Tab cannot reach is left out, as is one without a caption, such as an icon
    // button.
    if (b->text().isEmpty() || b->property(kNoAccessKey).toBool() || !(b->focusPolicy() & Qt::TabFocus))
        return false;
    if (qobject_cast<const QTabBar*>(b->parentWidget()))
        return false; // the tab bar's own scroll buttons
    return qobject_cast<const QCheckBox*>(b) || qobject_cast<const QRadioButton*>(b) ||
           qobject_cast<const QPushButton*>(b) || qobject_cast<const QToolButton*>(b);
}

// "ポート :" becomes "ポート(&P) :", "詳細設定..." "詳細設定(&D)...".
QString withAccessKey(const QString& caption, QChar key)
{
    qsizetype at = caption.size();
    // The order matters: " :" is tried before ":" so that the space stays with the colon. With ":"
    // first, "ポート :" would become "ポート (&P):".
    for (const QString& tail :
         {QStringLiteral(" :"), QStringLiteral(":"), QStringLiteral("..."), QStringLiteral("…")}) {
        if (caption.endsWith(tail)) {
            at = caption.size() - tail.size();
            break;
        }
    }
    return caption.left(at) + QStringLiteral("(&") + key + u')' + caption.mid(at);
}

Qt::Key keyOf(QChar c)
{
    // Expects A to Z or 0 to 9: 'C' is two after 'A' and gives Qt::Key_C.
    return c.isDigit() ? Qt::Key(Qt::Key_0 + (c.unicode() - u'0'))
                       : Qt::Key(Qt::Key_A + (c.unicode() - u'A'));
}

// The tab widget of which `control` is a page; nullptr for any other control.
QTabWidget* tabWidgetOf(const QWidget* control)
{
    // Climbs because Qt puts pages inside a stacked widget within the tab widget, so the direct
    // parent is not the tab widget. The nearest tab widget decides: for a control deeper inside a
    // page, indexOf is -1 and the answer is nullptr.
    for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(up))
            return tabs->indexOf(control) >= 0 ? tabs : nullptr;
    return nullptr;
}

// What Alt and the letter does: a label's field takes the focus, a button is pressed, a tab
// widget's page is shown with the focus on its tab.
void activate(QWidget* control)
{
    if (QTabWidget* tabs = tabWidgetOf(control)) { // a page not shown yet is shown
        if (tabs->isVisible() && control->isEnabled()) {
            tabs->setCurrentWidget(control);
            tabs->tabBar()->setFocus(Qt::ShortcutFocusReason);
        }
        return;
    }
    if (!control->isVisible() || !control->isEnabled())
        return;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (QWidget* buddy = label->buddy(); buddy && buddy->isVisible() && buddy->isEnabled())
            buddy->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    // The focus moves before the click, so the control is not touched after its handlers have run;
    // they may open a dialog or delete it.
    control->setFocus(Qt::ShortcutFocusReason);
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->click();
}

// The text of the label a control is the buddy of, as a name: "文字コード(&C) :" is
// "文字コード".
QString labelOf(const QWidget* control)
{
    for (const QLabel* label : control->window()->findChildren<QLabel*>()) {
        if (label->buddy() != control)
            continue;
        QString name = label->text();
        // The whole "(&C)" goes before any single "&"; the other way round, "(C)" would be left in
        // the name. "文字コード(&C) :" becomes "文字コード :", then loses its colon; "&Name:" ends as
        // "Name".
        name.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
        name.remove(QRegularExpression(QStringLiteral("\\s*:\\s*$")));
        return name.remove(u'&').trimmed();
    }
    return {};
}

class ComboAccessible : public QAccessibleWidget
{
public:
    explicit ComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        // The platform's own interface names a combo box by its current text; a user needs to
        // hear what the box is for, then what it holds.
        if (t == QAccessible::Value)
            return combo()->currentText();
        // A name set on the box itself wins over the label. With neither, the base class answers.
        if (t == QAccessible::Name && combo()->accessibleName().isEmpty())
            if (const QString label = labelOf(combo()); !label.isEmpty())
                return label;
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view() && combo()->view()->isVisible();
        s.editable = combo()->isEditable();
        return s;
    }
    QStringList actionNames() const override { return {showMenuAction()}; }
    void doAction(const QString& name) override
    {
        if (name == showMenuAction())
            combo()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* comboAccessible(const QString& className, QObject* object)
{
    // Qt asks again with each base class name, so a class derived from QComboBox arrives here too.
    // A nullptr passes the question on to other factories.
    if (className != QLatin1String("QComboBox") || !object || !object->isWidgetType())
        return nullptr;
    auto* combo = static_cast<QComboBox*>(object);
    auto* a = new ComboAccessible(combo);
    // The field of a box that takes typed text is read on its own: it goes by the box's name.
    if (QLineEdit* field = combo->lineEdit(); field && field->accessibleName().isEmpty())
        field->setAccessibleName(a->text(QAccessible::Name));
    return a;
    return nullptr;
}

} // namespace

void keepCaption(QWidget* control, QChar key)
{
    control->setProperty(kKeepCaption, true);
    // Without a key, a preference set earlier stays in force.
    if (!key.isNull())
        preferAccessKey(control, key);
}

void preferAccessKey(QWidget* control, QChar key)
{
    control->setProperty(kWantedKey, QString(key.toUpper()));
}

void withoutAccessKey(QWidget* button)
{
    button->setProperty(kNoAccessKey, true);
}

QChar accessKeyOf(const QWidget* control)
{
    QWidget* window = control->window();
    // The label is asked before the control's own caption, since giveAccessKeys gives a labelled
    // control's key to the label. A label with a kept caption carries the key in its property,
    // hence the second test.
    for (const QLabel* label : ownControls<QLabel>(window)) {
        if (label->buddy() != control)
            continue;
        if (const QChar k = mnemonicOf(label->text()); !k.isNull())
            return k;
        if (const QChar k = charProperty(label, kShortcutKey); !k.isNull())
            return k;
    }
    if (const auto* b = qobject_cast<const QAbstractButton*>(control))
        if (const QChar k = mnemonicOf(b->text()); !k.isNull())
            return k;
    if (const QTabWidget* tabs = tabWidgetOf(control))
        if (const QChar k = mnemonicOf(tabs->tabText(tabs->indexOf(control))); !k.isNull())
            return k;
    // Reached by buttons and tab pages whose captions are kept.
    return charProperty(control, kShortcutKey);
}

void giveAccessKeys(QWidget* window)
{
    QList<QWidget*> wanting;
    // Filled from the whole window before any key is handed out, so a control early in the list
    // cannot take a letter that a later one already shows.
    QSet<QChar> used;
    auto note = [&used](QChar k) {
        if (!k.isNull())
            used.insert(k);
    };
    // Collected in the label loop, which therefore has to run before the button loop that consults
    // it.
    QSet<const QWidget*> buddies;
    for (QLabel* label : ownControls<QLabel>(window)) {
        if (!label->buddy())
            continue;
        buddies.insert(label->buddy());
        const QChar k = mnemonicOf(label->text());
        const QChar shortcut = charProperty(label, kShortcutKey);
        note(k);
        note(shortcut);
        // A control with either kind of key is not listed again. This is what lets the function
        // run repeatedly without adding a second marker or a second shortcut.
        if (k.isNull() && shortcut.isNull())
            wanting << label;
    }
    for (QAbstractButton* b : ownControls<QAbstractButton>(window)) {
        if (!takesAccessKey(b) || buddies.contains(b)) { // a labelled button has its label's key
            note(mnemonicOf(b->text()));
            continue;
        }
        const QChar k = mnemonicOf(b->text());
        const QChar shortcut = charProperty(b, kShortcutKey);
        note(k);
        note(shortcut);
        if (k.isNull() && shortcut.isNull())
            wanting << b;
    }
    for (QMenuBar* bar : ownControls<QMenuBar>(window))
        for (const QAction* a : bar->actions())
            note(mnemonicOf(a->text()));
    // Reserves the letters of all tab bars, with or without a tab widget. Only pages of a tab
    // widget are given keys, in the next loop.
    for (QTabBar* tabs : ownControls<QTabBar>(window))
        for (int i = 0; i < tabs->count(); ++i)
            note(mnemonicOf(tabs->tabText(i)));
    for (QTabWidget* tabs : ownControls<QTabWidget>(window))
        for (int i = 0; i < tabs->count(); ++i)
            if (QWidget* page = tabs->widget(i);
                mnemonicOf(tabs->tabText(i)).isNull() && charProperty(page, kShortcutKey).isNull())
                wanting << page;
    for (QGroupBox* box : ownControls<QGroupBox>(window))
        note(mnemonicOf(box->title()));

    for (QWidget* control : std::as_const(wanting)) {
        auto* label = qobject_cast<QLabel*>(control);
        auto* button = qobject_cast<QAbstractButton*>(control);
        // What is neither label nor button was listed as a page above, so tabs is not null where
        // it is used below.
        QTabWidget* tabs = label || button ? nullptr : tabWidgetOf(control);
        const QString caption = label    ? label->text()
                                : button ? button->text()
                                         : tabs->tabText(tabs->indexOf(control));
        QChar key;
        // A wish is granted only while its letter is free. Next come the caption's own letters and
        // digits in order, then A to Z: "POP3" with P and O taken gets 3, and "ポート :" with A and B
        // taken gets C.
        if (const QChar wanted = charProperty(control, kWantedKey);
            !wanted.isNull() && !used.contains(wanted))
            key = wanted;
        for (qsizetype i = 0; key.isNull() && i < caption.size(); ++i) {
            const QChar c = caption[i].toUpper();
            if (isKeyLetter(c) && !used.contains(c))
                key = c;
        }
        for (char16_t c = u'A'; key.isNull() && c <= u'Z'; ++c)
            if (!used.contains(QChar(c)))
                key = QChar(c);
        if (key.isNull())
            continue; // 36 keys taken: nothing left to give
        used.insert(key);
        if (control->property(kKeepCaption).toBool()) {
            // Recorded because the caption shows nothing: later runs and accessKeyOf learn of the
            // key from here.
            control->setProperty(kShortcutKey, QString(key));
            auto* shortcut =
                new QShortcut(QKeySequence(QKeyCombination(Qt::AltModifier, keyOf(key))), window);
            // Not Qt::WindowShortcut: a tool window shares those of the window it belongs to, and
            // the same letter in both would then be ambiguous and do nothing.
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            // The shortcut belongs to the window and can outlive the control. Naming the control
            // as context drops the connection when it is destroyed, so the captured pointer is not
            // used afterwards.
            QObject::connect(shortcut, &QShortcut::activated, control, [control] { activate(control); });
        } else if (label) {
            label->setText(withAccessKey(caption, key));
        } else if (tabs) {
            tabs->setTabText(tabs->indexOf(control), withAccessKey(caption, key));
        } else {
            // The accessible name stays the caption the user reads.
            if (button->accessibleName().isEmpty())
                button->setAccessibleName(caption);
            button->setText(withAccessKey(caption, key));
        }
    }
}

void nameComboBoxFields(QWidget* window)
{
    for (QComboBox* combo : ownControls<QComboBox>(window)) {
        QLineEdit* field = combo->lineEdit();
        // A box that takes no typed text has no field, and a field already named keeps its name.
        if (!field || !field->accessibleName().isEmpty())
            continue;
        // Goes through the interface so that the field gets the same name the box is announced by.
        // Qt keeps an interface once made, so the naming done in comboAccessible does not run
        // again for a field added later; this call covers that case.
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(combo))
            field->setAccessibleName(a->text(QAccessible::Name));
    }
}

void installComboAccessible()
{
    // Belongs before the first combo box is queried, since an interface Qt has already made stays
    // in use.
    QAccessible::installFactory(comboAccessible);
}

} // namespace gui
