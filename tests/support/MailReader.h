// Python's email package (policy.default) as the real reader of what a server received: one JSON
// object per message, as tests/support/read_mail.py writes them.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>

class RealSmtpServer;

// Python's reading of the message files, in order; a failure of the reader fails the test.
QList<QJsonObject> readFilesByPython(const QStringList& files);

// Python's reading of every message the server holds, in order.
QList<QJsonObject> readByPython(const RealSmtpServer& server);
