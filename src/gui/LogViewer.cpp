#include "gui/LogViewer.h"

#include "platform/Failure.h"
#include "platform/FileIO.h"
#include "platform/ProgramHome.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

namespace gui
{

LogViewer::LogViewer(QWidget* parent)
    : QWidget(parent, Qt::Window), m_path(platform::filePath(platform::kLogName))
{
    setObjectName(QStringLiteral("TForm6"));
    setWindowTitle(QStringLiteral("ログ"));
    resize(560, 420);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Label1 = new QLabel(QStringLiteral("定期的にクリアしてください。"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(Label1->text());
    auto* strip = new QHBoxLayout(Panel1);
    strip->setContentsMargins(6, 4, 6, 4);
    strip->addStretch();
    strip->addWidget(Label1);

    RichEdit1 = new LogView(m_path, this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setAccessibleName(QStringLiteral("ログ"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(RichEdit1);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    platform::guarded([this] { FormCreate(); });
}

void LogViewer::FormCreate()
{
    // Making the window only makes sure the log exists; it is read when someone looks.
    if (!QFileInfo::exists(m_path))
        platform::createPrivate(m_path);
}

void LogViewer::makeSureTheLogExists()
{
    platform::guarded([] {
        const QString path = platform::filePath(platform::kLogName);
        if (!QFileInfo::exists(path))
            platform::createPrivate(path);
    });
}

void LogViewer::AppendLogRecord(const delivery::LogRecord& record)
{
    delivery::appendLogRecord(m_path, record);
    RichEdit1->showEnd();
}

void LogViewer::ClearLog()
{
    platform::truncateExisting(m_path);
    RichEdit1->clearSelection();
    RichEdit1->showEnd();
}

void appendToLog(LogViewer* viewer, const delivery::LogRecord& record)
{
    if (viewer)
        viewer->AppendLogRecord(record);
    else
        delivery::appendLogRecord(platform::filePath(platform::kLogName), record);
}

void clearLog(LogViewer* viewer)
{
    if (viewer)
        viewer->ClearLog();
    else
        platform::truncateExisting(platform::filePath(platform::kLogName));
}

} // namespace gui
