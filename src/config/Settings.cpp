#include "config/Settings.h"

#include "platform/PrivateProfile.h"
#include "platform/ProgramHome.h"

namespace config
{

namespace
{
const QByteArray kConfiguration = QByteArrayLiteral("Configuration");
const QByteArray kApplication = QByteArrayLiteral("Application");
} // namespace

platform::PrivateProfile file()
{
    return platform::PrivateProfile(platform::filePath(platform::kIniName));
}

Configuration read()
{
    const platform::PrivateProfile f = file();
    return {f.readString(kConfiguration, "MyAddress"), f.readString(kConfiguration, "Server")};
}

void write(const Configuration& c)
{
    file().writeStrings(kConfiguration, {{"MyAddress", c.myAddress}, {"Server", c.server}});
}

bool readQueue()
{
    return file().readString(kConfiguration, "Queue") == "1";
}

int readQueueHours()
{
    const int hours = file().readInteger(kConfiguration, "QueueHours", 24);
    return hours > 0 ? hours : 24;
}

int readReplyTimeout()
{
    const int seconds = file().readInteger(kConfiguration, "ReplyTimeout", 0);
    return seconds > 0 ? seconds : 0;
}

QByteArray charsetSettingText(CharsetSetting setting)
{
    return setting == CharsetSetting::Classic ? QByteArrayLiteral("classic") : QByteArrayLiteral("auto");
}

std::optional<CharsetSetting> parseCharsetSetting(QByteArrayView text)
{
    const QByteArray lower = text.toByteArray().trimmed().toLower();
    if (lower == "auto")
        return CharsetSetting::Auto;
    if (lower == "classic")
        return CharsetSetting::Classic;
    return std::nullopt;
}

CharsetSetting readCharset()
{
    return parseCharsetSetting(file().readString(kConfiguration, "Charset", {}))
        .value_or(CharsetSetting::Auto);
}

void writeCharset(CharsetSetting setting)
{
    if (setting == readCharset() && !file().readString(kConfiguration, "Charset", {}).isEmpty())
        return;
    if (setting == CharsetSetting::Auto && file().readString(kConfiguration, "Charset", {}).isEmpty())
        return; // a file without the key already means auto
    file().writeStrings(kConfiguration, {{"Charset", charsetSettingText(setting)}});
}

void write(const Configuration& c, bool queue)
{
    platform::PrivateProfile::Entries entries{{"MyAddress", c.myAddress}, {"Server", c.server}};
    if (queue != readQueue())
        entries.append(qMakePair(QByteArray("Queue"), QByteArray(queue ? "1" : "0")));
    file().writeStrings(kConfiguration, entries);
}

QByteArray storedVersion()
{
    return file().readString(kApplication, "Ver");
}

void storeVersion(const QByteArray& version)
{
    file().writeString(kApplication, "Ver", version);
}

} // namespace config
