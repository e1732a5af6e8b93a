// The send of quillpod-send: the send sequence's host on the command line. The "window" is the
// plan, the status line and the boxes are standard error, the log is the program home's; the
// messages go out through SendMail with the compose window's settings.
#pragma once

#include "cli/Console.h"
#include "cli/SendPlan.h"
#include "delivery/SendSequence.h"
#include "mail/SendMail.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace cli
{

class FailureQueue;

class CommandLineSend final : public delivery::SendHost
{
public:
    CommandLineSend(const Plan& plan, const Console& console, bool verbose);
    ~CommandLineSend() override;
    CommandLineSend(const CommandLineSend&) = delete;
    CommandLineSend& operator=(const CommandLineSend&) = delete;

    // Sends the plan's message or chain on the event loop (SIGINT and SIGTERM cancel it);
    // returns the exit status.
    int exec();

    // --- delivery::SendHost ---
    delivery::Envelope envelopeNow() override;
    void sendText(const delivery::Envelope& e, const QByteArray& body) override;
    void setKeepConnectionOpen(bool keep) override { m_mail.KeepConnectionOpen = keep; }
    void setStatus(const QString& text) override;
    void appendLogRecord(const QByteArray& result) override;
    void reportFileError(const QString& text) override;
    void showErrorBox(const delivery::BoxText& box) override;
    bool lastMayHaveBeenDelivered() const override;
    int keepForRetry(int partIndex, int partCount, const QByteArrayList& laterParts) override;
    void sendingChanged(bool sending) override;

private:
    void attachToThisMessage(bool attach);
    void mailInfo(bool verbose, mail::SendMailInfo info, const QByteArray& addinfo);
    void showProgress(qint64 done);

    const Plan& m_plan;
    const Console& m_console;
    mail::SendMail m_mail;
    QString m_logPath;
    delivery::SendSequence m_sequence;
    DialoguePrinter m_dialogue;
    std::unique_ptr<FailureQueue> m_queue;
    int m_messagesStarted = 0;
    QByteArray m_firstPartId;
    bool m_attachmentFailed = false;
    int m_logFailures = 0;
    bool m_showProgress = false;
    QString m_progressName;
    qint64 m_progressSize = -1;
    int m_progressShown = -1;
};

} // namespace cli
