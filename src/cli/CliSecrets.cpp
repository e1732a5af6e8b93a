#include "cli/CliSecrets.h"

#include "cli/CliOptions.h"
#include "config/Keyring.h"
#include "config/SecretCommand.h"

#include <unistd.h>

namespace cli
{

std::optional<QByteArray> descriptorFirstLine(int fd)
{
    QByteArray text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, n);
        if (text.contains('\n') || text.size() > 64 * 1024)
            break;
    }
    ::close(fd);
    QByteArray line = config::firstLine(text);
    text.fill('\0');
    if (line.isEmpty())
        return std::nullopt;
    return line;
}

config::Delivery deliveryInForce(const Options& o, const config::Delivery& stored)
{
    config::Delivery d = stored;
    if (o.security) {
        d.security = *o.security;
        d.port = 0; // the port of the security asked for, unless --port says otherwise
    }
    if (o.port)
        d.port = *o.port;
    if (o.user)
        d.user = *o.user;
    if (o.auth)
        d.auth = *o.auth;
    if (o.caFile)
        d.caFile = *o.caFile;
    if (o.fingerprint)
        d.fingerprint = *o.fingerprint;
    if (o.tokenCommand)
        d.tokenCommand = *o.tokenCommand;
    return d;
}

QString planDelivery(const Options& o, DeliveryPlan* plan)
{
    plan->delivery = deliveryInForce(o, config::readDelivery());
    plan->passwordCommand = o.passwordCommand;
    plan->passwordFd = o.passwordFd;
    plan->keyringPassword.reset();
    const config::Delivery& d = plan->delivery;
    if (!d.user.isEmpty() && d.security == mail::TSecurity::None)
        return o.user ? QStringLiteral("--user needs --security starttls or tls: a password never goes out "
                                       "unencrypted")
                      : QStringLiteral("the settings' User needs Security starttls or tls (or --security): a "
                                       "password never goes out unencrypted");
    return {};
}

QString readKeyringPassword(const QByteArray& server, DeliveryPlan* plan)
{
    const config::Delivery& d = plan->delivery;
    if (config::secretKind(d) != config::SecretKind::Password || plan->passwordFd >= 0 ||
        !plan->passwordCommand.isEmpty())
        return {};
    const QString key = config::keyFor(server, d.user);
    config::Answer answer = config::readNow(key);
    switch (answer.status) {
    case config::Status::Done:
        plan->keyringPassword =
            std::shared_ptr<const QByteArray>(new QByteArray(answer.secret), [](QByteArray* b) {
                b->fill('\0');
                delete b;
            });
        answer.secret.fill('\0');
        return {};
    case config::Status::NotFound:
        return QStringLiteral("the keyring holds no password for %1: store it in the settings window's "
                              "詳細設定, or give --password-command or --password-fd")
            .arg(key);
    case config::Status::Unavailable:
        break;
    }
    return QStringLiteral("no keyring answers (%1): give the password for %2 with --password-command or "
                          "--password-fd")
        .arg(answer.reason, key);
}

void applyDelivery(mail::SendMail& mail, const DeliveryPlan& plan)
{
    const QString tokenCommand = plan.delivery.tokenCommand;
    const QString passwordCommand = plan.passwordCommand;
    const int passwordFd = plan.passwordFd;
    const std::shared_ptr<const QByteArray> keyringPassword = plan.keyringPassword;
    config::applyDelivery(mail, plan.delivery,
                          [tokenCommand, passwordCommand, passwordFd,
                           keyringPassword](mail::TAuthMechanism m) -> std::optional<QByteArray> {
                              if (mail::isTokenMechanism(m))
                                  return tokenCommand.isEmpty() ? std::nullopt
                                                                : config::commandFirstLine(tokenCommand);
                              if (passwordFd >= 0)
                                  return descriptorFirstLine(passwordFd);
                              if (!passwordCommand.isEmpty())
                                  return config::commandFirstLine(passwordCommand);
                              if (keyringPassword)
                                  return QByteArray(keyringPassword->constData(), keyringPassword->size());
                              return std::nullopt;
                          });
}

} // namespace cli
