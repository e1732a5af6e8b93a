// The phone book at 10,000 and 1,000,000 entries: made at start-up (the settings file taken)
// and opened (shown and painted, as its buttons and menu item do it: the first opening reads
// and sorts the entries), the first time and again; then, opened, scrolled to its end and
// searched by typing a name's first letters. At 10,000 entries opening must stay within
// 20 ms; an empty book is measured beside.
#include "gui/PhoneBookDialog.h"
#include "platform/Codec.h"
#include "platform/ProgramHome.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

QByteArray settingsWith(int entries)
{
    QByteArray ini = "[Configuration]\r\nMyAddress=me@example.org\r\nServer=mail.example.org\r\n"
                     "[Application]\r\nVer=1.41\r\n[TEL]\r\n";
    ini += "How=" + QByteArray::number(entries) + "\r\n";
    for (int i = 0; i < entries; ++i) {
        const qint64 n = qint64(i) * 7919 % std::max(entries, 1);
        const QByteArray name =
            i % 2 ? platform::toSjis(QStringLiteral("名前%1").arg(n)) : "Name" + QByteArray::number(n);
        ini += QByteArray::number(i) + "=" + name + ",090" + QByteArray::number(10000000 + i) +
               "@jp-t.ne.jp,1234,J-PHONE\r\n";
    }
    return ini;
}

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Shows the window until its list has been painted.
bool open(gui::PhoneBookDialog& book)
{
    PaintCounter counter(book.ListBox1->viewport());
    book.show();
    QApplication::processEvents();
    return counter.paints > 0;
}

// What start-up does for the phone book: make the window, which reads the book.
void BM_PhoneBookMake(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    for (auto _ : state) {
        gui::PhoneBookDialog book;
        benchmark::DoNotOptimize(&book); // its size would read the entries, which opening does
    }
    state.SetLabel(std::to_string(state.range(0)) + " entries");
}
BENCHMARK(BM_PhoneBookMake)->Arg(0)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_PhoneBookFirstOpen(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        auto book = std::make_unique<gui::PhoneBookDialog>();
        state.ResumeTiming();
        if (!open(*book))
            state.SkipWithError("the list was not painted");
        state.PauseTiming();
        book.reset();
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(state.range(0)) + " entries");
}
BENCHMARK(BM_PhoneBookFirstOpen)->Arg(0)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_PhoneBookOpenAgain(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    gui::PhoneBookDialog book;
    open(book);
    book.hide();
    for (auto _ : state) {
        if (!open(book))
            state.SkipWithError("the list was not painted");
        book.hide();
    }
    state.SetLabel(std::to_string(state.range(0)) + " entries");
}
BENCHMARK(BM_PhoneBookOpenAgain)->Arg(0)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// From the top to the end of the list and back, each move painted.
void BM_PhoneBookScroll(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    gui::PhoneBookDialog book;
    open(book);
    QScrollBar* bar = book.ListBox1->verticalScrollBar();
    for (auto _ : state) {
        PaintCounter counter(book.ListBox1->viewport());
        bar->setValue(bar->maximum());
        QApplication::processEvents();
        bar->setValue(0);
        QApplication::processEvents();
        if (counter.paints == 0)
            state.SkipWithError("the list was not painted");
    }
    state.SetLabel(std::to_string(state.range(0)) + " entries");
}
BENCHMARK(BM_PhoneBookScroll)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Adding an entry through the window's fields and deleting it again, the list shown.
void BM_PhoneBookAddAndDelete(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    gui::PhoneBookDialog book;
    open(book);
    book.ListBox1->setCurrentIndex(book.ListBox1->model()->index(int(state.range(0) / 2), 0));
    book.ListBox1Click(); // the fields hold an entry from the middle of the book
    for (auto _ : state) {
        const qsizetype before = book.book().size();
        book.SpeedButton1Click();
        QApplication::processEvents();
        book.ListBox1->setCurrentIndex(book.ListBox1->model()->index(int(state.range(0) / 2), 0));
        book.Delete1Click();
        QApplication::processEvents();
        if (book.book().size() != before)
            state.SkipWithError("the entry was not added and deleted");
    }
    state.SetLabel(std::to_string(state.range(0)) + " entries");
}
BENCHMARK(BM_PhoneBookAddAndDelete)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Typing a name's first letters into the list selects the first entry that begins with them.
void BM_PhoneBookTypeToFind(benchmark::State& state)
{
    const int entries = int(state.range(0));
    TempHome home;
    home.write(platform::kIniName, settingsWith(entries));
    gui::PhoneBookDialog book;
    open(book);
    book.ListBox1->setFocus();
    // An entry made with a single-byte name (settingsWith gives them to even positions), in
    // lower case where the book has "Name".
    const QString wanted = QStringLiteral("name%1").arg(qint64(entries - 2) * 7919 % entries);
    for (auto _ : state) {
        book.ListBox1->setCurrentIndex(book.ListBox1->model()->index(0, 0));
        book.ListBox1->keyboardSearch(QString()); // a fresh search, not one continued
        QTest::keyClicks(book.ListBox1, wanted);
        if (!book.ListBox1->currentIndex().data().toString().startsWith(wanted, Qt::CaseInsensitive))
            state.SkipWithError(("the typed name was not found: " +
                                 book.ListBox1->currentIndex().data().toString().toStdString())
                                    .c_str());
    }
    state.SetLabel(std::to_string(entries) + " entries");
}
BENCHMARK(BM_PhoneBookTypeToFind)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
