#include "support/DialogRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

QStringList DialogRecorder::texts() const
{
    QStringList out;
    for (const auto& b : m_boxes)
        out << b.text;
    return out;
}

gui::Answer DialogRecorder::messageBox(const gui::Box& box)
{
    m_boxes.append(box);
    if (m_openMs > 0) {
        QElapsedTimer open;
        open.start();
        while (open.elapsed() < m_openMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!m_answers.isEmpty())
        return m_answers.takeFirst();
    return box.buttons.isEmpty() ? gui::Answer::Ok : box.buttons.constFirst().answer;
}

QString DialogRecorder::fileDialog(bool save, const QString& filter, const QString& defaultSuffix)
{
    m_fileRequests.append({save, filter, defaultSuffix});
    return m_files.isEmpty() ? QString() : m_files.takeFirst();
}
