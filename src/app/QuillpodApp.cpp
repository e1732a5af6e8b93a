#include "app/QuillpodApp.h"

#include "app/Unit1.h"
#include "app/Unit6.h"
#include "app/Unit7.h"
#include "platform/GuiDialogs.h"
#include "tools/Unit2.h"
#include "tools/Unit3.h"
#include "tools/Unit4.h"
#include "tools/Unit5.h"
#include "tools/Unit8.h"

#include <QApplication>

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;
TForm6* Form6 = nullptr;
TForm7* Form7 = nullptr;
TForm8* Form8 = nullptr;

struct QuillpodApp::Windows {
    // Declared in creation order; destroyed in reverse.
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm3> form3;
    std::unique_ptr<TForm4> form4;
    std::unique_ptr<TForm6> form6;
    std::unique_ptr<TForm7> form7;
    std::unique_ptr<TForm8> form8;
    std::unique_ptr<TForm5> form5;
};

template <class T, class... A> static T* create(std::unique_ptr<T>& slot, T*& global, A&&... args)
{
    slot = std::make_unique<T>(std::forward<A>(args)...);
    global = slot.get();
    return global;
}

QuillpodApp::QuillpodApp(const QStringList& arguments) : m_windows(std::make_unique<Windows>())
{
    QApplication::setApplicationName(dialogs::kAppTitle);
    QApplication::setQuitOnLastWindowClosed(false);
    dialogs::installDefaultErrorBox();

    Windows& w = *m_windows;
    create(w.form1, Form1, arguments);
    // The other windows belong to the main window, so they stay above it and share its
    // task-bar entry.
    create(w.form2, Form2, Form1);
    create(w.form3, Form3, Form1);
    create(w.form4, Form4, Form1);
    create(w.form6, Form6, Form1);
    create(w.form7, Form7, Form1);
    create(w.form8, Form8, Form1);
    create(w.form5, Form5, Form1);
}

QuillpodApp::~QuillpodApp()
{
    // In reverse order of creation; each global goes with its window.
    Windows& w = *m_windows;
    auto destroy = [](auto& slot, auto*& global) {
        slot.reset();
        global = nullptr;
    };
    destroy(w.form5, Form5);
    destroy(w.form8, Form8);
    destroy(w.form7, Form7);
    destroy(w.form6, Form6);
    destroy(w.form4, Form4);
    destroy(w.form3, Form3);
    destroy(w.form2, Form2);
    destroy(w.form1, Form1);
}

int QuillpodApp::run()
{
    Form1->show();
    QObject::connect(Form1, &TForm1::closed, qApp, &QCoreApplication::quit);
    return QApplication::exec();
}
