// Platform errors: a file that cannot be opened or written, a number that does not read.
// They are raised where they happen and caught in exactly one place per event handler
// (guarded/guard below), which shows them in the application's default error box and
// skips the rest of that handler. Exceptions never cross the Qt event loop.
#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace platform
{

class PlatformError : public std::exception
{
public:
    explicit PlatformError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}
    const QString& text() const noexcept { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// The texts the platform uses for file errors; %1 is the file's full path.
QString cannotOpenText(const QString& path);   // "ファイル %s は開けません"
QString cannotWriteText(const QString& path);  // "%s に書き込めません"
QString notAnIntegerText(const QString& text); // "'%s' は整数ではありません"

[[noreturn]] void throwCannotOpen(const QString& path);
[[noreturn]] void throwCannotWrite(const QString& path);

// Who shows an uncaught platform error: the GUI installs its default error box,
// the command-line sender prints to standard error (the default).
using ErrorReporter = std::function<void(const QString&)>;
void setErrorReporter(ErrorReporter reporter);
void reportError(const QString& text);

// Runs one event handler; a platform error ends it and is reported. Returns false then.
template <class F> bool guarded(F&& handler)
{
    try {
        handler();
        return true;
    } catch (const PlatformError& e) {
        reportError(e.text());
        return false;
    }
}

// Wraps a member handler for QObject::connect: connect(b, &QAbstractButton::clicked, this,
// platform::guard(this, &ComposeWindow::BitBtn2Click));
template <class Obj, class... Args> auto guard(Obj* object, void (Obj::*method)(Args...))
{
    return [object, method](Args... args) { guarded([&] { (object->*method)(args...); }); };
}

} // namespace platform
