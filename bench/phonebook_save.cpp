// Closing the phone book writes How and every entry into the settings file. A book of
// 2000 entries must close well under 100 ms; one of a million is measured beside, and
// loading (taking the file and reading its entries out, as the first opening does).
#include "address/PhoneBook.h"
#include "gui/PhoneBookDialog.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramHome.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

namespace
{

QByteArray settingsWith(int entries)
{
    QByteArray ini = "[Configuration]\r\nMyAddress=me@example.org\r\nServer=mail.example.org\r\n"
                     "[Application]\r\nVer=1.41\r\n[TEL]\r\n";
    ini += "How=" + QByteArray::number(entries) + "\r\n";
    for (int i = 0; i < entries; ++i)
        ini += QByteArray::number(i) + "=Name" + QByteArray::number(qint64(i) * 7919 % entries) + ",090" +
               QByteArray::number(10000000 + i) + "@jp-t.ne.jp,1234,J-PHONE\r\n";
    return ini;
}

void BM_CoreSave(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    const platform::PrivateProfile file(home.path(platform::kIniName));
    address::PhoneBookList book;
    book.load(file);
    benchmark::DoNotOptimize(book.size()); // the entries read out, as the window's opening does
    for (auto _ : state)
        book.save(file);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CoreSave)->Arg(2000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The whole close of the window: what Cancel, OK or the close box run.
void BM_WindowClose(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    gui::PhoneBookDialog form;
    benchmark::DoNotOptimize(form.book().size()); // a window closes after it was opened
    for (auto _ : state)
        form.done(QDialog::Rejected);
}
BENCHMARK(BM_WindowClose)->Arg(2000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    const platform::PrivateProfile file(home.path(platform::kIniName));
    for (auto _ : state) {
        address::PhoneBookList book;
        book.load(file);
        benchmark::DoNotOptimize(book.size());
    }
}
BENCHMARK(BM_Load)->Arg(200)->Arg(2000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
