#include "delivery/SendSequence.h"

#include "delivery/OutboxPolicy.h"

#include "mail/Auth.h"

#include "mail/MailCodes.h"
#include "platform/Failure.h"
#include "platform/TlsChannel.h"

namespace delivery
{

namespace
{

// The wording of one failure code. result goes to the log and title to the box, and the two can
// differ, as for code 22; a null text stands for kNetworkDown.
struct ResultRow {
    const char* result;
    const char16_t* title;
    const char16_t* text;
};

const QString kNetworkDown = QStringLiteral("ネットワークから切断されています。接続を確立して下さい。");

// Indexed by code 0..19; an empty result is success.
std::optional<ResultRow> rowOf(int code)
{
    switch (code) {
    case 1:
        return ResultRow{"Winsock Error", u"Winsock Error",
                         u"Winsockインターフェイスが設定されていません。システムにインストールされているか確"
                         u"認して下さい。"};
    case 2:
    case 10:
    case 11:
    case 19:
        return ResultRow{"Network Down Error", u"Network Down Error", nullptr};
    case 3:
    case 16:
        return ResultRow{"SMTP mail server name Resolution Error", u"Name Resolution Error",
                         u"SMTPサーバーが見つかりません。設定を確認して下さい。"};
    case 4:
    case 5:
    case 15:
        return ResultRow{"Unexpected Error", u"Unexpected Error", u"予期せぬエラーが発生しました。"};
    case 6:
    case 7:
    case 17:
        return ResultRow{"Premature Disconnect Error", u"Premature Disconnect Error", nullptr};
    case 8:
        return ResultRow{"Connect Timeout Error", u"Connect Timeout Error", u"接続がタイムアウトしました。"};
    case 9:
        return ResultRow{"Out of Sockets Error", u"Out of Sockets Error",
                         u"Winsockが使われています。その他のプログラムを終了してから再試行して下さい。"};
    case 12:
        return ResultRow{"Connection Rejected Error", u"Connection Rejected Error",
                         u"メールサーバーが接続を受け付けませんでした。設定を確認して下さい。"};
    case 13:
        return ResultRow{"Unexpected Response Error", u"Unexpected Response Error",
                         u"メールサーバーが応答しません。設定を確認して下さい。"};
    case 14:
        return ResultRow{"Transaction Canceled", u"Transaction Canceled",
                         u"メール送信がキャンセルされました。"};
    case 18:
        return ResultRow{"No Recipients Error", u"No Recipients Error", u"送信先が指定されていません。"};
    case 20:
        return ResultRow{
            "TLS Handshake Error", u"TLS Handshake Error",
            u"メールサーバーと暗号化通信を始められませんでした。セキュリティの設定を確認して下さい。"};
    case 21:
        return ResultRow{"Certificate Error", u"Certificate Error",
                         u"メールサーバーの証明書を受け付けられません。設定を確認して下さい。"};
    case 22:
        return ResultRow{"STARTTLS Not Offered Error", u"STARTTLS Error",
                         u"メールサーバーがSTARTTLSを提供していません。暗号化しないまま送信はしません。"};
    case 23:
        return ResultRow{"Authentication Refused Error", u"Authentication Refused Error",
                         u"メールサーバーが認証を拒否しました。ユーザー名とパスワードを確認して下さい。"};
    case 24:
        return ResultRow{"No Authentication Mechanism Error", u"No Authentication Mechanism Error",
                         u"使用できる認証方式がありません。認証方式の設定を確認して下さい。"};
    case 25:
        return ResultRow{
            "Unencrypted Authentication Error", u"Unencrypted Authentication Error",
            u"暗号化されていない接続ではパスワードを送信しません。セキュリティの設定を確認して下さい。"};
    case 26:
        return ResultRow{"No Password Error", u"No Password Error",
                         u"パスワードまたはトークンがありません。設定を確認して下さい。"};
    case 27:
        return ResultRow{"Reply Timeout Error", u"Reply Timeout Error",
                         u"メールサーバーからの応答がタイムアウトしました。"};
    case 28:
        return ResultRow{"Reply Too Many Lines Error", u"Reply Limit Error",
                         u"メールサーバーの応答が100行を超えたため、送信を中止しました。"};
    case 29:
        return ResultRow{"Reply Too Large Error", u"Reply Limit Error",
                         u"メールサーバーの応答が64KBを超えたため、送信を中止しました。"};
    case 30:
        return ResultRow{"Too Many Challenges Error", u"Authentication Error",
                         u"メールサーバーが認証の問い合わせを繰り返したため、ログインを中止しました。"};
    default:
        return std::nullopt; // 0, above 30
    }
}

} // namespace

QByteArray resultText(int code)
{
    const auto row = rowOf(code);
    return row ? QByteArray(row->result) : QByteArray();
}

std::optional<BoxText> errorBox(int code)
{
    const auto row = rowOf(code);
    if (!row)
        return std::nullopt;
    // Two groups of codes share one text under different titles.
    const QString text = row->text ? QString::fromUtf16(row->text) : kNetworkDown;
    return BoxText{QString::fromUtf16(row->title), text, {}, {}};
}

namespace
{

// The reason of a refused certificate, from the words after "Certificate not accepted: ".
QString certificateReason(const QByteArray& addinfo)
{
    const QByteArray reason = addinfo.mid(qstrlen(mail::kCertificate));
    struct Row {
        const char* english;
        const char16_t* japanese;
    };
    static constexpr Row kReasons[] = {
        {mail::kReasonUntrusted, u"発行者が信頼できません"},
        {mail::kReasonExpired, u"有効期限が切れています"},
        {mail::kReasonWrongHost, u"サーバー名と一致しません"},
        {mail::kReasonSelfSigned, u"自己署名の証明書です"},
        {mail::kReasonFingerprint, u"フィンガープリントが一致しません"},
        {mail::kReasonNotYetValid, u"まだ有効期間が始まっていません"},
        {mail::kReasonKeyTooWeak, u"鍵が弱すぎます"},
        {mail::kReasonSignatureTooWeak, u"署名の方式が弱すぎます"},
        {mail::kReasonNotForServer, u"サーバー用の証明書ではありません"},
        {mail::kReasonCaFile, u"CAファイルを読めません"},
    };
    for (const Row& r : kReasons)
        if (reason.startsWith(r.english))
            return QString::fromUtf16(r.japanese);
    return {};
}

// Why there was no secret to log in with, from the words after "No password or token
// available: ": the login data refused here in Japanese, a source's own words (a command's
// bound, the keyring) as they are.
QString noSecretReason(const QByteArray& reason)
{
    struct Row {
        const char* english;
        const char16_t* japanese;
    };
    static constexpr Row kReasons[] = {
        {mail::kPasswordHasNul, u"パスワードにNUL文字（0x00）が含まれています。PLAINとLOGINでは送れません"},
        {mail::kUserHasNul, u"ユーザー名にNUL文字（0x00）が含まれています"},
        {mail::kUserHasCtrlA, u"ユーザー名に^A（0x01）が含まれています。XOAUTH2とOAUTHBEARERでは使えません"},
        {mail::kTokenHasCtrlA, u"トークンに^A（0x01）が含まれています"},
    };
    for (const Row& r : kReasons)
        if (reason == r.english)
            return QString::fromUtf16(r.japanese);
    return QString::fromUtf8(reason);
}

// Pinning stands in for every check of the certificate: offered only where the certificate is
// sound in itself and the user is the one who can vouch for it.
void offerTrust(BoxText& box, const QByteArray& reason, const QString& shown)
{
    const bool wrongHost = reason.startsWith(mail::kReasonWrongHost);
    if (!reason.startsWith(mail::kReasonSelfSigned) && !reason.startsWith(mail::kReasonUntrusted) &&
        !wrongHost)
        return;
    static constexpr char kField[] = "SHA-256 fingerprint: ";
    const qsizetype at = reason.indexOf(kField);
    if (at < 0)
        return;
    QByteArray hex = reason.mid(at + qstrlen(kField));
    hex.truncate(hex.indexOf(')') >= 0 ? hex.indexOf(')') : hex.size());
    if (platform::parseSha256Fingerprint(hex).isEmpty())
        return;
    box.trustFingerprint = hex;
    box.trustDetails = shown;
    if (wrongHost)
        box.trustDetails += QStringLiteral(
            "\n\n注意: この証明書は接続先のサーバー名のためのものではありません。信頼すると、名前の確認を"
            "せずにこの証明書だけを受け付けます。発行者が信頼できる証明書でも、名前が違うのは別のサーバー"
            "である可能性があります。");
}

} // namespace

std::optional<BoxText> errorBox(int code, const QByteArray& addinfo)
{
    std::optional<BoxText> box = errorBox(code);
    if (!box)
        return box;
    if (code == mail::Err_Certificate && addinfo.startsWith(mail::kCertificate)) {
        const QString reason = certificateReason(addinfo);
        if (!reason.isEmpty())
            box->text += QStringLiteral("\n（") + reason + QStringLiteral("）");
        // The certificate itself, so that the user can compare it with what the provider
        // publishes: one field a line, as the sender's report gives them.
        const qsizetype at = addinfo.indexOf("subject: ");
        if (at >= 0) {
            QByteArray fields = addinfo.mid(at);
            if (fields.endsWith(')'))
                fields.chop(1);
            const QString shown = QString::fromLatin1(fields.replace("; ", "\n"));
            box->text += u'\n' + shown;
            offerTrust(*box, addinfo.mid(qstrlen(mail::kCertificate)), shown);
        }
    } else if (code == mail::Err_NoSecret && addinfo.startsWith(QByteArray(mail::kNoSecret) + ": ")) {
        box->text += QStringLiteral("\n（") + noSecretReason(addinfo.mid(qstrlen(mail::kNoSecret) + 2)) +
                     QStringLiteral("）");
    } else if (code == mail::Err_AuthRefused && addinfo.startsWith(mail::kAuthRefused)) {
        // Without the reply itself: the line the report carries, made safe all the same.
        box->text += QStringLiteral("\n\nサーバーの応答:\n") +
                     QString::fromLatin1(mail::safeServerText(addinfo.mid(qstrlen(mail::kAuthRefused))));
    }
    return box;
}

namespace
{

// What a refusal of each command means to the user, in place of "does not respond".
const char16_t* refusalText(mail::ServerReply::Command command)
{
    using Command = mail::ServerReply::Command;
    switch (command) {
    case Command::Greeting:
        return u"メールサーバーが接続を受け付けませんでした。設定を確認して下さい。";
    case Command::Helo:
        return u"メールサーバーが挨拶（HELO/EHLO）を受け付けませんでした。詳細設定のHELO名を確認して下さい。";
    case Command::MailFrom:
        return u"送信者アドレスが受け付けられませんでした。設定を確認して下さい。";
    case Command::Rcpt:
        return u"送信先が受け付けられませんでした。メールアドレスを確認して下さい。";
    case Command::Data:
    case Command::Message:
        return u"メッセージが受け付けられませんでした。";
    case Command::StartTls:
        return u"メールサーバーがSTARTTLSを受け付けませんでした。";
    case Command::Quit:
        return u"メールサーバーが接続を終了しました。";
    case Command::None:
        return u"メールサーバーの応答を解釈できませんでした。";
    case Command::Auth:
        break;
    }
    return nullptr;
}

} // namespace

std::optional<BoxText> errorBox(int code, const QByteArray& addinfo, const mail::ServerReply& reply)
{
    if (reply.isEmpty())
        return errorBox(code, addinfo);
    std::optional<BoxText> box = errorBox(code);
    if (!box)
        return box;
    if (code == mail::Err_UnexpectedResponse) {
        if (const char16_t* text = refusalText(reply.command))
            box->text = QString::fromUtf16(text);
    }
    // Safe text is ASCII.
    const QByteArrayList lines = mail::safeServerLines(reply.lines);
    box->text += QStringLiteral("\n\nサーバーの応答:\n") + QString::fromLatin1(lines.join('\n'));
    return box;
}

QByteArray replyOneLine(const mail::ServerReply& reply)
{
    return mail::safeServerLines(reply.lines).join(" / ");
}

QByteArray resultWithReply(int code, const mail::ServerReply& reply)
{
    QByteArray result = resultText(code);
    if (!result.isEmpty() && !reply.isEmpty())
        result += "; server reply: " + replyOneLine(reply);
    return result;
}

// A refused certificate's reason and fields as the record keeps them: each field made safe on
// its own, so the fingerprint at the end is never cut with a long subject before it.
QByteArray certificateForRecord(int code, const QByteArray& addinfo)
{
    if (code != mail::Err_Certificate || !addinfo.startsWith(mail::kCertificate))
        return {};
    QByteArrayList fields = addinfo.mid(qstrlen(mail::kCertificate)).split(';');
    for (QByteArray& f : fields)
        f = mail::safeServerText(f.trimmed());
    return fields.join("; ");
}

QString partsNotSentText(int first, int last, int count)
{
    const QString parts =
        first == last ? QString::number(first) : QString::number(first) + u'〜' + QString::number(last);
    return QStringLiteral("メッセージ") + parts + u'/' + QString::number(count) +
           QStringLiteral("は送信されませんでした。");
}

QString finishedStatus(int errorCount, int queued)
{
    QString status = errorCount == 0 ? QStringLiteral("送信完了")
                                     : QString::number(errorCount) + QStringLiteral("個のエラー");
    if (queued > 0)
        status += QStringLiteral("、") + QString::number(queued) + QStringLiteral("通を送信待ちに入れました");
    return status;
}

QString sendingStatus(int partIndex, int partCount)
{
    return QStringLiteral("メッセージ") + QString::number(partIndex) + u'/' + QString::number(partCount) +
           QStringLiteral("を送信中...");
}

QByteArray pinSubject(const QByteArray& pin)
{
    return pin.isEmpty() ? QByteArray() : '#' + pin;
}

QByteArrayList mailHeaders(const QByteArray& appVersion, bool express)
{
    QByteArrayList headers{"X-Mailer: Quillpod Version" + appVersion};
    if (express)
        headers.append(QByteArrayLiteral("X-Priority:5"));
    return headers;
}

bool hasControlCharacter(QByteArrayView text)
{
    for (const char c : text) {
        // Where char is signed, a byte such as 0x82 would be negative and so count as less than
        // 0x20; the cast makes it 130, so non-ASCII text is not refused.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return true;
    }
    return false;
}

std::optional<InputError> checkInputs(const Inputs& in)
{
    // A control character (CR, LF, NUL …) in a one-line input would end or cut the SMTP command
    // or the log line it goes into; an address longer than a command carries would be cut on
    // the wire and reach someone else.
    auto tooLong = [](qsizetype most) { return QStringLiteral("が長すぎます（%1バイトまで）。").arg(most); };
    const QString control = QStringLiteral("に改行などの制御文字は使えません。");
    // The body is tested only for being empty: it may hold line breaks, so hasControlCharacter is
    // not applied to it.
    if (in.body.isEmpty())
        return InputError{QStringLiteral("メッセージエラー"),
                          QStringLiteral("メッセージを入力してください。")};
    const QString addressError = QStringLiteral("アドレスエラー");
    if (in.to.isEmpty())
        return InputError{addressError, QStringLiteral("メールアドレスを入力してください。")};
    if (hasControlCharacter(in.to))
        return InputError{addressError, QStringLiteral("メールアドレス") + control};
    // min(254, 253 - 10) allows 243 bytes: an address of 243 passes and one of 244 is refused. The
    // size counts bytes, not characters.
    if (in.to.size() > kMaxDestinationBytes)
        return InputError{addressError, QStringLiteral("メールアドレス") + tooLong(kMaxDestinationBytes)};
    // The PIN is optional, so size 0 passes along with size 4, while 3 or 5 bytes are refused.
    if ((in.pin.size() != 0 && in.pin.size() != 4) || hasControlCharacter(in.pin))
        return InputError{QStringLiteral("PINコードエラー"), QStringLiteral("PINコードが正しくありません。")};
    const QString senderError = QStringLiteral("Form: エラー");
    if (in.from.isEmpty())
        return InputError{senderError, QStringLiteral("送信者アドレスを設定してください。")};
    if (hasControlCharacter(in.from))
        return InputError{senderError, QStringLiteral("送信者アドレス") + control};
    if (in.from.size() > kMaxSenderBytes)
        return InputError{senderError, QStringLiteral("送信者アドレス") + tooLong(kMaxSenderBytes)};
    const QString serverError = QStringLiteral("Server: エラー");
    if (in.server.isEmpty())
        return InputError{serverError, QStringLiteral("SMTPサーバを設定してください。")};
    if (hasControlCharacter(in.server))
        return InputError{serverError, QStringLiteral("SMTPサーバ") + control};
    return std::nullopt;
}

QString splitQuestion()
{
    return QStringLiteral("文字数が、制限を越えています。分割送信しますか？（最大９分割です。）");
}

QString senderTooLongForSplitMessage()
{
    return QStringLiteral("送信者アドレスが長すぎるため、分割送信できません。設定を確認して下さい。");
}

BoxText chainNotKeptBox(const QList<int>& sentParts, int firstUnsent, int partCount)
{
    QStringList sent;
    for (const int k : sentParts)
        sent << QString::number(k);
    QStringList unsent;
    for (int k = firstUnsent; k <= partCount; ++k)
        unsent << QString::number(k);
    const QString none = QStringLiteral("なし");
    return BoxText{
        QStringLiteral("Outbox Error"),
        QStringLiteral("送信できなかったメッセージを送信待ちに保存できませんでした。"
                       "分割送信の残りは送信も保存もしていません。\n"
                       "送信済み: %1\n未送信: %2")
            .arg(sent.isEmpty() ? none : sent.join(QStringLiteral(", ")), unsent.join(QStringLiteral(", "))),
        {},
        {}};
}

void SendSequence::start()
{
    m_sentParts.clear();
    m_cancelRequested = false;
    m_canceledBoxShown = false;
    m_state.Queued = 0;
    if (!m_sending) {
        m_sending = true;
        m_host.sendingChanged(true);
    }
}

void SendSequence::finish()
{
    m_sending = false;
    m_host.sendingChanged(false);
}

void SendSequence::sendWhole(const Envelope& envelope, const QByteArray& body)
{
    m_state.PartCount = 1;
    m_state.PartIndex = 1;
    // Running before the component is started: it may report a failure at once.
    start();
    sendPart(envelope, body);
}

void SendSequence::sendPart(const Envelope& envelope, const QByteArray& body)
{
    m_failureShown = false;
    m_failureCode = 0;
    m_failureReply = {};
    m_failureCertificate.clear();
    m_stopAfter = 0;
    m_host.sendText(envelope, body);
}

int SendSequence::partsStopped(const mail::ServerReply& reply) const
{
    using Command = mail::ServerReply::Command;
    // The same address or login would be refused for every further part.
    if (!reply.permanent() || (reply.command != Command::Rcpt && reply.command != Command::Auth))
        return 0;
    return qMax(0, qMin(m_state.PartCount, int(m_state.Parts.size()) - 1) - m_state.PartIndex);
}

void SendSequence::storeParts(const QByteArrayList& parts)
{
    // Emptying every slot first keeps parts of a longer earlier split from surviving: after 5
    // parts, a split into 3 leaves slots 4 and 5 empty.
    for (QByteArray& slot : m_state.Parts)
        slot.clear();
    // parts counts from 0 and the slots from 1, so parts[0] lands in slot 1. The array has 10
    // entries, so the loop stops after slot 9.
    for (qsizetype k = 0; k < parts.size() && k + 1 < qsizetype(m_state.Parts.size()); ++k)
        m_state.Parts[size_t(k + 1)] = parts[k];
}

void SendSequence::sendChain(int n)
{
    m_state.PartCount = n;
    // SendNextPart increments before it sends, so starting at 0 makes part 1 the first. With n at
    // 0 it goes straight to the final status.
    m_state.PartIndex = 0;
    start();
    SendNextPart();
}

void SendSequence::SendNextPart()
{
    ++m_state.PartIndex;
    m_host.setKeepConnectionOpen(m_state.PartIndex != m_state.PartCount);
    if (m_state.PartIndex > m_state.PartCount || m_state.PartIndex >= int(m_state.Parts.size())) {
        m_host.setStatus(finishedStatus(m_state.ErrorCount, m_state.Queued));
        finish();
        return;
    }
    const Envelope envelope = m_host.envelopeNow();
    m_host.setStatus(sendingStatus(m_state.PartIndex, m_state.PartCount));
    sendPart(envelope, m_state.Parts[size_t(m_state.PartIndex)]);
}

void SendSequence::SendMail1Done(int lastError)
{
    if (!m_sending)
        return; // not one of ours: the close of an idle kept connection
    // The record tells the failure that the box told, with the server's reply.
    const bool reported = m_failureShown && m_failureCode == lastError;
    QByteArray result = reported ? resultWithReply(lastError, m_failureReply) : resultText(lastError);
    if (reported && !result.isEmpty() && !m_failureCertificate.isEmpty())
        result += "; certificate: " + m_failureCertificate;
    if (!result.isEmpty() && m_host.lastMayHaveBeenDelivered())
        result += kMaybeDeliveredSuffix;
    const int stopped = reported ? m_stopAfter : 0;
    if (!result.isEmpty())
        ++m_state.ErrorCount;
    else
        m_sentParts.append(m_state.PartIndex);
    if (stopped > 0)
        result += "; not sent: parts " + QByteArray::number(m_state.PartIndex + 1) + '-' +
                  QByteArray::number(m_state.PartIndex + stopped) + " of " +
                  QByteArray::number(m_state.PartCount);
    // A cancel after the server accepted the part: that part is sent, the rest of the chain is not.
    const int canceledRest =
        m_cancelRequested && result.isEmpty()
            ? qMax(0, qMin(m_state.PartCount, int(m_state.Parts.size()) - 1) - m_state.PartIndex)
            : 0;
    // A cancel reports no error of its own; its box comes with the end of the transaction.
    if ((lastError == kCanceled || canceledRest > 0) && !m_canceledBoxShown) {
        m_canceledBoxShown = true;
        BoxText box = *errorBox(kCanceled);
        if (canceledRest > 0) {
            ++m_state.ErrorCount; // the chain did not go out whole
            box.text +=
                QStringLiteral("\n\n") +
                partsNotSentText(m_state.PartIndex + 1, m_state.PartIndex + canceledRest, m_state.PartCount);
        }
        m_host.showErrorBox(box);
    }
    try {
        m_host.appendLogRecord(result);
    } catch (const platform::PlatformError& e) {
        // The record is lost, but the parts still waiting must not be.
        m_host.reportFileError(e.text());
    }
    if (m_cancelRequested || stopped > 0) {
        m_state.PartIndex = m_state.PartCount; // the rest of the chain is dropped; the send ends here
    } else if (!result.isEmpty()) {
        QByteArrayList later;
        for (int k = m_state.PartIndex + 1; k <= m_state.PartCount && k < int(m_state.Parts.size()); ++k)
            later.append(m_state.Parts[size_t(k)]);
        const int kept = m_host.keepForRetry(m_state.PartIndex, m_state.PartCount, later);
        if (kept > 0) {
            m_state.Queued += kept;
            m_state.PartIndex = m_state.PartCount; // the rest waits in the outbox, in order
        } else if (kept == kNotKept) {
            // Kept whole or not at all: a tail sent without the part before it would make no
            // sense to the reader, so nothing after the lost part goes either.
            if (m_state.PartCount > 1)
                m_host.showErrorBox(chainNotKeptBox(m_sentParts, m_state.PartIndex, m_state.PartCount));
            m_state.PartIndex = m_state.PartCount;
        }
    }
    SendNextPart();
}

void SendSequence::SendMail1MailError(int code, const QByteArray& addinfo, const mail::ServerReply& reply)
{
    if (!m_sending || m_failureShown)
        return; // one box per failure: a later report of the same transaction is its echo
    auto box = errorBox(code, addinfo, reply);
    if (!box)
        return;
    m_failureShown = true;
    m_failureCode = code;
    m_failureReply = reply;
    m_failureCertificate = certificateForRecord(code, addinfo);
    m_stopAfter = partsStopped(reply);
    if (m_stopAfter > 0)
        box->text +=
            QStringLiteral("\n\n") +
            partsNotSentText(m_state.PartIndex + 1, m_state.PartIndex + m_stopAfter, m_state.PartCount);
    if (code == kCanceled)
        m_canceledBoxShown = true;
    m_host.showErrorBox(*box);
}

bool SendSequence::cancel()
{
    // A second cancel of the same send returns false, so the caller is asked to stop the component
    // just once. m_sending stays true: the send ends when SendMail1Done arrives.
    if (!m_sending || m_cancelRequested)
        return false;
    m_cancelRequested = true;
    return true;
}

} // namespace delivery
