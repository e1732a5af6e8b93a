#include "gui/Dialogs.h"

#include "gui/ToolKit.h"
#include "platform/Failure.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace gui
{

namespace
{

Recorder*& recorderSlot()
{
    static Recorder* recorder = nullptr;
    return recorder;
}

QMessageBox::Icon qtIcon(Icon icon)
{
    switch (icon) {
    case Icon::Stop:
        return QMessageBox::Critical;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::ButtonRole roleOf(Answer a)
{
    switch (a) {
    case Answer::Ok:
    case Answer::Yes:
        return QMessageBox::AcceptRole;
    case Answer::No:
        return QMessageBox::NoRole;
    case Answer::Cancel:
        return QMessageBox::RejectRole;
    }
    return QMessageBox::AcceptRole;
}

QString fileDialog(QWidget* parent, bool save, const QString& filter, const QString& suffix)
{
    if (Recorder* r = recorderSlot())
        return r->fileDialog(save, filter, suffix);
    QFileDialog dlg(parent);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setNameFilter(toQtFilter(filter));
    dlg.setDefaultSuffix(suffix);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().constFirst();
}

} // namespace

void setRecorder(Recorder* recorder)
{
    recorderSlot() = recorder;
}

Answer show(const Box& box)
{
    if (box.beep)
        QApplication::beep();
    if (Recorder* r = recorderSlot())
        return r->messageBox(box);

    QMessageBox mb(qtIcon(box.icon), box.caption, box.text, QMessageBox::NoButton,
                   QApplication::activeWindow());
    mb.setAccessibleName(box.caption);
    // As wide as the longest line: a wrapped notice would leave a word alone on a line.
    if (auto* label = mb.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setWordWrap(false);
    mb.setAccessibleDescription(box.text);
    QList<QPair<QAbstractButton*, Answer>> map;
    for (const Button& b : box.buttons) {
        QPushButton* pb = mb.addButton(b.text, roleOf(b.answer));
        pb->setAccessibleName(QString(b.text).remove(u'&'));
        map.append({pb, b.answer});
    }
    if (!map.isEmpty())
        mb.setDefaultButton(qobject_cast<QPushButton*>(map.constFirst().first));
    for (const auto& [btn, ans] : map)
        if (ans == Answer::Cancel || map.size() == 1)
            mb.setEscapeButton(btn);
    if (box.centredOnScreen)
        gui::centreOnScreen(&mb, QGuiApplication::primaryScreen());
    mb.exec();
    for (const auto& [btn, ans] : map)
        if (mb.clickedButton() == btn)
            return ans;
    return box.buttons.isEmpty() ? Answer::Ok : box.buttons.constLast().answer;
}

void warn(const QString& text)
{
    show(Box{kAppTitle, text, Icon::None, {{QStringLiteral("OK"), Answer::Ok}}, true, false});
}

void defaultError(const QString& text)
{
    show(Box{kAppTitle, text, Icon::Stop, {{QStringLiteral("OK"), Answer::Ok}}, false, false});
}

void stopError(const QString& title, const QString& text)
{
    show(Box{title, text, Icon::Stop, {{QStringLiteral("OK"), Answer::Ok}}, false, false});
}

QString openFile(QWidget* parent, const QString& filter, const QString& suffix)
{
    return fileDialog(parent, false, filter, suffix);
}

QString saveFile(QWidget* parent, const QString& filter, const QString& suffix)
{
    return fileDialog(parent, true, filter, suffix);
}

QString toQtFilter(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString desc = parts[i];
        const QString pattern = QString(parts[i + 1]).replace(u';', u' ');
        if (!desc.contains(u'('))
            desc += QStringLiteral(" (") + pattern + u')';
        out << desc;
    }
    return out.join(QStringLiteral(";;"));
}

void installDefaultErrorBox()
{
    platform::setErrorReporter([](const QString& text) { defaultError(text); });
}

} // namespace gui
