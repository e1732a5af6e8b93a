// Start-up: the main window, made and painted first, and the other windows, each made on its
// first use (its menu item or button, or an accessor below) and then kept for the whole run.
// The application wires the seams through which one window reaches another (the compose window
// reads the settings in force, the phone book edits an address through the destination
// builder…); windows never look each other up.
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
class SettingsInForce;
class SplitPreviewDialog;
class OutboxWindow;

class Application
{
public:
    // Makes the main window (it runs its creation step), shows it and waits for its first
    // paint; then start-up's part of the settings (its boxes), the log and the outbox's retries.
    // `arguments` are the command-line arguments without the program name. Needs a
    // QApplication. One at a time.
    explicit Application(const QStringList& arguments);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The running application, or nullptr outside one.
    static Application* instance();

    ComposeWindow* compose() const;
    // Each window is made (and wired) on its first call, as its menu item makes it; the same
    // window after. They belong to the main window.
    AboutDialog* about();
    PhoneBookDialog* phoneBook();
    SettingsDialog* settings();
    CompactionDialog* compaction();
    LogViewer* logViewer();
    SplitPreviewDialog* splitPreview();
    DestinationDialog* destination();
    OutboxWindow* outboxWindow();
    // The settings in force, with or without their window.
    SettingsInForce* settingsInForce() const;
    delivery::RetryDriver* retry() const; // the outbox's retries

    // Runs the message loop until the main window closes.
    int run();

private:
    void createOutbox();
    void wire();
    void wireSettings(SettingsDialog& settings);

    struct Windows;
    std::unique_ptr<Windows> m_windows;
    bool m_mainWindowClosed = false;
};

} // namespace gui
