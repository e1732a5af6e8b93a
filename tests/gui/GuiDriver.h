// Drives the tool windows in GUI tests. Modal windows are driven from inside their
// exec() (support/ModalAnswer.h: `whenShown` runs the step once the window shows);
// a watchdog closes every dialog still open after a few seconds, so a broken test fails
// instead of hanging.
#pragma once

#include "support/ModalAnswer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

class ModalWatchdog
{
public:
    explicit ModalWatchdog(int ms = 5000)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            ADD_FAILURE() << "a modal window was still open";
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                    d->reject();
        });
        m_timer.start(ms);
    }

private:
    QTimer m_timer;
};

// A click on a list row, and a double click as a user makes one: press and release,
// then the second press that the system reports as a double click.
// The text a list shows in a row.
inline QString rowText(const QAbstractItemView* list, int row)
{
    return list->model()->index(row, 0).data().toString();
}

inline int rowCount(const QAbstractItemView* list)
{
    return list->model()->rowCount();
}

inline QPoint rowCentre(const QAbstractItemView* list, int row)
{
    return list->visualRect(list->model()->index(row, 0)).center();
}

inline void clickRow(QAbstractItemView* list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(list, row));
}
inline void doubleClickRow(QAbstractItemView* list, int row)
{
    const QPoint at = rowCentre(list, row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
}
