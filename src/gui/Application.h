// Start-up: the application's eight windows, created once in their fixed order and living
// for the whole run. The application wires the seams through which one window reaches
// another (the compose window reads the settings window's fields, the phone book edits an
// address through the destination builder…); windows never look each other up.
#pragma once

#include <QStringList>

#include <memory>

namespace delivery
{
class RetryDriver;
}

namespace gui
{

class AboutDialog;
class CompactionDialog;
class ComposeWindow;
class DestinationDialog;
class LogViewer;
class PhoneBookDialog;
class SettingsDialog;
class SplitPreviewDialog;
class OutboxWindow;

class Application
{
public:
    // Creates the windows in order (each runs its creation step) and wires them;
    // `arguments` are the command-line arguments without the program name. The main window
    // is shown, and painted, as soon as it has been made, before the others. Needs a
    // QApplication. One at a time.
    explicit Application(const QStringList& arguments);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The running application, or nullptr outside one.
    static Application* instance();

    ComposeWindow* compose() const;
    AboutDialog* about() const;
    PhoneBookDialog* phoneBook() const;
    SettingsDialog* settings() const;
    CompactionDialog* compaction() const;
    LogViewer* logViewer() const;
    SplitPreviewDialog* splitPreview() const;
    DestinationDialog* destination() const;
    OutboxWindow* outboxWindow() const;
    delivery::RetryDriver* retry() const; // the outbox's retries

    // Runs the message loop until the main window closes.
    int run();

private:
    void createOutbox();
    void wire();

    struct Windows;
    std::unique_ptr<Windows> m_windows;
    bool m_mainWindowClosed = false;
};

} // namespace gui
