// The running application's windows, for tests that drive the whole program.
#pragma once

#include "gui/Application.h"

inline gui::Application* runningApp()
{
    return gui::Application::instance();
}
inline gui::ComposeWindow* composeWindow()
{
    return runningApp() ? runningApp()->compose() : nullptr;
}
inline gui::AboutDialog* aboutDialog()
{
    return runningApp() ? runningApp()->about() : nullptr;
}
inline gui::PhoneBookDialog* phoneBookDialog()
{
    return runningApp() ? runningApp()->phoneBook() : nullptr;
}
inline gui::SettingsDialog* settingsDialog()
{
    return runningApp() ? runningApp()->settings() : nullptr;
}
inline gui::CompactionDialog* compactionDialog()
{
    return runningApp() ? runningApp()->compaction() : nullptr;
}
inline gui::LogViewer* logViewer()
{
    return runningApp() ? runningApp()->logViewer() : nullptr;
}
inline gui::SplitPreviewDialog* splitPreviewDialog()
{
    return runningApp() ? runningApp()->splitPreview() : nullptr;
}
inline gui::DestinationDialog* destinationDialog()
{
    return runningApp() ? runningApp()->destination() : nullptr;
}
