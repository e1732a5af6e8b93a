// The phone book at 10,000 entries: made at start-up (the settings file read, the entries
// sorted) and opened (shown and painted, as its buttons and menu item do it), the first
// time and again. Opening must stay within 20 ms; an empty book is measured beside.
#include "gui/PhoneBookDialog.h"
#include "platform/Codec.h"
#include "platform/ProgramHome.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QListView>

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
        const int n = i * 7919 % std::max(entries, 1);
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
        benchmark::DoNotOptimize(book.book().size());
    }
    state.SetLabel(std::to_string(state.range(0)) + " entries");
}
BENCHMARK(BM_PhoneBookMake)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_PhoneBookFirstOpen)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_PhoneBookOpenAgain)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
