// The keyring's requests waited for, for tests only: the program itself never waits for the
// keyring on its event loop's thread. Each runs a local loop until the answer comes.
#pragma once

#include "config/Keyring.h"

#include <QEventLoop>

#include <functional>

namespace keyringwait
{

inline config::Answer wait(const std::function<void(QObject*, config::Callback)>& start)
{
    QEventLoop loop;
    config::Answer result;
    bool answered = false;
    start(&loop, [&](const config::Answer& a) {
        result = a;
        answered = true;
        loop.quit();
    });
    if (!answered)
        loop.exec();
    return result;
}

inline config::Answer readNow(const QString& key, int limitMs)
{
    return wait([&](QObject* c, config::Callback d) { config::read(key, c, std::move(d), limitMs); });
}

inline config::Answer storeNow(const QString& key, const QByteArray& secret, int limitMs)
{
    return wait(
        [&](QObject* c, config::Callback d) { config::store(key, secret, c, std::move(d), limitMs); });
}

inline config::Answer removeNow(const QString& key, int limitMs)
{
    return wait([&](QObject* c, config::Callback d) { config::remove(key, c, std::move(d), limitMs); });
}

} // namespace keyringwait
