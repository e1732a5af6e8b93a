// Object name "TForm6": tests and outside drivers find the window by it.
// Log viewer "ログ".
//   Panel1     strip along the top
//   Label1     "定期的にクリアしてください。" at the strip's right end
//   RichEdit1  the log, read-only, both scroll bars always shown; it shows the file itself
//              and reads only the lines on screen, so a log of any size opens at once
#pragma once

#include "delivery/SendLog.h"
#include "gui/LogView.h"

#include <QWidget>

class QLabel;

namespace gui
{

class LogViewer : public QWidget
{
    Q_OBJECT
public:
    explicit LogViewer(QWidget* parent = nullptr);

    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    LogView* RichEdit1 = nullptr;

    const QString& path() const { return m_path; }

    // Both raise the platform's file errors: the record is then not written, or nothing is
    // cleared ("ファイル %s は開けません" when the log is missing).
    void AppendLogRecord(const delivery::LogRecord& record);
    void ClearLog();

    // Start-up's part, before the window is made: makes sure the log exists (reported when it
    // cannot be made); the log is read when someone looks.
    static void makeSureTheLogExists();

private:
    void FormCreate();

    QString m_path;
};

// The send log, whether or not its viewer has been made: `viewer` is the viewer once made (it
// then follows the change), nullptr before. They raise as the viewer's own do.
void appendToLog(LogViewer* viewer, const delivery::LogRecord& record);
void clearLog(LogViewer* viewer);

} // namespace gui
