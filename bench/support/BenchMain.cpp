// The main of every benchmark program: an event loop (a QApplication under the offscreen
// platform for the benchmarks that drive windows, a QCoreApplication otherwise, so the
// memory figures of the others carry no GUI libraries), then Google Benchmark.
#if QP_BENCH_WINDOWS
#include <QApplication>
using BenchApplication = QApplication;
#else
#include <QCoreApplication>
using BenchApplication = QCoreApplication;
#endif

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    if (QP_BENCH_WINDOWS && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
