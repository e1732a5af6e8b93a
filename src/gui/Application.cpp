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
#include "platform/ProgramHome.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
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
// CPU time to the main window painted ("mapped") and to start-up's work done and the message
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
    std::unique_ptr<ComposeWindow> compose;
    std::unique_ptr<SettingsInForce> settings; // the settings window inside, once made
    // Made on first use, in whatever order they are asked for; destroyed in this one's reverse.
    std::unique_ptr<AboutDialog> about;
    std::unique_ptr<PhoneBookDialog> phoneBook;
    std::unique_ptr<LogViewer> logViewer;
    std::unique_ptr<SplitPreviewDialog> splitPreview;
    std::unique_ptr<DestinationDialog> destination;
    std::unique_ptr<CompactionDialog> compaction;
    // The outbox, its retries and its window; they go first at the end.
    std::unique_ptr<delivery::Outbox> box;
    std::unique_ptr<delivery::RetryDriver> retry;
    std::unique_ptr<OutboxWindow> outboxWindow;
};

namespace
{
// The window in `slot`, made by `make` on the first call.
template <class Window, class Make> Window* madeOnFirstUse(std::unique_ptr<Window>& slot, Make make)
{
    if (!slot)
        slot = make();
    return slot.get();
}
} // namespace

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
    // The main window goes on screen first. The other windows stay hidden until asked for and
    // are made then: their fonts, pictures and the phone book's entries are nothing the first
    // sight or the first keystroke needs. What start-up itself must do (its boxes, the log's
    // file, the outbox's retries) follows at once, before any user input is taken.
    showAndWaitForPaint(owner);
    w.settings =
        std::make_unique<SettingsInForce>(readSettingsAtStart(), [this, owner](const SettingsAtStart& start) {
            auto settings = std::make_unique<SettingsDialog>(start, owner);
            wireSettings(*settings);
            return settings;
        });
    LogViewer::makeSureTheLogExists();
    createOutbox();
    wire();
}

void Application::createOutbox()
{
    Windows& w = *m_windows;
    SettingsInForce* settings = w.settings.get();
    ComposeWindow* compose = w.compose.get();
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
    options.writeLog = [this, compose,
                        path = platform::filePath(platform::kLogName)](const delivery::LogRecord& record) {
        if (QThread::currentThread() == compose->thread()) {
            appendToLog(m_windows->logViewer.get(), record);
            return;
        }
        // From the retry's file thread: the file is written here, the viewer (made lazily on
        // the window's thread) is told there.
        delivery::appendLogRecord(path, record);
        QMetaObject::invokeMethod(
            compose,
            [this] {
                if (LogViewer* viewer = m_windows->logViewer.get())
                    viewer->RichEdit1->showEnd();
            },
            Qt::QueuedConnection);
    };
    options.reportError = [](const QString& text) { platform::reportError(text); };
    options.maxAgeSeconds = [] { return qint64(config::readQueueHours()) * 3600; };
    w.box = std::make_unique<delivery::Outbox>(delivery::Outbox::homeDirectory());
    w.retry = std::make_unique<delivery::RetryDriver>(*w.box, options);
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
    w.phoneBook.reset();
    w.about.reset();
    w.settings.reset();
    w.compose.reset();
    s_instance = nullptr;
}

void Application::wireSettings(SettingsDialog& settings)
{
    // Clear empties the log, through the viewer when it has been made.
    settings.setLogClearer([this] { clearLog(m_windows->logViewer.get()); });
    // SendMail1 takes 詳細設定 whenever its OK changes it.
    ComposeWindow* compose = m_windows->compose.get();
    QObject::connect(settings.Delivery1, &QDialog::accepted, compose,
                     [compose] { compose->applyDelivery(); });
}

void Application::wire()
{
    Windows& w = *m_windows;
    ComposeWindow* compose = w.compose.get();
    compose->setPeers(
        {[this] { return about(); }, [this] { return phoneBook(); }, w.settings.get(),
         [this] { return compaction(); }, [this] { return logViewer(); },
         [this](const delivery::LogRecord& record) { appendToLog(m_windows->logViewer.get(), record); },
         [this] { return splitPreview(); }, [this] { return destination(); },
         [this] { return outboxWindow(); }, w.box.get()});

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
    compose->refreshOutboxCount();
    // SendMail1 takes 詳細設定 at once (and before each send, and whenever its OK changes it).
    compose->applyDelivery();
    retry->setAutomatic(true);
    // The start-up retry: once the main loop runs (the start-up boxes are answered by then) and while no
    // modal box is up, so that no send begins under a box the user has not answered.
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
// The other windows belong to the main window, so they stay above it and share its task-bar
// entry.
AboutDialog* Application::about()
{
    return madeOnFirstUse(m_windows->about, [this] {
        auto about = std::make_unique<AboutDialog>(compose());
        SettingsInForce* settings = m_windows->settings.get();
        about->setVersionSource([settings] { return settings->appVersion(); });
        return about;
    });
}
PhoneBookDialog* Application::phoneBook()
{
    return madeOnFirstUse(m_windows->phoneBook, [this] {
        auto book = std::make_unique<PhoneBookDialog>(compose());
        book->setDestinationBuilder([this] { return destination(); });
        return book;
    });
}
SettingsDialog* Application::settings()
{
    return m_windows->settings->window();
}
SettingsInForce* Application::settingsInForce() const
{
    return m_windows->settings.get();
}
CompactionDialog* Application::compaction()
{
    return madeOnFirstUse(m_windows->compaction, [this] {
        auto compaction = std::make_unique<CompactionDialog>(compose());
        ComposeWindow* body = compose();
        compaction->setBodyAccess([body] { return body->bodyText(); },
                                  [body](const QString& text) { body->setBodyText(text); });
        return compaction;
    });
}
LogViewer* Application::logViewer()
{
    return madeOnFirstUse(m_windows->logViewer, [this] { return std::make_unique<LogViewer>(compose()); });
}
SplitPreviewDialog* Application::splitPreview()
{
    return madeOnFirstUse(m_windows->splitPreview, [this] {
        auto preview = std::make_unique<SplitPreviewDialog>(compose());
        ComposeWindow* owner = compose();
        preview->setSource([owner] { return gui::withWidgetLineBreaks(owner->bodyText()); },
                           [owner](int k) { return owner->partText(k); });
        return preview;
    });
}
DestinationDialog* Application::destination()
{
    return madeOnFirstUse(m_windows->destination, [this] {
        auto builder = std::make_unique<DestinationDialog>(compose());
        ComposeWindow* owner = compose();
        builder->setRegionLookup([owner](const QByteArray& number) { return owner->LookupRegion(number); });
        return builder;
    });
}
OutboxWindow* Application::outboxWindow()
{
    return madeOnFirstUse(m_windows->outboxWindow, [this] {
        ComposeWindow* owner = compose();
        auto window = std::make_unique<OutboxWindow>(*m_windows->box, *m_windows->retry, owner);
        QObject::connect(owner, &ComposeWindow::outboxChanged, window.get(), &OutboxWindow::refresh);
        return window;
    });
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
