#include "gui/Application.h"

#include "config/Delivery.h"
#include "config/Keyring.h"
#include "config/Secrets.h"
#include "config/Settings.h"
#include "delivery/Outbox.h"
#include "delivery/Retry.h"
#include "gui/AboutDialog.h"
#include "gui/CompactionDialog.h"
#include "gui/ComposeWindow.h"
#include "gui/DeliveryDialog.h"
#include "gui/DestinationDialog.h"
#include "gui/Dialogs.h"
#include "gui/LogViewer.h"
#include "gui/Manners.h"
#include "gui/OutboxWindow.h"
#include "gui/PhoneBookDialog.h"
#include "gui/SettingsDialog.h"
#include "gui/SplitPreviewDialog.h"
#include "gui/ToolKit.h"
#include "mail/SendMail.h"
#include "platform/Failure.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <utility>

namespace gui
{

namespace
{
Application* s_instance = nullptr;

// How long start-up waits for the main window to be painted before it makes the other
// windows anyway (a window manager that never maps it, a platform without exposures).
constexpr int kFirstPaintWaitMs = 250;
// How often the start-up retry looks again while a modal box is up.
constexpr int kStartUpRetryPollMs = 200;
constexpr int kRecountMs = 500;

qint64 wallClockUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 cpuTimeUs()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return qint64(cpu.tv_sec) * 1000000 + cpu.tv_nsec / 1000;
}

// Calls `painted` once, right after the window's first exposure has been handled (Qt paints
// an exposed window while it handles the exposure); not after the watcher is gone.
class FirstExposure : public QObject
{
public:
    FirstExposure(QWindow* window, std::function<void()> painted, QObject* parent = nullptr)
        : QObject(parent), m_painted(std::move(painted))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && m_painted) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(m_painted, nullptr));
        }
        return false;
    }

private:
    std::function<void()> m_painted;
};

// Start-up measurement for bench/startup_bench.sh, out of the user's way behind an
// environment variable: QUILLPOD_STARTUP_PROBE holds the launcher's clock (microseconds
// since the epoch) taken just before it started the program. One line gives the wall and
// CPU time to the main window painted ("mapped") and to every window made and the message
// loop running ("ready"); then the program ends.
class StartupProbe : public QObject
{
public:
    StartupProbe(QWindow* window, qint64 launchedUs) : QObject(window), m_launchedUs(launchedUs)
    {
        new FirstExposure(
            window,
            [this] {
                m_mappedUs = wallClockUs() - m_launchedUs;
                m_mappedCpuUs = cpuTimeUs();
                reportWhenDone();
            },
            this);
    }

    void loopRunning()
    {
        QTimer::singleShot(0, this, [this] {
            m_readyUs = wallClockUs() - m_launchedUs;
            m_readyCpuUs = cpuTimeUs();
            reportWhenDone();
        });
    }

private:
    // Once mapped and ready, the next time the event loop has nothing left to do and is about
    // to wait ("idle") ends the measurement: what start-up posted, deferred or painted after the
    // window appeared counts too.
    void reportWhenDone()
    {
        if (m_mappedUs < 0 || m_readyUs < 0 || m_waitingForIdle)
            return;
        m_waitingForIdle = true;
        auto* dispatcher = QAbstractEventDispatcher::instance();
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (m_reported)
                return;
            m_reported = true;
            std::printf("mapped_us=%lld cpu_us=%lld ready_us=%lld ready_cpu_us=%lld idle_us=%lld "
                        "idle_cpu_us=%lld\n",
                        static_cast<long long>(m_mappedUs), static_cast<long long>(m_mappedCpuUs),
                        static_cast<long long>(std::max(m_readyUs, m_mappedUs)),
                        static_cast<long long>(std::max(m_readyCpuUs, m_mappedCpuUs)),
                        static_cast<long long>(wallClockUs() - m_launchedUs),
                        static_cast<long long>(cpuTimeUs()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }

    qint64 m_launchedUs;
    qint64 m_mappedUs = -1;
    qint64 m_mappedCpuUs = -1;
    qint64 m_readyUs = -1;
    qint64 m_readyCpuUs = -1;
    bool m_waitingForIdle = false;
    bool m_reported = false;
};

QPointer<StartupProbe> s_probe;

// Gives the program's windows their access keys as they are shown, so that a control added to
// a window after it was built gets one too.
class AccessKeysOnShow : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && qstrncmp(w->metaObject()->className(), "gui::", 5) == 0) {
                gui::giveAccessKeys(w);
                gui::nameComboBoxFields(w);
            }
        }
        return false;
    }
};

// Every widget asks to be polished (the style's look applied to it) as soon as it is made, and
// the request is answered when the event loop next runs: for a window that stays hidden until
// asked for, every one of its widgets before the program's first idle. A window polishes itself
// and everything it holds when it is first shown, so the requests of `window` are dropped.
void leavePolishToFirstShowing(QWidget* window)
{
    QCoreApplication::removePostedEvents(window, QEvent::PolishRequest);
    for (QWidget* child : window->findChildren<QWidget*>())
        QCoreApplication::removePostedEvents(child, QEvent::PolishRequest);
}

// Shows the window and runs the event loop, user input held back, until it has been
// painted or kFirstPaintWaitMs have passed.
void showAndWaitForPaint(QWidget* window)
{
    window->show();
    QWindow* handle = window->windowHandle();
    if (!handle)
        return;
    if (const QByteArray launched = qgetenv("QUILLPOD_STARTUP_PROBE"); !launched.isEmpty() && !s_probe)
        s_probe = new StartupProbe(handle, launched.toLongLong());
    QEventLoop wait;
    const FirstExposure painted(handle, [&wait] { wait.quit(); });
    QTimer::singleShot(kFirstPaintWaitMs, &wait, &QEventLoop::quit);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
}
} // namespace

struct Application::Windows {
    // Declared in creation order; destroyed in reverse.
    std::unique_ptr<ComposeWindow> compose;
    std::unique_ptr<AboutDialog> about;
    std::unique_ptr<PhoneBookDialog> phoneBook;
    std::unique_ptr<SettingsDialog> settings;
    std::unique_ptr<LogViewer> logViewer;
    std::unique_ptr<SplitPreviewDialog> splitPreview;
    std::unique_ptr<DestinationDialog> destination;
    std::unique_ptr<CompactionDialog> compaction;
    // The outbox, its retries and its window, after the eight; they go first at the end.
    std::unique_ptr<delivery::Outbox> box;
    std::unique_ptr<delivery::RetryDriver> retry;
    std::unique_ptr<OutboxWindow> outboxWindow;
};

Application::Application(const QStringList& arguments) : m_windows(std::make_unique<Windows>())
{
    Q_ASSERT(!s_instance);
    s_instance = this;
    QApplication::setApplicationName(gui::kAppTitle);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(gui::japaneseUiFont(QApplication::font()));
    gui::installDefaultErrorBox();
    static const bool manners = [] {
        gui::installComboAccessible();
        qApp->installEventFilter(new AccessKeysOnShow(qApp));
        return true;
    }();
    Q_UNUSED(manners);

    Windows& w = *m_windows;
    w.compose = std::make_unique<ComposeWindow>(arguments);
    ComposeWindow* owner = w.compose.get();
    QObject::connect(owner, &ComposeWindow::closed, owner, [this] { m_mainWindowClosed = true; });
    // The main window goes on screen first: the seven others stay hidden until asked for, and
    // making them (their fonts and pictures, the phone book, the settings) before it would hold
    // the program's first sight back by half again. They follow at once, in their order,
    // before any user input is taken.
    showAndWaitForPaint(owner);
    // The other windows belong to the main window, so they stay above it and share its
    // task-bar entry.
    w.about = std::make_unique<AboutDialog>(owner);
    w.phoneBook = std::make_unique<PhoneBookDialog>(owner);
    w.settings = std::make_unique<SettingsDialog>(owner);
    w.logViewer = std::make_unique<LogViewer>(owner);
    w.splitPreview = std::make_unique<SplitPreviewDialog>(owner);
    w.destination = std::make_unique<DestinationDialog>(owner);
    w.compaction = std::make_unique<CompactionDialog>(owner);
    createOutbox();
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             w.about.get(), w.phoneBook.get(), w.settings.get(), w.logViewer.get(), w.splitPreview.get(),
             w.destination.get(), w.compaction.get(), w.outboxWindow.get()})
        leavePolishToFirstShowing(hidden);
    wire();
}

void Application::createOutbox()
{
    Windows& w = *m_windows;
    SettingsDialog* settings = w.settings.get();
    ComposeWindow* compose = w.compose.get();
    LogViewer* log = w.logViewer.get();
    delivery::RetryOptions options;
    // The server in force when each retry goes out: the settings window's field, and the
    // port the compose window's component uses (that of 詳細設定 once it has any setting); the
    // security and the login of 詳細設定 as the compose window's sends take them.
    options.server = [settings, compose] {
        return delivery::ServerInForce{settings->server(),
                                       compose->SendMail1 ? compose->SendMail1->SMTP_Port : quint16(25)};
    };
    options.prepare = [settings](mail::SendMail& mail) {
        // Fetched on the event loop like the compose window's: the window never waits for a
        // token command or the keyring.
        config::applyDelivery(mail, settings->delivery(),
                              config::unattendedSecret(settings->delivery(), settings->server()));
    };
    options.writeLog = [log](const delivery::LogRecord& record) { log->AppendLogRecord(record); };
    options.reportError = [](const QString& text) { platform::reportError(text); };
    options.maxAgeSeconds = [] { return qint64(config::readQueueHours()) * 3600; };
    w.box = std::make_unique<delivery::Outbox>(delivery::Outbox::homeDirectory());
    w.retry = std::make_unique<delivery::RetryDriver>(*w.box, options);
    w.outboxWindow = std::make_unique<OutboxWindow>(*w.box, *w.retry, compose);
}

Application::~Application()
{
    // In reverse order of creation.
    Windows& w = *m_windows;
    w.retry.reset();
    w.outboxWindow.reset();
    w.box.reset();
    w.compaction.reset();
    w.destination.reset();
    w.splitPreview.reset();
    w.logViewer.reset();
    w.settings.reset();
    w.phoneBook.reset();
    w.about.reset();
    w.compose.reset();
    s_instance = nullptr;
}

void Application::wire()
{
    Windows& w = *m_windows;
    ComposeWindow* compose = w.compose.get();
    compose->setPeers({w.about.get(), w.phoneBook.get(), w.settings.get(), w.compaction.get(),
                       w.logViewer.get(), w.splitPreview.get(), w.destination.get(), w.outboxWindow.get(),
                       w.box.get()});
    w.phoneBook->setDestinationBuilder(w.destination.get());
    SettingsDialog* settings = w.settings.get();
    w.about->setVersionSource([settings] { return settings->AppVersion; });
    LogViewer* log = w.logViewer.get();
    w.settings->setLogClearer([log] { log->ClearLog(); });
    w.destination->setRegionLookup(
        [compose](const QByteArray& number) { return compose->LookupRegion(number); });
    w.compaction->setBodyAccess([compose] { return compose->body(); },
                                [compose](const QByteArray& body) { compose->setBody(body); });
    w.compaction->setUnmappableCheck([compose] { return compose->bodyUnmappable(); });
    w.splitPreview->setSource([compose] { return gui::withWidgetLineBreaks(compose->bodyText()); },
                              [compose](int k) { return compose->partText(k); });

    // The outbox: the count follows every change; a message kept by the window is planned
    // for at once; retries run on the back-off and once the loop starts.
    delivery::RetryDriver* retry = w.retry.get();
    // Counting a large outbox costs a look into every chain: after a change, at most twice a
    // second, and always once a run ends.
    auto* recount = new QTimer(compose);
    recount->setSingleShot(true);
    recount->setInterval(kRecountMs);
    QObject::connect(recount, &QTimer::timeout, compose, &ComposeWindow::refreshOutboxCount);
    QObject::connect(retry, &delivery::RetryDriver::changed, recount, [recount] {
        if (!recount->isActive())
            recount->start();
    });
    QObject::connect(retry, &delivery::RetryDriver::runFinished, compose, [compose, recount] {
        recount->stop();
        compose->refreshOutboxCount();
    });
    QObject::connect(compose, &ComposeWindow::outboxChanged, retry, [retry] { retry->setAutomatic(true); });
    QObject::connect(compose, &ComposeWindow::outboxChanged, w.outboxWindow.get(), &OutboxWindow::refresh);
    compose->refreshOutboxCount();
    // SendMail1 takes 詳細設定 at once and whenever its OK changes it (and before each send).
    compose->applyDelivery();
    QObject::connect(w.settings->Delivery1, &QDialog::accepted, compose,
                     [compose] { compose->applyDelivery(); });
    retry->setAutomatic(true);
    // The start-up retry: once the main loop runs (the start-up boxes, shown while the windows
    // are made, are answered by then) and while no modal box is up, so that no send begins
    // under a box the user has not answered.
    auto* startUp = new QTimer(retry);
    startUp->setInterval(kStartUpRetryPollMs);
    auto tryStart = [retry, startUp] {
        if (QApplication::activeModalWidget()) {
            startUp->start();
            return;
        }
        startUp->stop();
        startUp->deleteLater();
        retry->run(delivery::RetryDriver::Mode::Waiting);
    };
    QObject::connect(startUp, &QTimer::timeout, retry, tryStart);
    QTimer::singleShot(0, startUp, tryStart);
}

Application* Application::instance()
{
    return s_instance;
}
ComposeWindow* Application::compose() const
{
    return m_windows->compose.get();
}
AboutDialog* Application::about() const
{
    return m_windows->about.get();
}
PhoneBookDialog* Application::phoneBook() const
{
    return m_windows->phoneBook.get();
}
SettingsDialog* Application::settings() const
{
    return m_windows->settings.get();
}
CompactionDialog* Application::compaction() const
{
    return m_windows->compaction.get();
}
LogViewer* Application::logViewer() const
{
    return m_windows->logViewer.get();
}
SplitPreviewDialog* Application::splitPreview() const
{
    return m_windows->splitPreview.get();
}
DestinationDialog* Application::destination() const
{
    return m_windows->destination.get();
}
OutboxWindow* Application::outboxWindow() const
{
    return m_windows->outboxWindow.get();
}
delivery::RetryDriver* Application::retry() const
{
    return m_windows->retry.get();
}

int Application::run()
{
    if (m_mainWindowClosed) // closed while the other windows were being made
        return 0;
    ComposeWindow* compose = m_windows->compose.get();
    compose->show();
    QObject::connect(compose, &ComposeWindow::closed, qApp, &QCoreApplication::quit);
    if (s_probe)
        s_probe->loopRunning();
    return QApplication::exec();
}

} // namespace gui
