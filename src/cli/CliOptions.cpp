#include "cli/CliOptions.h"

#include "config/Delivery.h"
#include "platform/Codec.h"
#include "platform/TlsChannel.h"

#include <QCommandLineParser>

namespace cli
{

namespace
{

const QString kUsageHead = QStringLiteral(
    "Sends a message to a phone the way Quillpod's compose window does: the same checks, budget,\n"
    "split, message text and send log, with the settings and phone book of the program home.\n"
    "The body is read from FILE, or from standard input when FILE is absent or \"-\".\n"
    "Exit status: 0 every message sent and logged, 1 some message failed or its log record could not be\n"
    "written, 2 nothing sent (input refused), 3 kept in the outbox (--queue) or still waiting there "
    "(--flush).");

QCommandLineOption valueOption(const QStringList& names, const QString& description, const QString& value)
{
    return QCommandLineOption(names, description, value);
}

} // namespace

Parsed parseArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(kUsageHead);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);

    const QCommandLineOption to =
        valueOption({QStringLiteral("t"), QStringLiteral("to")}, QStringLiteral("Destination address."),
                    QStringLiteral("ADDRESS"));
    const QCommandLineOption book = valueOption(
        {QStringLiteral("b"), QStringLiteral("book")},
        QStringLiteral("Address and PIN from the phone-book entry of this exact name (--to and --pin win)."),
        QStringLiteral("NAME"));
    const QCommandLineOption pin =
        valueOption({QStringLiteral("p"), QStringLiteral("pin")},
                    QStringLiteral("PIN, sent as the subject \"#PIN\"."), QStringLiteral("PIN"));
    const QCommandLineOption split(
        QStringLiteral("split"),
        QStringLiteral("An over-budget body is cut into numbered parts (at most nine)."));
    const QCommandLineOption whole(QStringLiteral("whole"),
                                   QStringLiteral("An over-budget body is sent whole as one message."));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("Split type: skywalker (384, the default) or i-mode (500)."),
                                  QStringLiteral("TYPE"));
    const QCommandLineOption express(QStringLiteral("express"),
                                     QStringLiteral("Adds the header X-Priority:5."));
    const QCommandLineOption attach = valueOption(
        {QStringLiteral("a"), QStringLiteral("attach")},
        QStringLiteral(
            "Attaches a file (repeatable; with --split to the first part). Encoding chosen by its bytes."),
        QStringLiteral("FILE"));
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("Sender address for this run."),
                                  QStringLiteral("ADDRESS"));
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("SMTP server for this run."),
                                    QStringLiteral("HOST"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("SMTP port for this run (default: the settings' Port, else 25, 587 with starttls, "
                       "465 with tls)."),
        QStringLiteral("N"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Seconds each server reply may take (default: the settings' ReplyTimeout, else "
                       "RFC 5321's 5 minutes, 10 after the data)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption charset(
        QStringLiteral("charset"),
        QStringLiteral("auto (the classic format only to the regional gateways, a standard MIME message "
                       "to every other address) or classic (the classic format to every address); "
                       "default: the settings' Charset, else auto."),
        QStringLiteral("MODE"));
    const QCommandLineOption security(
        QStringLiteral("security"),
        QStringLiteral("none, starttls (RFC 3207) or tls (from the first byte); default: the "
                       "settings' Security."),
        QStringLiteral("MODE"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("Log in as this user (default: the settings' User)."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption auth(
        QStringLiteral("auth"),
        QStringLiteral(
            "auto, plain, login, xoauth2 or oauthbearer (default: the settings' Auth, else auto)."),
        QStringLiteral("METHOD"));
    const QCommandLineOption passwordCommand(
        QStringLiteral("password-command"),
        QStringLiteral("The password is the first line this shell command prints (default: the keyring)."),
        QStringLiteral("CMD"));
    const QCommandLineOption passwordFd(
        QStringLiteral("password-fd"),
        QStringLiteral("The password is the first line read from descriptor N, once for the run."),
        QStringLiteral("N"));
    const QCommandLineOption tokenCommand(
        QStringLiteral("token-command"),
        QStringLiteral("The access token (xoauth2, oauthbearer) is the first line this command prints "
                       "(default: the settings' TokenCommand)."),
        QStringLiteral("CMD"));
    const QCommandLineOption caFile(
        QStringLiteral("ca-file"),
        QStringLiteral("Trust the authorities in this PEM file instead of the system's (default: the "
                       "settings' CaFile)."),
        QStringLiteral("FILE"));
    const QCommandLineOption fingerprint(
        QStringLiteral("fingerprint"),
        QStringLiteral("Accept only the server certificate with this SHA-256 fingerprint (default: the "
                       "settings' Fingerprint)."),
        QStringLiteral("HEX"));
    const QCommandLineOption homeDir(QStringLiteral("home"),
                                     QStringLiteral("Program home (Quillpod.Ini, Quillpod.log)."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Prints the count and the parts; sends nothing."));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Prints the SMTP dialogue on standard error."));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("Prints nothing but errors."));
    const QCommandLineOption queue(
        QStringLiteral("queue"),
        QStringLiteral(
            "A send that fails for a passing reason (no connection, a 4xx reply) is kept in the outbox "
            "with the parts after it, for --flush or the window to deliver."));
    const QCommandLineOption flush(
        QStringLiteral("flush"),
        QStringLiteral("Tries every message in the outbox now, through --server/--port "
                       "or the settings; exit 0 when the outbox is empty afterwards."));
    const QCommandLineOption list(QStringLiteral("list"),
                                  QStringLiteral("Prints one line per message in the outbox."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Shows the version."));

    parser.addOptions({to,         book,         pin,    split,       whole,
                       type,       express,      attach, from,        server,
                       port,       security,     user,   auth,        passwordCommand,
                       passwordFd, tokenCommand, caFile, fingerprint, homeDir,
                       dryRun,     verbose,      quiet,  help,        version});
    parser.addOptions({queue, flush, list});
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Tests the connection to the server (greeting, STARTTLS or TLS, certificate, "
                       "extensions, login) and says QUIT; sends no message and logs nothing."));
    parser.addOption(check);
    parser.addOption(timeout);
    const QCommandLineOption heloName(
        QStringLiteral("helo-name"),
        QStringLiteral(
            "Name to greet the server with in HELO and EHLO (default: the settings' HeloName, else "
            "this host's name; EHLO: its fully qualified name or the local address in brackets)."),
        QStringLiteral("NAME"));
    parser.addOption(heloName);
    parser.addOption(charset);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The message body (\"-\": standard input)."),
                                 QStringLiteral("[FILE]"));

    Parsed out;
    auto refuse = [&out](const QString& why) {
        out.kind = Parsed::Kind::Error;
        out.text = why;
        return out;
    };
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (parser.isSet(help)) {
        out.kind = Parsed::Kind::Help;
        // The usage line shows the program's name rather than the path it was started by.
        out.text = parser.helpText().replace(QStringLiteral("Usage: ") + arguments.value(0),
                                             QStringLiteral("Usage: quillpod-send"));
        return out;
    }
    if (parser.isSet(version)) {
        out.kind = Parsed::Kind::Version;
        return out;
    }

    Options& o = out.options;
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return refuse(QStringLiteral("only one body FILE may be given"));
    if (!files.isEmpty())
        o.bodyFile = files.first();

    // The last of a repeated single-value option wins, as with most tools.
    auto bytes = [&parser](const QCommandLineOption& option) -> std::optional<QByteArray> {
        if (!parser.isSet(option))
            return std::nullopt;
        return platform::toSjis(parser.values(option).constLast());
    };
    o.to = bytes(to);
    o.book = bytes(book);
    o.pin = bytes(pin);
    o.from = bytes(from);
    o.server = bytes(server);

    if (parser.isSet(split) && parser.isSet(whole))
        return refuse(QStringLiteral("--split and --whole exclude each other"));
    o.overBudget = parser.isSet(split)   ? OverBudgetAnswer::Split
                   : parser.isSet(whole) ? OverBudgetAnswer::Whole
                                         : OverBudgetAnswer::Ask;
    if (parser.isSet(type)) {
        const QString t = parser.values(type).constLast().toLower();
        if (t == QLatin1String("skywalker"))
            o.splitType = text::SplitKind::SkyWalker;
        else if (t == QLatin1String("i-mode") || t == QLatin1String("imode"))
            o.splitType = text::SplitKind::IMode;
        else
            return refuse(QStringLiteral("--type must be skywalker or i-mode, not \"%1\"").arg(t));
    }
    auto last = [&parser](const QCommandLineOption& option) { return parser.values(option).constLast(); };
    if (parser.isSet(security)) {
        const QString s = last(security).toLower();
        o.security = config::parseSecurity(s.toLatin1());
        if (!o.security)
            return refuse(QStringLiteral("--security must be none, starttls or tls, not \"%1\"").arg(s));
    }
    if (parser.isSet(auth)) {
        const QString a = last(auth).toLower();
        o.auth = config::parseAuth(a.toLatin1());
        if (!o.auth)
            return refuse(
                QStringLiteral("--auth must be auto, plain, login, xoauth2 or oauthbearer, not \"%1\"")
                    .arg(a));
    }
    if (parser.isSet(heloName)) {
        const QString name = last(heloName);
        const QByteArray latin1 = name.toLatin1();
        if (QString::fromLatin1(latin1) != name || !config::isValidHeloName(latin1))
            return refuse(QStringLiteral("--helo-name must be a name without blanks or control characters, "
                                         "such as mail.example.jp or [192.0.2.10]"));
        o.heloName = latin1;
    }
    if (parser.isSet(user))
        o.user = last(user);
    if (parser.isSet(passwordCommand))
        o.passwordCommand = last(passwordCommand);
    if (parser.isSet(tokenCommand))
        o.tokenCommand = last(tokenCommand);
    if (parser.isSet(passwordFd)) {
        bool ok = false;
        o.passwordFd = last(passwordFd).toInt(&ok);
        if (!ok || o.passwordFd < 0)
            return refuse(QStringLiteral("--password-fd must be a descriptor number"));
    }
    if (parser.isSet(caFile))
        o.caFile = last(caFile);
    if (parser.isSet(fingerprint)) {
        o.fingerprint = last(fingerprint).toLatin1();
        if (platform::parseSha256Fingerprint(*o.fingerprint).isEmpty())
            return refuse(
                QStringLiteral("--fingerprint must be 64 hexadecimal digits (\":\" between pairs allowed)"));
    }
    if (parser.isSet(port)) {
        bool ok = false;
        const uint n = parser.values(port).constLast().toUInt(&ok);
        if (!ok || n == 0 || n > 65535)
            return refuse(QStringLiteral("--port must be a number from 1 to 65535"));
        o.port = quint16(n);
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        const uint n = parser.values(timeout).constLast().toUInt(&ok);
        if (!ok || n == 0 || n > 86400)
            return refuse(QStringLiteral("--timeout must be a number of seconds from 1 to 86400"));
        o.timeout = int(n);
    }
    if (parser.isSet(charset)) {
        o.charset = config::parseCharsetSetting(parser.values(charset).constLast().toUtf8());
        if (!o.charset)
            return refuse(QStringLiteral("--charset must be auto or classic"));
    }
    o.express = parser.isSet(express);
    o.attachments = parser.values(attach);
    if (parser.isSet(homeDir))
        o.home = parser.values(homeDir).constLast();
    o.dryRun = parser.isSet(dryRun);
    o.verbose = parser.isSet(verbose);
    o.quiet = parser.isSet(quiet);
    if (o.verbose && o.quiet)
        return refuse(QStringLiteral("--verbose and --quiet exclude each other"));
    o.queue = parser.isSet(queue);
    o.flush = parser.isSet(flush);
    o.list = parser.isSet(list);
    if (o.flush && o.list)
        return refuse(QStringLiteral("--flush and --list exclude each other"));
    if (o.flush || o.list) {
        // They work on what is waiting; a message of the command line has no place there.
        for (const QCommandLineOption* message :
             {&to, &book, &pin, &split, &whole, &type, &express, &attach, &from, &dryRun, &queue}) {
            if (parser.isSet(*message))
                return refuse(QStringLiteral("--%1 takes no --%2")
                                  .arg(o.flush ? QStringLiteral("flush") : QStringLiteral("list"),
                                       message->names().constLast()));
        }
        if (!files.isEmpty())
            return refuse(QStringLiteral("--%1 takes no body FILE")
                              .arg(o.flush ? QStringLiteral("flush") : QStringLiteral("list")));
    }
    o.check = parser.isSet(check);
    if (o.check) {
        for (const QCommandLineOption* other : {&to, &book, &pin, &split, &whole, &type, &express, &attach,
                                                &from, &dryRun, &queue, &flush, &list})
            if (parser.isSet(*other))
                return refuse(QStringLiteral("--check takes no --%1").arg(other->names().constLast()));
        if (!files.isEmpty())
            return refuse(QStringLiteral("--check takes no body FILE"));
    }
    return out;
}

} // namespace cli
