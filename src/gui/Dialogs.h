// Message boxes and file dialogs. Every window shows them through here, so a test can
// record what would have been shown and answer for the user (setRecorder).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace gui
{

enum class Icon { None, Stop, Warning, Information, Question };
enum class Answer { Ok, Yes, No, Cancel };

struct Button {
    QString text;
    Answer answer;
};

struct Box {
    QString caption;
    QString text;
    Icon icon = Icon::None;
    QList<Button> buttons;
    bool beep = false; // the exclamation sound before the box
    bool centredOnScreen = false;
};

// What a test double sees and answers.
class Recorder
{
public:
    virtual ~Recorder() = default;
    // Return the answer the user gives.
    virtual Answer messageBox(const Box& box) = 0;
    // Return the chosen file name, or an empty string for Cancel.
    virtual QString fileDialog(bool save, const QString& filter, const QString& defaultSuffix) = 0;
};

// Installs a recorder (nullptr restores the real dialogs). Tests only.
void setRecorder(Recorder* recorder);

// The program's title, caption of its plain message boxes and default error box.
inline const QString kAppTitle = QStringLiteral("Quillpod");

// A failed input check: exclamation sound, caption "Quillpod", no icon, one OK.
void warn(const QString& text);

// The application's default error box for an uncaught platform error.
void defaultError(const QString& text);

// A transaction failure: English title, Japanese text, stop icon, one OK.
void stopError(const QString& title, const QString& text);

// Any other box.
Answer show(const Box& box);

// Open and save dialogs; an empty result means Cancel. The save dialog asks before
// overwriting a file.
QString openFile(QWidget* parent, const QString& filter, const QString& defaultSuffix);
QString saveFile(QWidget* parent, const QString& filter, const QString& defaultSuffix);

// Turns a filter in the "Description|*.ext|..." form into the Qt form.
QString toQtFilter(const QString& filter);

// Routes platform::reportError to defaultError. Called once at start-up.
void installDefaultErrorBox();

} // namespace gui
