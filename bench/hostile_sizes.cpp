// Hostile sizes at start-up: a phone book of 10^6 entries (about 50 MB of settings file), and
// the settings reads of the program (MyAddress, Server, Ver) in that same file with the
// [TEL] section before them, so that every key read has the whole file in front of it.
//   BM_PhoneBookLoad    what the phone book's creation runs: the [TEL] section, then the sort
//   BM_PhoneBookSort    the list's comparison alone, as a sort of the lines in file order
//   BM_PhoneBookSortLines  the phone book's own sort of them
//   BM_ReadSection      reading the [TEL] section alone
//   BM_SettingsReads    the three key reads of the settings window's creation, the file just written
//   BM_SettingsReadsSettled  the same, the file last changed seconds before
#include "address/PhoneBook.h"
#include "config/Settings.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramHome.h"
#include "support/TempHome.h"

#include <QByteArrayList>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <thread>

namespace
{

// Names in no particular order (a multiplicative permutation of the indices), mixed case,
// some double-byte: the sort has real work to do.
QByteArray entryLine(int i, int entries)
{
    const int n = int((qint64(i) * 7919) % entries);
    QByteArray name = (n % 3 == 0   ? "Name"
                       : n % 3 == 1 ? "name"
                                    : "\x93\x63\x92\x86") +
                      QByteArray::number(n);
    return name + ",090" + QByteArray::number(10000000 + i) + "@jp-t.ne.jp,1234,J-PHONE";
}

QByteArray settingsWith(int entries)
{
    QByteArray ini;
    ini.reserve(qsizetype(entries) * 56 + 256);
    ini += "[TEL]\r\nHow=" + QByteArray::number(entries) + "\r\n";
    for (int i = 0; i < entries; ++i)
        ini += QByteArray::number(i) + '=' + entryLine(i, entries) + "\r\n";
    ini += "[Configuration]\r\nMyAddress=me@example.org\r\nServer=mail.example.org\r\n"
           "[Application]\r\nVer=1.41\r\n";
    return ini;
}

void BM_PhoneBookLoad(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    const platform::PrivateProfile file(home.path(platform::kIniName));
    for (auto _ : state) {
        address::PhoneBookList book;
        book.load(file);
        benchmark::DoNotOptimize(book.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PhoneBookLoad)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PhoneBookSort(benchmark::State& state)
{
    const int entries = int(state.range(0));
    QByteArrayList lines;
    lines.reserve(entries);
    for (int i = 0; i < entries; ++i)
        lines.append(entryLine(i, entries));
    for (auto _ : state) {
        QByteArrayList copy = lines;
        std::stable_sort(copy.begin(), copy.end(), address::lineLess);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_PhoneBookSort)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PhoneBookSortLines(benchmark::State& state)
{
    const int entries = int(state.range(0));
    QByteArrayList lines;
    lines.reserve(entries);
    for (int i = 0; i < entries; ++i)
        lines.append(entryLine(i, entries));
    for (auto _ : state) {
        QByteArrayList copy = lines;
        address::sortLines(copy);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_PhoneBookSortLines)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadSection(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    const platform::PrivateProfile file(home.path(platform::kIniName));
    for (auto _ : state)
        benchmark::DoNotOptimize(file.readSection("TEL").size());
}
BENCHMARK(BM_ReadSection)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SettingsReads(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    for (auto _ : state) {
        const config::Configuration c = config::read();
        const QByteArray version = config::storedVersion();
        if (c.myAddress != "me@example.org" || version != "1.41")
            state.SkipWithError("wrong values read");
        benchmark::DoNotOptimize(version.data());
    }
    state.SetLabel(std::to_string(home.read(platform::kIniName).size() >> 20) + " MB file");
}
BENCHMARK(BM_SettingsReads)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same reads of a file last changed seconds before, as at a usual start: the reads after the
// first find the file unchanged by its identity, size and times and neither read nor parse it.
void BM_SettingsReadsSettled(benchmark::State& state)
{
    TempHome home;
    home.write(platform::kIniName, settingsWith(int(state.range(0))));
    // Older than the few seconds in which a change could hide from the file's times.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    for (auto _ : state) {
        const config::Configuration c = config::read();
        const QByteArray version = config::storedVersion();
        if (c.myAddress != "me@example.org" || version != "1.41")
            state.SkipWithError("wrong values read");
        benchmark::DoNotOptimize(version.data());
    }
}
BENCHMARK(BM_SettingsReadsSettled)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
