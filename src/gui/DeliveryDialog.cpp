/*
 * Lets the user edit how mail is delivered: port, connection protection, login, certificate
 * checks, token command, charset and HELO name. prepare fills the fields from m_delivery, the
 * settings in force, and fieldsNow turns them back into a checked config::Delivery, which both OK
 * and the connection test start from. The password takes its own path: it is looked up by a key
 * made from server and user name, and lives in the keyring or, failing that, in SessionSecrets for
 * this run. Keyring, token command and test answer through callbacks, so m_question marks which
 * keyring answer still counts and the test button stays disabled until its result is shown.
 */
#include "gui/DeliveryDialog.h"

#include "config/SecretCommand.h"
#include "config/Settings.h"
#include "delivery/ConnectionCheck.h"
#include "gui/Dialogs.h"
#include "gui/Manners.h"
#include "gui/ToolKit.h"
#include "mail/SendMail.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/TlsChannel.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace gui
{

namespace
{

// One row of the connection protection box. The box is filled in table order, so a row's position
// is also its combo index; prepare, showPortHint and fieldsNow all rely on that.
struct SecurityChoice {
    const char16_t* caption;
    mail::SecurityMode security;
};
// A new row here also needs the upper bound 2 in fieldsNow raised, or the new last choice would be
// read back as the one before it.
constexpr SecurityChoice kSecurityChoices[] = {
    {u"なし", mail::SecurityMode::None},
    {u"STARTTLS", mail::SecurityMode::StartTls},
    {u"SSL/TLS", mail::SecurityMode::ImplicitTls},
};

// One row of the login method box, tied to its combo index in the same way as SecurityChoice.
struct AuthChoice {
    const char16_t* caption;
    mail::AuthMethod method;
};
// Index 0 is also what fieldsNow falls back to when the box has no selection. Its upper bound
// there is the literal 4, the last index of this table.
constexpr AuthChoice kAuthChoices[] = {
    {u"自動", mail::AuthMethod::Auto},
    {u"PLAIN", mail::AuthMethod::Plain},
    {u"LOGIN", mail::AuthMethod::Login},
    {u"XOAUTH2", mail::AuthMethod::XOAuth2},
    {u"OAUTHBEARER", mail::AuthMethod::OAuthBearer},
};

const QString kPemFilter = QStringLiteral("証明書 (*.pem *.crt)|*.pem;*.crt|すべてのファイル (*)|*");

// A field with its label: the label's text (without " :") is the field's accessible name.
// Without a `key` the window chooses the label's access key when it is shown.
QLabel* addRow(QGridLayout* grid, int row, const QString& name, QWidget* field, QWidget* parent,
               QChar key = QChar())
{
    auto* label = new QLabel(name + QStringLiteral(" :"), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The buddy makes the label's access key move the focus to the field.
    label->setBuddy(field);
    if (!key.isNull())
        gui::preferAccessKey(label, key);
    field->setAccessibleName(name);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    return label;
}

} // namespace

// Builds the controls, lays them out, connects them and fills them once. The dialog works on its
// own copy of the settings in m_delivery, which changes only on OK or through trustFingerprint.
DeliveryDialog::DeliveryDialog(const config::Delivery& inForce, QWidget* parent)
    : QDialog(parent), m_delivery(inForce)
{
    setObjectName(QStringLiteral("DeliveryDialog"));
    setWindowTitle(QStringLiteral("詳細設定"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // The validator still lets unfinished input stand, such as 0 or 99999, so fieldsNow checks the
    // range again.
    Edit1->setValidator(new QIntValidator(1, 65535, Edit1));
    Edit1->setMaxLength(5);
    Edit1->setToolTip(
        QStringLiteral("空欄のときは接続の保護に合わせます（なし 25、STARTTLS 587、SSL/TLS 465）"));
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    for (const SecurityChoice& c : kSecurityChoices)
        ComboBox1->addItem(QString::fromUtf16(c.caption));
    ComboBox1->setToolTip(QStringLiteral("STARTTLS はふつうポート 587、SSL/TLS はポート 465 です"));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setToolTip(QStringLiteral("空欄のときはログインしません"));
    ComboBox2 = new QComboBox(this);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    for (const AuthChoice& c : kAuthChoices)
        ComboBox2->addItem(QString::fromUtf16(c.caption));
    ComboBox2->setToolTip(QStringLiteral(
        "自動: サーバーが受け付ける方式から選びます（トークンコマンドがあれば XOAUTH2 / OAUTHBEARER）"));
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setEchoMode(QLineEdit::Password);
    Edit3->setToolTip(QStringLiteral("キーリングに保存します。設定ファイルには書きません"));
    SpeedButton2 = gui::flatButton(this, "SpeedButton2", QStringLiteral("削除"),
                                   QStringLiteral("保存したパスワードを削除する"));
    SpeedButton2->setAutoRaise(false);
    // Stays disabled until askKeyring finds a password that can be deleted.
    SpeedButton2->setEnabled(false);
    gui::preferAccessKey(SpeedButton2, u'D');
    Label9 = new QLabel(this);
    Label9->setObjectName(QStringLiteral("Label9"));
    Label9->setWordWrap(true);
    Label9->setMinimumWidth(320);
    Edit4 = new QLineEdit(this);
    Edit4->setObjectName(QStringLiteral("Edit4"));
    Edit4->setToolTip(QStringLiteral("空欄のときはシステムの証明書で確認します"));
    SpeedButton1 =
        gui::flatButton(this, "SpeedButton1", QStringLiteral("参照..."), QStringLiteral("CAファイルを選ぶ"));
    SpeedButton1->setAutoRaise(false); // a button beside the field, not a link
    gui::preferAccessKey(SpeedButton1, u'R');
    Edit5 = new QLineEdit(this);
    Edit5->setObjectName(QStringLiteral("Edit5"));
    Edit5->setToolTip(QStringLiteral("SHA-256（16進数64桁）。指定すると、この証明書だけを受け付けます"));
    Edit6 = new QLineEdit(this);
    Edit6->setObjectName(QStringLiteral("Edit6"));
    Edit6->setToolTip(QStringLiteral("アクセストークンを1行目に出力するコマンド。送信のたびに実行します"));
    Edit7 = new QLineEdit(this);
    Edit7->setObjectName(QStringLiteral("Edit7"));
    Edit7->setToolTip(QStringLiteral("HELO/EHLOで名乗る名前（例: mail.example.jp）。"
                                     "空欄なら、このコンピューターの名前を使います"));
    // showKeyringNote also takes Edit2's minimum width as the least width for breaking its text.
    for (QLineEdit* e : {Edit2, Edit4, Edit5, Edit6})
        e->setMinimumWidth(280);

    auto* grid = new QGridLayout;
    addRow(grid, 0, QStringLiteral("ポート"), Edit1, this, u'P');
    addRow(grid, 1, QStringLiteral("接続の保護"), ComboBox1, this, u'S');
    addRow(grid, 2, QStringLiteral("ユーザー名"), Edit2, this, u'U');
    addRow(grid, 3, QStringLiteral("認証方式"), ComboBox2, this, u'A');
    addRow(grid, 4, QStringLiteral("パスワード"), Edit3, this, u'W');
    grid->addWidget(SpeedButton2, 4, 2);
    grid->addWidget(Label9, 5, 1);
    addRow(grid, 6, QStringLiteral("CAファイル"), Edit4, this, u'C');
    grid->addWidget(SpeedButton1, 6, 2);
    addRow(grid, 7, QStringLiteral("フィンガープリント"), Edit5, this, u'F');
    addRow(grid, 8, QStringLiteral("トークンコマンド"), Edit6, this, u'T');
    ComboBox3 = new QComboBox(this);
    ComboBox3->setObjectName(QStringLiteral("ComboBox3"));
    // The order matters: index 0 is automatic and index 1 the classic format, as prepare sets them
    // and BitBtn1Click reads them.
    ComboBox3->addItem(QStringLiteral("自動"));
    ComboBox3->addItem(QStringLiteral("従来の形式"));
    ComboBox3->setToolTip(
        QStringLiteral("自動: 地域の旧ゲートウェイには従来の形式、ほかの宛先には標準の MIME 形式で送ります"));
    addRow(grid, 9, QStringLiteral("文字コード"), ComboBox3, this, u'E');
    grid->setAlignment(ComboBox3, Qt::AlignLeft);
    addRow(grid, 10, QStringLiteral("HELO名"), Edit7, this, u'H');
    // The short fields keep their own width; the long ones take the column.
    grid->setAlignment(Edit1, Qt::AlignLeft);
    grid->setAlignment(ComboBox1, Qt::AlignLeft);
    grid->setAlignment(ComboBox2, Qt::AlignLeft);
    Edit1->setFixedWidth(Edit1->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);

    const gui::DialogButtons buttons = gui::dialogButtons(this);
    BitBtn1 = buttons.ok;
    BitBtn2 = buttons.cancel;
    BitBtn3 = new QPushButton(QStringLiteral("接続テスト"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setAccessibleName(QStringLiteral("接続テスト"));
    BitBtn3->setToolTip(
        QStringLiteral("いまの設定でサーバーに接続し、ログインまで確かめます（送信はしません）"));
    // Push buttons in a dialog are auto-default unless told otherwise, so Enter could start a
    // connection test instead of pressing OK.
    BitBtn3->setAutoDefault(false);
    buttons.row->insertWidget(0, BitBtn3); // at the left, before OK and Cancel
    setTabOrder(Edit6, ComboBox3);
    setTabOrder(ComboBox3, BitBtn3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(6);
    layout->addLayout(buttons.row);
    gui::keepFixedSize(this);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &DeliveryDialog::showPortHint);
    // editingFinished comes on Enter or when the field loses focus, not on each keystroke, so the
    // keyring is asked once per finished name. The visibility test avoids a query when the focus
    // is lost because the dialog is closing.
    connect(Edit2, &QLineEdit::editingFinished, this, [this] {
        if (isVisible())
            askKeyring();
    });
    connect(BitBtn1, &QPushButton::clicked, this, platform::guard(this, &DeliveryDialog::BitBtn1Click));
    connect(BitBtn3, &QPushButton::clicked, this, platform::guard(this, &DeliveryDialog::BitBtn3Click));
    connect(SpeedButton1, &QToolButton::clicked, this,
            platform::guard(this, &DeliveryDialog::SpeedButton1Click));
    connect(SpeedButton2, &QToolButton::clicked, this,
            platform::guard(this, &DeliveryDialog::SpeedButton2Click));

    // With an empty server keyNow gives no key, so this first filling asks nothing of the keyring.
    // The password note and the delete button only become useful after prepare is called with a
    // real server.
    prepare({});
}

// Puts the settings in force back into the fields, dropping edits left from an earlier showing.
// The server must be set before askKeyring runs, because it is half of the password's key.
void DeliveryDialog::prepare(const QByteArray& server)
{
    m_server = server;
    const config::Delivery& d = m_delivery;
    // Port 0 means that none was chosen. The field is then empty and shows the default port as its
    // placeholder.
    Edit1->setText(d.port == 0 ? QString() : QString::number(d.port));
    for (int i = 0; i < int(std::size(kSecurityChoices)); ++i)
        if (kSecurityChoices[i].security == d.security)
            ComboBox1->setCurrentIndex(i);
    Edit2->setText(d.user);
    for (int i = 0; i < int(std::size(kAuthChoices)); ++i)
        if (kAuthChoices[i].method == d.auth)
            ComboBox2->setCurrentIndex(i);
    // The password field always starts empty. A stored password is only mentioned in the note, and
    // leaving the field empty on OK keeps it as it is.
    Edit3->clear();
    Edit4->setText(d.caFile);
    Edit5->setText(platform::fromSjis(d.fingerprint));
    Edit6->setText(d.tokenCommand);
    Edit7->setText(QString::fromLatin1(d.heloName));
    // The charset is not part of config::Delivery, so it is read here and written in BitBtn1Click
    // separately from the other settings.
    platform::guarded([this] {
        ComboBox3->setCurrentIndex(config::readCharset() == config::CharsetSetting::Classic ? 1 : 0);
    });
    showPortHint();
    askKeyring();
}

// Shows the port that an empty port field stands for, for example 587 once STARTTLS is chosen.
// Only the placeholder changes; a port the user typed stays.
void DeliveryDialog::showPortHint()
{
    // A combo box without a selection reports -1, which the bound turns into the first entry.
    const int i = qBound(0, ComboBox1->currentIndex(), int(std::size(kSecurityChoices)) - 1);
    Edit1->setPlaceholderText(QString::number(mail::defaultPort(kSecurityChoices[i].security)));
}

// The key for the password of the user name now in the field, or an empty string while server or
// user is missing. The name is trimmed as in fieldsNow, so lookup, deletion and storing agree on
// the same key.
QString DeliveryDialog::keyNow() const
{
    const QString user = Edit2->text().trimmed();
    return user.isEmpty() || m_server.isEmpty() ? QString() : config::keyFor(m_server, user);
}

// Shows the note under the password field, broken into lines by hand; an empty text hides the
// label. Screen readers get the unbroken text as the accessible name.
void DeliveryDialog::showKeyringNote(const QString& text)
{
    // A sentence a line, and a sentence too long for the column after a comma: wrapped by
    // width alone, Japanese breaks between any two characters, in the middle of a phrase.
    const QFontMetrics metrics(Label9->font());
    const int width = std::max(Label9->width(), Edit2->minimumWidth());
    QStringList lines;
    // The lookbehind splits after the full stop and keeps it with its sentence. The empty piece
    // after the last one is skipped, as it would add a blank line.
    for (const QString& sentence :
         text.split(QRegularExpression(QStringLiteral("(?<=。)")), Qt::SkipEmptyParts)) {
        QString line;
        for (const QString& phrase : sentence.split(QRegularExpression(QStringLiteral("(?<=、)")))) {
            // Phrases are joined while they fit. A sentence of two phrases stays on one line if
            // both fit the width, otherwise the second starts a new line. A single phrase that is
            // too wide is not cut here; the label's word wrap deals with it.
            if (!line.isEmpty() && metrics.horizontalAdvance(line + phrase) > width) {
                lines << line;
                line.clear();
            }
            line += phrase;
        }
        lines << line;
    }
    Label9->setText(lines.join(u'\n'));
    Label9->setAccessibleName(text);
    Label9->setVisible(!text.isEmpty());
}

// Finds out whether a password exists for the current server and user, and sets the note and the
// delete button to match. Passwords kept for this run are checked first, so the keyring is asked
// only when there is none.
void DeliveryDialog::askKeyring()
{
    // Each call takes a new number, even when it returns early, so older answers are dropped. If
    // the name changes from a to b while question 1 is open, m_question becomes 2 and the answer
    // for a no longer matches.
    const int question = ++m_question;
    const QString key = keyNow();
    SpeedButton2->setEnabled(false);
    if (key.isEmpty()) {
        showKeyringNote(QString());
        return;
    }
    if (config::SessionSecrets::instance().contains(key)) {
        SpeedButton2->setEnabled(true);
        showKeyringNote(QStringLiteral("パスワードはこのプログラムを終了するまで覚えています（キーリングには"
                                       "保存されていません）。"));
        return;
    }
    showKeyringNote(QStringLiteral("キーリングを確認しています..."));
    config::read(key, this, [this, question](const config::Answer& answer) {
        QByteArray secret = answer.secret; // only whether there is one matters here
        secret.fill('\0');
        if (question != m_question)
            return; // the user name changed meanwhile
        // Remembered for later: storePassword then skips the keyring, and SpeedButton2Click does
        // not report a failed removal.
        m_keyringUnavailable = answer.status == config::Status::Unavailable;
        switch (answer.status) {
        case config::Status::Done:
            SpeedButton2->setEnabled(true);
            showKeyringNote(
                QStringLiteral("パスワードはキーリングに保存されています。変えるときだけ入力してください。"));
            break;
        case config::Status::NotFound:
            showKeyringNote(QStringLiteral("パスワードはキーリングに保存されていません。"));
            break;
        case config::Status::Unavailable:
            showKeyringNote(QStringLiteral("キーリングが使えません（%1）。パスワードは送信するときに尋ね、"
                                           "このプログラムを終了するまで覚えます。")
                                .arg(answer.reason));
            break;
        }
    });
}

void DeliveryDialog::SpeedButton1Click()
{
    const QString path = gui::openFile(this, kPemFilter, QStringLiteral("pem"));
    if (!path.isEmpty())
        Edit4->setText(path);
}

// Deletes the password for the current user, both the one kept for this run and the one in the
// keyring. The button is disabled first so that a second click cannot start another removal
// meanwhile.
void DeliveryDialog::SpeedButton2Click()
{
    const QString key = keyNow();
    if (key.isEmpty())
        return;
    SpeedButton2->setEnabled(false);
    config::SessionSecrets::instance().forget(key);
    showKeyringNote(QStringLiteral("キーリングから削除しています..."));
    // Taking a new number also cancels a lookup still on its way, whose answer would otherwise
    // overwrite the note about the removal.
    const int question = ++m_question;
    config::remove(key, this, [this, question](const config::Answer& answer) {
        if (question != m_question)
            return; // the user name changed meanwhile, and with it the question
        // A failure is reported only if the keyring had not already been found unavailable. If it
        // had, the password was at most kept for this run and is already forgotten, so asking
        // again gives the right note.
        if (answer.status == config::Status::Unavailable && !m_keyringUnavailable) {
            showKeyringNote(QStringLiteral("キーリングから削除できませんでした（%1）。").arg(answer.reason));
            SpeedButton2->setEnabled(true);
            return;
        }
        askKeyring(); // what the keyring holds now
    });
}

DeliveryDialog::~DeliveryDialog()
{
    m_check.reset(); // before the component it drives
    m_checkSecret.fill('\0');
    m_checkToken.fill('\0');
}

// Reads the fields into a new config::Delivery without touching m_delivery. The first invalid
// field shows a warning and ends with nullopt, so callers simply return and the dialog stays open.
// The password and the charset are not included; BitBtn1Click handles them.
std::optional<config::Delivery> DeliveryDialog::fieldsNow()
{
    config::Delivery d;
    const QString port = Edit1->text().trimmed();
    // An empty field skips the check, which leaves the port to follow the connection protection. A
    // typed 0 or 70000 is refused.
    if (!port.isEmpty()) {
        bool ok = false;
        const uint n = port.toUInt(&ok);
        if (!ok || n < 1 || n > 65535) {
            gui::warn(QStringLiteral("ポート番号は 1 から 65535 までの数を入力してください。"));
            return std::nullopt;
        }
        d.port = quint16(n);
    }
    d.security = kSecurityChoices[qBound(0, ComboBox1->currentIndex(), 2)].security;
    d.user = Edit2->text().trimmed();
    d.auth = kAuthChoices[qBound(0, ComboBox2->currentIndex(), 4)].method;
    d.caFile = Edit4->text().trimmed();
    d.tokenCommand = Edit6->text().trimmed();
    const QString heloName = Edit7->text().trimmed();
    if (!heloName.isEmpty()) {
        const QByteArray name = heloName.toLatin1();
        // Converting to Latin-1 and back must give the same text. A name with Japanese characters
        // does not survive that and is refused here rather than stored with replaced characters.
        if (QString::fromLatin1(name) != heloName || !config::isValidHeloName(name)) {
            gui::warn(QStringLiteral(
                "HELO名は、空白を含まない半角の名前（例: mail.example.jp）で入力してください。"));
            return std::nullopt;
        }
        d.heloName = name;
    }
    const QByteArray fingerprint = platform::toSjis(Edit5->text().trimmed());
    if (!fingerprint.isEmpty()) {
        // Parsing and formatting again means that the stored fingerprint has one fixed notation,
        // however the digits were typed.
        const QByteArray pin = platform::parseSha256Fingerprint(fingerprint);
        if (pin.isEmpty()) {
            gui::warn(QStringLiteral("フィンガープリントは SHA-256 の16進数64桁で入力してください。"));
            return std::nullopt;
        }
        d.fingerprint = platform::formatSha256Fingerprint(pin);
    }
    // A user name means a login, and a login needs an encrypted connection. No protection is
    // accepted only while the user name is empty.
    if (!d.user.isEmpty() && d.security == mail::SecurityMode::None) {
        gui::warn(QStringLiteral("ログインするときは、接続の保護を STARTTLS か SSL/TLS にしてください。"
                                 "パスワードを暗号化しないまま送ることはしません。"));
        return std::nullopt;
    }
    return d;
}

// Tests the connection with the fields as they stand, without saving them. It gathers the
// credentials first, which may take a callback, and then hands over to runCheck.
void DeliveryDialog::BitBtn3Click()
{
    if (m_check && m_check->running())
        return;
    if (m_server.isEmpty()) {
        gui::warn(QStringLiteral("SMTPサーバを設定してください。"));
        return;
    }
    const std::optional<config::Delivery> d = fieldsNow();
    if (!d)
        return;
    // The password as a send would have it: typed here, kept for this run, or in the keyring.
    QByteArray typed = Edit3->text().toUtf8();
    const QString key = d->user.isEmpty() ? QString() : config::keyFor(m_server, d->user);
    // With a token command the keyring is not asked; a password typed in the field goes along with
    // the token.
    if (!d->tokenCommand.isEmpty()) {
        // The token as a send gets it: from the command, run now, on the event loop.
        BitBtn3->setEnabled(false);
        // Capturing this reference by value copies the settings into the callback, which runs
        // after this function and its d are gone.
        const config::Delivery& settings = *d;
        std::optional<QByteArray> password =
            typed.isEmpty() ? std::nullopt : std::optional<QByteArray>(typed);
        typed.fill('\0');
        config::runCommandFirstLine(settings.tokenCommand, this,
                                    [this, settings, password](config::CommandAnswer answer) mutable {
                                        runCheck(settings, std::move(password), std::move(answer.line));
                                    });
        return;
    }
    // Nothing to look up: either there is no login, or the typed password takes precedence over a
    // stored one.
    if (key.isEmpty() || !typed.isEmpty()) {
        runCheck(*d, typed.isEmpty() ? std::nullopt : std::optional<QByteArray>(typed));
        typed.fill('\0');
        return;
    }
    if (config::SessionSecrets::instance().contains(key))
        return runCheck(*d, config::SessionSecrets::instance().find(key));
    // m_check is not running yet while the keyring is asked, so the test at the top would not stop
    // a second click. The button is enabled again in showCheck.
    BitBtn3->setEnabled(false);
    const config::Delivery& settings = *d;
    config::read(key, this, [this, settings](const config::Answer& answer) {
        QByteArray secret = answer.secret;
        // If the keyring has no password or cannot be used, the test still runs, just without one.
        runCheck(settings,
                 answer.status == config::Status::Done ? std::optional<QByteArray>(secret) : std::nullopt);
        secret.fill('\0');
    });
}

// Starts the test on a mail component of its own, so the one used for sending is not involved. The
// credentials stay in members because the component asks for them later, during the login.
void DeliveryDialog::runCheck(const config::Delivery& d, std::optional<QByteArray> password,
                              std::optional<QByteArray> token)
{
    // The old check refers to the old component, so it must go before m_checkMail is replaced.
    m_check.reset();
    m_checkMail = std::make_unique<mail::SendMail>();
    m_checkSecret.fill('\0');
    m_checkSecret = password.value_or(QByteArray());
    if (password)
        password->fill('\0');
    m_checkToken.fill('\0');
    m_checkToken = token.value_or(QByteArray());
    if (token)
        token->fill('\0');
    config::applyDelivery(
        *m_checkMail, d, [this](mail::AuthMechanism mechanism) -> std::optional<QByteArray> {
            // The login mechanism decides which secret is given: token mechanisms get the token,
            // all others the password. An empty one is answered with nullopt, meaning there is
            // none to offer.
            const QByteArray& secret = mail::isTokenMechanism(mechanism) ? m_checkToken : m_checkSecret;
            if (secret.isEmpty())
                return std::nullopt;
            // Built from pointer and size, this is a separate copy of the bytes, which does not
            // change when the member is overwritten.
            return QByteArray(secret.constData(), secret.size());
        });
    m_checkMail->setSMTP_Server(m_server);
    m_checkMail->setWinsockStarted(true);
    m_check = std::make_unique<delivery::ConnectionCheck>(*m_checkMail);
    BitBtn3->setEnabled(false);
    BitBtn3->setText(QStringLiteral("テスト中..."));
    m_check->start([this](const delivery::CheckReport& report) {
        // Not from inside the component's own event: the box runs a loop of its own.
        QMetaObject::invokeMethod(
            this, [this, report] { showCheck(report); }, Qt::QueuedConnection);
    });
}

// Ends a test: drops the credentials, gives the button back its caption and shows the report.
// checkFinished is emitted after the box, so its receivers run once the user has closed it.
void DeliveryDialog::showCheck(const delivery::CheckReport& report)
{
    m_checkSecret.fill('\0');
    m_checkSecret.clear();
    m_checkToken.fill('\0');
    m_checkToken.clear();
    BitBtn3->setText(QStringLiteral("接続テスト"));
    BitBtn3->setEnabled(true);
    const bool passed = report.passed();
    gui::show({QStringLiteral("接続テスト"),
               delivery::reportLines(report).join(u'\n'),
               passed ? gui::Icon::Information : gui::Icon::Warning,
               {{QStringLiteral("OK"), gui::Answer::Ok}}});
    emit checkFinished(passed);
}

// OK: checks the fields, puts the settings in force, closes the dialog and then saves. Anything
// refused returns before the first change, so the dialog stays open with the input intact.
void DeliveryDialog::BitBtn1Click()
{
    const std::optional<config::Delivery> fields = fieldsNow();
    if (!fields)
        return;
    const config::Delivery& d = *fields;
    QByteArray password = Edit3->text().toUtf8();
    if (!password.isEmpty() && d.user.isEmpty()) {
        gui::warn(QStringLiteral("パスワードを使うときは、ユーザー名も入力してください。"));
        return;
    }
    // Cleared only after the checks, so a refused OK does not make the user type the password
    // again.
    Edit3->clear();
    const QString key = d.user.isEmpty() || m_server.isEmpty() ? QString() : config::keyFor(m_server, d.user);

    // In force at once; the window closes even when the file cannot be written.
    m_delivery = d;
    accept();
    const auto charset =
        ComboBox3->currentIndex() == 1 ? config::CharsetSetting::Classic : config::CharsetSetting::Auto;
    platform::guarded([charset] { config::writeCharset(charset); });
    if (!password.isEmpty() && !key.isEmpty())
        storePassword(key, password);
    password.fill('\0');
    // Written last: if this throws, the settings are already in force, the dialog is closed and
    // the password has been handed on.
    config::writeDelivery(d);
}

// Stores a new password in the keyring, or keeps it for this run when the keyring cannot take it.
// Both ways end with passwordStored carrying the status; for the keyring that comes later, usually
// after the dialog has closed.
void DeliveryDialog::storePassword(const QString& key, QByteArray password)
{
    // A new password replaces the one typed earlier in this run.
    config::SessionSecrets::instance().forget(key);
    if (m_keyringUnavailable) {
        // The note said so: kept for this run, as a send would ask for it.
        config::SessionSecrets::instance().keep(key, password);
        password.fill('\0');
        emit passwordStored(config::Status::Unavailable);
        return;
    }
    // Stays true until the keyring has answered, whether it succeeded or not.
    m_storing = true;
    config::store(key, password, this, [this, key, password](const config::Answer& answer) mutable {
        m_storing = false;
        // Any status other than Done keeps the password for this run, so a later send can still
        // log in with it.
        if (answer.status != config::Status::Done) {
            config::SessionSecrets::instance().keep(key, password);
            gui::warn(QStringLiteral("パスワードをキーリングに保存できませんでした（%1）。"
                                     "このプログラムを終了するまで覚えます。")
                          .arg(answer.reason));
        }
        password.fill('\0');
        emit passwordStored(answer.status);
    });
    // The callback captured its own copy, so overwriting this one does not blank the password it
    // may still have to keep.
    password.fill('\0');
}

// Takes over a certificate fingerprint without going through OK. It is saved together with the
// settings in force, not with unsaved edits in the other fields, and is not parsed here as
// fieldsNow does with a typed one.
void DeliveryDialog::trustFingerprint(const QByteArray& fingerprint)
{
    m_delivery.fingerprint = fingerprint;
    Edit5->setText(QString::fromLatin1(fingerprint));
    config::writeDelivery(m_delivery);
}

} // namespace gui
