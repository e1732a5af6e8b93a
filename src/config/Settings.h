// The settings file's keys and the program's version, shared by the settings window and
// the command-line sender.
#pragma once

#include "QuillpodConfig.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace platform
{
class PrivateProfile;
}

namespace config
{

// The program's only version string: shown in the about window, sent in X-Mailer,
// compared with [Application] Ver.
inline const QByteArray kAppVersion = QByteArray(qpconfig::kVersion);

struct Configuration {
    QByteArray myAddress; // [Configuration] MyAddress
    QByteArray server;    // [Configuration] Server
};

// Reads from Quillpod.Ini in the program home; missing values are empty.
Configuration read();
// Stores both in one replacement of the file. Throws "%s に書き込めません".
void write(const Configuration& configuration);

// The settings file, Quillpod.Ini in the program home (settings and phone book).
platform::PrivateProfile file();

// [Configuration] Queue: 1 puts a send that failed for a passing reason into the outbox;
// off when missing or anything else.
bool readQueue();
// [Configuration] QueueHours: the age after which a kept message is given up; 24 when
// missing or not a positive number.
int readQueueHours();
// [Configuration] ReplyTimeout: seconds every server reply may take; 0 (also when missing or
// not a number) keeps RFC 5321's times (5 minutes for most replies, 10 after the data).
int readReplyTimeout();
// [Configuration] Charset: "classic" sends every message in the classic format of the regional
// gateways; "auto" (also when missing or anything else) only to those gateways and the developer
// addresses, and a standard Internet message to every other destination.
enum class CharsetSetting { Auto, Classic };
CharsetSetting readCharset();
void writeCharset(CharsetSetting setting);
QByteArray charsetSettingText(CharsetSetting setting); // "auto" or "classic"
std::optional<CharsetSetting> parseCharsetSetting(QByteArrayView text);

// Stores both fields and the Queue box in one replacement of the file. Queue is written
// only when it differs from what the file says, so a file without it keeps without it
// while the box stays off.
void write(const Configuration& configuration, bool queue);

// [Application] Ver, empty when missing.
QByteArray storedVersion();
void storeVersion(const QByteArray& version);

} // namespace config
