// Records every message box and file dialog instead of showing it, and answers with
// what the test queued (default: the first button, Cancel for file dialogs).
#pragma once

#include "gui/Dialogs.h"

#include <QList>
#include <QStringList>

class DialogRecorder : public gui::Recorder
{
public:
    DialogRecorder() { gui::setRecorder(this); }
    ~DialogRecorder() override { gui::setRecorder(nullptr); }
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;

    void answerNext(gui::Answer a) { m_answers.append(a); }
    // Each box stays "open" for `ms`: the event loop runs meanwhile, as under a real modal box
    // the user is reading (0: boxes are answered at once).
    void keepBoxesOpen(int ms) { m_openMs = ms; }
    void chooseFileNext(const QString& path) { m_files.append(path); }

    const QList<gui::Box>& boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }

    gui::Answer messageBox(const gui::Box& box) override;
    QString fileDialog(bool save, const QString& filter, const QString& defaultSuffix) override;

    struct FileRequest {
        bool save;
        QString filter;
        QString suffix;
    };
    const QList<FileRequest>& fileRequests() const { return m_fileRequests; }

private:
    QList<gui::Box> m_boxes;
    QList<gui::Answer> m_answers;
    QStringList m_files;
    int m_openMs = 0;
    QList<FileRequest> m_fileRequests;
};
