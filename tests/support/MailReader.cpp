#include "support/MailReader.h"

#include "support/RealSmtpServer.h"

#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

QList<QJsonObject> readFilesByPython(const QStringList& files)
{
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(QP_TEST_SOURCE_DIR "/support/read_mail.py")} + files);
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0) {
        ADD_FAILURE() << "read_mail.py failed: " << reader.readAllStandardError().toStdString();
        return {};
    }
    QList<QJsonObject> out;
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

QList<QJsonObject> readByPython(const RealSmtpServer& server)
{
    QStringList files;
    for (int k = 1; k <= server.messages().size(); ++k)
        files << server.directory() + QStringLiteral("/msg-%1.eml").arg(k);
    return readFilesByPython(files);
}
