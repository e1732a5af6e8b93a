// Start-up: the application's eight windows, created once in their fixed order and
// living for the whole run. The pointers below are how one window reaches another
// (the compose window reads the settings window's fields, for instance).
#pragma once

#include <QStringList>

#include <memory>

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TForm7;
class TForm8;

extern TForm1* Form1; // compose window, the main window
extern TForm2* Form2; // about
extern TForm3* Form3; // phone book
extern TForm4* Form4; // settings
extern TForm5* Form5; // text compaction
extern TForm6* Form6; // log viewer
extern TForm7* Form7; // split preview
extern TForm8* Form8; // destination builder

class QuillpodApp {
public:
    // Creates the windows in order (each runs its creation step); `arguments` are the
    // command-line arguments without the program name. Needs a QApplication.
    explicit QuillpodApp(const QStringList& arguments);
    ~QuillpodApp();
    QuillpodApp(const QuillpodApp&) = delete;
    QuillpodApp& operator=(const QuillpodApp&) = delete;

    // Shows the main window and runs the message loop until it closes.
    int run();

private:
    struct Windows;
    std::unique_ptr<Windows> m_windows;
};
