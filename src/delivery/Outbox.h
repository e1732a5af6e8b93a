// The outbox: messages that could not be delivered for a passing reason, kept in the program
// home under outbox/ until a retry delivers them.
//
// Layout: outbox/<chain>/<part>.msg, one file per message, one directory per chain (a whole
// send is a chain of one). A file holds SendMail's inputs for that message exactly as the
// first attempt set them (envelope, header lines, the body with its "[k/n]" prefix, the
// attachments' bytes), so a retry makes the very bytes the first attempt put on the wire:
// a classic message has no date or id that would differ, and a standard one keeps the
// Message-ID and Date its first attempt wrote. Beside them: attempts, last error, first-queued
// and next-attempt times. A standard message's file begins with a later version line, which
// an older version, that would send it in the classic format, takes for no message at all.
//
// Every write is atomic: a new chain is written into a staging directory and renamed into
// place whole; a message's new state is written to a temporary file in its chain directory,
// flushed and renamed over the old one. A crash or a full disk leaves the old state.
//
// Concurrency: any number of processes may use one outbox. A process sends a message only
// while it holds the message's claim, an flock on the message file, taken without waiting.
// A rewrite locks the new file before it is renamed into place, so the claim never lapses;
// a claim is checked against the file the path names once it is held, so a claim on a
// replaced or removed file is refused.
#pragma once

#include "platform/FileIO.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace delivery
{

inline const QString kDirName = QStringLiteral("outbox");

// An attachment as the first attempt sent it: its options and the file's bytes then.
struct Attachment {
    QByteArray fileName;      // the last segment of the path the component was given (its bytes)
    bool withOptions = false; // it had an options record (else base64 with the defaults)
    QByteArray name;          // TAttachmentOptions::Name (empty: the file name)
    quint8 encoding = 0;
    QByteArray contentType;
    QByteArray disposition;
    QByteArray description;
    QByteArray bytes;
    bool operator==(const Attachment&) const = default;
};

struct Message {
    // Identity, given by the outbox: the chain's directory name and the part number.
    QByteArray chain;
    int part = 1;
    int parts = 1;

    // SendMail's inputs as the first attempt set them.
    QByteArray to;
    QByteArray pin; // the PIN as the window showed it (the log's "PIN: #" line)
    QByteArray from;
    QByteArray subject;
    QByteArrayList headers;
    QByteArray body; // MailText's one entry, the part's "[k/n]" prefix included
    QList<Attachment> attachments;
    // A standard Internet message (its texts UTF-8) rather than the classic bytes, with the
    // identity its first attempt gave it, so that every retry writes the same message: its
    // Message-ID, the Message-ID of its chain's first part (In-Reply-To and References; empty
    // for the first part) and its Date (when it was composed, RFC 5322), as written.
    bool standard = false;
    QByteArray messageId;
    QByteArray inReplyTo;
    QByteArray date;

    // Schedule and history (UTC).
    QDateTime firstQueued;
    QDateTime lastAttempt; // invalid before the first retry of a part never tried
    QDateTime nextAttempt;
    int attempts = 0;     // transactions tried so far, the first one included
    int lastCode = 0;     // LastError of the last attempt (0: none yet)
    QByteArray lastReply; // the server's reply that failed it, when one did
    bool failed = false;  // given up: kept for the user, not retried on its own
    // Set (and written, flushed to the disk) as an attempt starts, before the message's text
    // and its final "." go out; cleared when the attempt's outcome is known. Found set by the
    // next attempt, it means a process died with the server perhaps holding the message already.
    QDateTime inFlightSince;
    // An attempt that ended without the server's acceptance after its "." may have gone
    // out (see inFlightSince): the time that attempt started sending. Kept until delivered,
    // so the user can tell a second copy may arrive.
    QDateTime maybeDeliveredSince;
    // Set at the server's acceptance, before the record is written and the file removed:
    // found set, the message is delivered and only that step is finished, never sent again.
    QDateTime acceptedAt;

    // "<chain>/<part>", unique in one outbox.
    QString id() const;
    QByteArray firstLine() const; // the body up to its first line break
    bool operator==(const Message&) const = default;
};

// Why an entry cannot be read as a message.
enum class Damage {
    None,
    NotOutboxFile, // does not begin as a message file does
    Truncated,     // begins as one but does not end as one (a write cut short)
    Malformed,     // a field that cannot be read
    WrongName,     // a whole message, but of another name (copied or renamed by hand)
    Unreadable,    // could not be opened or read
    TooLarge,      // larger than any message file can be: not read at all
};
// The reason as --list and the outbox window show it.
QString damageText(Damage damage);

// The largest file a message can make: a body at the body limit, every byte percent-encoded,
// plus room for the envelope, header lines and attachments a kept send can carry. A larger
// file is refused by its size alone, never read.
inline constexpr qint64 kMaxMessageFileBytes = 3 * (qint64(128) << 20) + (qint64(16) << 20);

// The file's text and back. parse() refuses a file that is not whole, saying why in `why`.
QByteArray serialize(const Message& message);
std::optional<Message> parse(const QByteArray& bytes, Damage* why = nullptr);

// A message held for sending by this process; the claim ends with the object.
class Claim
{
public:
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    const Message& message() const { return m_message; }
    // Replaces the message's file with this state, atomically; the claim holds on. Throws
    // the platform's "%s に書き込めません", leaving the old state. `durable` false skips the
    // flush to the disk: the new state survives the process, not a power cut.
    void update(const Message& message, bool durable = true);
    // Deletes the message (and its chain's directory when it was the last). The claim ends.
    // `durable` false leaves the directory's flush to the caller: the removal survives the
    // process, not a power cut, until platform::syncDirectory of the directory returned.
    QString remove(bool durable = true);
    // Where the descriptors of files the claim no longer needs go (the old file after an
    // update, the removed one) instead of being closed here. The last close of a replaced or
    // removed file frees its inode, which can wait for the file system's journal; a caller
    // that must not wait (the window's thread) closes them elsewhere. The sink may be called
    // from whichever thread calls update() or remove().
    void retireDescriptorsTo(std::function<void(platform::FileDescriptor)> sink)
    {
        m_retire = std::move(sink);
    }

private:
    friend class Outbox;
    Claim(platform::FileDescriptor fd, QString path, QString chainDir, Message message);
    void retire(platform::FileDescriptor fd);

    platform::FileDescriptor m_fd;
    QString m_path;
    QString m_chainDir;
    Message m_message;
    std::function<void(platform::FileDescriptor)> m_retire;
};

class Outbox
{
public:
    // `directory` is the outbox itself (created on first write).
    explicit Outbox(QString directory);
    // The program home's outbox.
    static QString homeDirectory();

    const QString& directory() const { return m_dir; }

    // Adds one chain, all its messages or none: `messages` in part order, identity filled
    // in here (a new chain id; part and parts as given). Returns the chain id. Throws the
    // platform's "%s に書き込めません" and leaves the outbox as it was.
    QByteArray enqueue(QList<Message> messages, const QDateTime& now);

    struct Entry {
        QString id;
        Message message; // as read; only id fields when damaged
        bool damaged = false;
        Damage damage = Damage::None;
    };
    // Every message, chains oldest first, parts in order. Read from the files now.
    QList<Entry> list() const;
    // The number of message files, from the directories alone (a chain's files are listed
    // again only when its directory changed).
    int count() const;

    // The chains' directory names, oldest first, from the outbox directory alone.
    QStringList chains() const;
    // One chain's messages in part order, read from their files now; only the first `limit`
    // when it is not negative.
    QList<Entry> chainEntries(const QString& chain, int limit = -1) const;

    enum class ClaimResult { Claimed, Busy, Gone, Damaged };
    // Takes the message's claim without waiting: Busy when another holder has it, Gone when
    // the message is no more.
    std::unique_ptr<Claim> claim(const QString& id, ClaimResult* result = nullptr) const;

    // Deletes a message (an unreadable one too) unless another holder has it: Claimed when
    // it was deleted, Busy or Gone otherwise.
    ClaimResult remove(const QString& id) const;

    // Removes staging directories and temporary files left by a process that died while
    // writing (older than `age`).
    void sweep(const QDateTime& now, qint64 ageSeconds = 600) const;

    // Test seam: called before each file is written with the file's path and text;
    // returning false makes that write fail as a full disk would.
    using WriteHook = std::function<bool(const QString& path, const QByteArray& bytes)>;
    static void setWriteHook(WriteHook hook);

private:
    QString chainDirectory(const QByteArray& chain) const;

    QString m_dir; // with trailing '/'
    // count()'s knowledge of each chain: its directory's modification time and inode then,
    // and how many message files it held.
    struct CountedChain {
        qint64 seconds = 0;
        qint64 nanoseconds = 0;
        quint64 inode = 0;
        int files = 0;
    };
    mutable QHash<QString, CountedChain> m_counted;
};

} // namespace delivery
