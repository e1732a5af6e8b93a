#include "gui/ToolKit.h"

#include "gui/Manners.h"
#include "platform/Codec.h"

#include <QDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <algorithm>

namespace gui
{

void nameControl(QWidget* control, const char* objectName, const QString& accessibleName, const QString& hint)
{
    control->setObjectName(QString::fromLatin1(objectName));
    control->setAccessibleName(accessibleName);
    if (!hint.isEmpty())
        control->setToolTip(hint);
}

QToolButton* flatButton(QWidget* parent, const char* objectName, const QString& caption, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setText(caption);
    nameControl(b, objectName, hint.isEmpty() ? QString(caption).remove(u'&') : hint, hint);
    return b;
}

QPushButton* okButton(QWidget* parent, const char* objectName, bool isDefault)
{
    auto* b = new QPushButton(QStringLiteral("OK"), parent);
    nameControl(b, objectName, QStringLiteral("OK"));
    b->setDefault(isDefault);
    b->setAutoDefault(isDefault);
    b->setMinimumWidth(88);
    gui::withoutAccessKey(b);
    return b;
}

QPushButton* cancelButton(QWidget* parent, const char* objectName)
{
    auto* b = new QPushButton(QStringLiteral("キャンセル"), parent);
    nameControl(b, objectName, QStringLiteral("キャンセル"));
    b->setAutoDefault(false);
    b->setMinimumWidth(88);
    gui::withoutAccessKey(b);
    return b;
}

DialogButtons dialogButtons(QDialog* dialog, bool okIsDefault)
{
    DialogButtons b{new QHBoxLayout, okButton(dialog, "BitBtn1", okIsDefault),
                    cancelButton(dialog, "BitBtn2")};
    b.row->addStretch();
    b.row->addWidget(b.ok);
    b.row->addWidget(b.cancel);
    QObject::connect(b.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return b;
}

QString literalCaption(const QString& text)
{
    return QString(text).replace(u'&', QStringLiteral("&&"));
}

QToolButton* glyphButton(QWidget* parent, const char* objectName, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    nameControl(b, objectName, hint, hint);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

void keepFixedSize(QWidget* window)
{
    if (QLayout* layout = window->layout())
        layout->setSizeConstraint(QLayout::SetFixedSize);
}

// QString::replace moves the whole rest of the text once per 1024 matches, so on a body of a
// few megabytes its cost grows with the square of the line count; these passes are linear.
QString withWidgetLineBreaks(QString text)
{
    const qsizetype first = text.indexOf(QStringView(u"\r\n"));
    if (first < 0)
        return text; // nothing to change: the text stays shared
    QChar* d = text.data();
    const qsizetype n = text.size();
    qsizetype to = first;
    for (qsizetype i = first; i < n; ++i) {
        if (d[i] == u'\r' && i + 1 < n && d[i + 1] == u'\n')
            continue;
        d[to++] = d[i];
    }
    text.truncate(to);
    return text;
}

QString withProgramLineBreaks(const QString& text)
{
    const qsizetype breaks = text.count(u'\n');
    if (breaks == 0)
        return text;
    QString out(text.size() + breaks, Qt::Uninitialized);
    QChar* o = out.data();
    const QStringView all(text);
    qsizetype from = 0;
    for (qsizetype at = all.indexOf(u'\n'); at >= 0; at = all.indexOf(u'\n', from)) {
        o = std::copy(all.begin() + from, all.begin() + at, o);
        *o++ = u'\r';
        *o++ = u'\n';
        from = at + 1;
    }
    std::copy(all.begin() + from, all.end(), o);
    return out;
}

QString widgetText(const QByteArray& sjis)
{
    return withWidgetLineBreaks(platform::fromSjis(sjis));
}

QByteArray bytesOfWidgetText(const QString& text, QString* unmappable)
{
    return platform::toSjis(withProgramLineBreaks(text), unmappable);
}

void centreOnScreen(QWidget* window, QScreen* screen)
{
    if (!screen)
        screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->adjustSize();
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void withoutSystemButtons(QWidget* window)
{
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

// Looked up in one list of the installed families: asking Qt family by family costs a scan of
// the font database each.
QString firstInstalled(std::initializer_list<const char*> families)
{
    static const QStringList installed = QFontDatabase::families();
    for (const char* family : families) {
        const QString name = QString::fromUtf8(family);
        if (installed.contains(name, Qt::CaseInsensitive))
            return name;
    }
    return {};
}

QFont japaneseUiFont(QFont font)
{
    if (QFontDatabase::writingSystems(font.family()).contains(QFontDatabase::Japanese))
        return font;
    const QString family = firstInstalled({"MS UI Gothic", "Meiryo UI", "Yu Gothic UI", "Hiragino Sans",
                                           "IPAPGothic", "Noto Sans CJK JP", "VL PGothic", "TakaoPGothic",
                                           "IPAexGothic", "Source Han Sans JP"});
    if (!family.isEmpty())
        font.setFamily(family);
    return font;
}

} // namespace gui
