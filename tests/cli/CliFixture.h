// Runs the built quillpod-send in a fresh program home and reads back what it left: its exit
// status and output, the send log's records, the bodies the server received.
#pragma once

#include "platform/Codec.h"
#include "support/LogRecords.h"
#include "support/ScriptedPeer.h"
#include "support/TempHome.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace clitest
{

inline const QByteArray kSender = "sender20@example.org"; // 20 bytes
inline const QByteArray kDestination = "09012345678@jp-t.ne.jp";
inline const QString kProgram = QStringLiteral(QP_TEST_BINARY_DIR "/quillpod-send");

inline QByteArray sjis(const char* utf8)
{
    return platform::toSjis(QString::fromUtf8(utf8));
}

struct RunResult {
    bool finished = false; // ended by itself within the time allowed
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString errText() const { return QString::fromUtf8(err); }
    QString outText() const { return QString::fromUtf8(out); }
};

using logtest::LogEntry;
using logtest::parseLog;

// The body of a single-part message as the server restored it: what follows the header
// block, without the line end of the last body line's entry and the empty line after it.
inline QByteArray bodyOf(const QByteArray& content)
{
    const qsizetype at = content.indexOf("\r\n\r\n");
    if (at < 0 || !content.endsWith("\r\n\r\n"))
        return QByteArrayLiteral("<no body>");
    return content.mid(at + 4).chopped(4);
}

inline QByteArrayList headerLines(const QByteArray& content)
{
    const qsizetype at = content.indexOf("\r\n\r\n");
    return at < 0 ? QByteArrayList{} : content.left(at).split('\n');
}

class CliTest : public ::testing::Test
{
protected:
    // Quillpod.Ini with the two settings and, when given, phone-book lines under [TEL].
    void configure(const QByteArray& from, const QByteArray& server, const QByteArrayList& phoneBook = {})
    {
        QByteArray ini = "[Configuration]\r\nMyAddress=" + from + "\r\nServer=" + server + "\r\n";
        if (!phoneBook.isEmpty()) {
            ini += "[TEL]\r\nHow=" + QByteArray::number(phoneBook.size()) + "\r\n";
            for (qsizetype i = 0; i < phoneBook.size(); ++i)
                ini += QByteArray::number(i) + '=' + phoneBook[i] + "\r\n";
        }
        home.write(QStringLiteral("Quillpod.Ini"), ini);
    }

    // Runs the program with --home and `args`, `input` on its standard input. The event loop
    // runs meanwhile (a scripted peer lives on it); `tick` is called on every pass.
    RunResult run(QStringList args, const QByteArray& input = {},
                  const std::function<void(QProcess&)>& tick = {}, int timeoutMs = 30000,
                  const std::function<void(QProcess&)>& prepare = {})
    {
        QProcess process;
        process.setProgram(kProgram);
        args.prepend(home.dir());
        args.prepend(QStringLiteral("--home"));
        process.setArguments(args);
        if (prepare)
            prepare(process);
        process.start();
        RunResult r;
        if (!process.waitForStarted(10000)) {
            ADD_FAILURE() << "quillpod-send did not start: " << process.errorString().toStdString();
            return r;
        }
        process.write(input);
        process.closeWriteChannel();
        r.finished = peer::pumpUntil(
            [&] {
                if (tick)
                    tick(process);
                return process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        if (!r.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput();
        r.err = process.readAllStandardError();
        return r;
    }

    QList<LogEntry> log() const { return parseLog(home.read(QStringLiteral("Quillpod.log"))); }

    TempHome home;
};

} // namespace clitest
