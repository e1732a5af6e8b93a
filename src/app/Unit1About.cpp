// The compose window's side of the about window and of the minimise/restore effect.
#include "app/QuillpodApp.h"
#include "app/Unit1.h"
#include "tools/Unit2.h"
#include "ui/AnimWnd.h"
#include "ui/ProgramIcon.h"

#include <QApplication>

void TForm1::createWindowEffects()
{
    // Every window of the program, and its task-bar entry, carries the program's icon.
    const QIcon icon = ui::programIcon();
    QApplication::setWindowIcon(icon);
    setWindowIcon(icon);

    // No events assigned: the compose window only wants the effect.
    AnimateWindow1 = new TAnimateWindow(this);
    AnimateWindow1->setObjectName(QStringLiteral("AnimateWindow1"));
}

void TForm1::BitBtn3Click()
{
    if (Form2)
        Form2->exec();
}
