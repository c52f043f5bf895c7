// How long the window's thread goes without turning its event loop while a
// big show opens: the real program started in a child process (headless,
// null audio output) with the show as its argument, and kept open until its
// sounds' headers are read and its sounds decoded. Beside it, as the
// reference of the same run, the same start with no show (a new session).
// The program's start-up report holds the heartbeat: a timer on the
// window's thread ticking every 5 ms, whose longest gap is the figure.
//
//   bench_showopen [--files 2100,5000] [--busy N] [--last] [--runs R]
//                  [--seconds S] [--wait-ms MS] [--make DIR]
//
// --last makes the show the most recent session as well (the window then
// loads it while it is built, and again from the argument); --busy starts N
// busy loops for the whole run. --make writes the sounds and the shows
// (show2100.vx, ...) into DIR and ends, for a run of the program by hand.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <vector>

#include "StallProbe.h"
#include "StartupFixture.h"
#include "TestSupport.h"
#include "Types.h"

using namespace StartupFixture;

namespace {

constexpr int kPadsPerTab = 72;
constexpr double kLimitMs = 250.0;

struct Args
{
    QList<int> files{2100, 5000};
    int busy = 0;
    bool last = false;
    int runs = 1;
    double seconds = 0.2;
    int waitMs = 0;   // 0: by the show's size
    QString make;
};

Args parse(const QStringList& a)
{
    Args r;
    for (int i = 1; i < a.size(); ++i) {
        const QString v = i + 1 < a.size() ? a[i + 1] : QString();
        if (a[i] == QLatin1String("--files")) {
            r.files.clear();
            for (const QString& n : v.split(QLatin1Char(','), Qt::SkipEmptyParts))
                r.files << std::max(1, n.toInt());
            ++i;
        } else if (a[i] == QLatin1String("--busy")) {
            r.busy = v.toInt();
            ++i;
        } else if (a[i] == QLatin1String("--runs")) {
            r.runs = std::max(1, v.toInt());
            ++i;
        } else if (a[i] == QLatin1String("--seconds")) {
            r.seconds = std::max(0.05, v.toDouble());
            ++i;
        } else if (a[i] == QLatin1String("--wait-ms")) {
            r.waitMs = v.toInt();
            ++i;
        } else if (a[i] == QLatin1String("--make")) {
            r.make = v;
            ++i;
        } else if (a[i] == QLatin1String("--last")) {
            r.last = true;
        }
    }
    return r;
}

// A show of `files` sounds in tabs of 72 pads, 70 of them with a file
// (2,100 files: 30 tabs), the first tab shown.
void writeShow(const QString& path, const QStringList& wavs, int files)
{
    constexpr int kFilled = 70;
    Session s;
    s.buttonsPerTab = kPadsPerTab;
    s.layoutMode = 1;
    int k = 0;
    for (int t = 0; k < files; ++t) {
        TabData tab;
        tab.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        tab.name = QStringLiteral("Set %1").arg(t + 1);
        for (int b = 0; b < kPadsPerTab; ++b) {
            ButtonData btn;
            btn.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            if (b < kFilled && k < files) {
                btn.audioPath = wavs[k++];
                btn.name = QStringLiteral("%1 %2").arg(tab.name).arg(b + 1);
            }
            tab.buttons << btn;
        }
        s.tabs << tab;
    }
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(QJsonDocument(s.toJson()).toJson());
}

struct Pauses
{
    double longest = 0;           // launch to report
    double longestAfterShown = 0;
    std::vector<double> over;     // pauses over the limit, launch to report
    int ready = -1;               // sounds decoded when the report was written
    bool headsDone = false;
    bool ok = false;
};

Pauses runOnce(const QString& show, bool last, int waitMs)
{
    Pauses p;
    const Home home = makeHome();
    if (last)
        writeSettings(home, {{QStringLiteral("recentFiles"), QStringList{show}}});
    const Run r = runProgram(home, show.isEmpty() ? QStringList{} : QStringList{show}, {}, waitMs);
    if (!r.finished || r.exitCode != 0 || r.report.isEmpty()) {
        std::fprintf(stderr, "run failed (exit %d): %s\n", r.exitCode, r.errors.right(2000).constData());
        return p;
    }
    const QJsonObject hb = r.report[QStringLiteral("heartbeat")].toObject();
    p.longest = hb[QStringLiteral("longestMs")].toDouble();
    p.longestAfterShown = hb[QStringLiteral("longestAfterShownMs")].toDouble();
    for (const QJsonValue& v : hb[QStringLiteral("pauses")].toArray()) {
        const double ms = v.toObject()[QStringLiteral("ms")].toDouble();
        if (ms > kLimitMs)
            p.over.push_back(ms);
    }
    p.ready = r.report[QStringLiteral("soundsReady")].toInt(-1);
    p.headsDone = !r.report[QStringLiteral("headsBusy")].toBool(true);
    p.ok = true;
    return p;
}

void print(const char* what, const std::vector<Pauses>& runs, double reference)
{
    for (const Pauses& p : runs) {
        if (!p.ok) {
            std::printf("  %-26s failed\n", what);
            continue;
        }
        QString over;
        for (double ms : p.over)
            over += QStringLiteral(" %1").arg(ms, 0, 'f', 0);
        std::printf("  %-26s longest %7.1f ms (ratio %5.2f), after shown %7.1f ms; over %.0f ms: %zu%s;"
                    " decoded %d, headers %s\n",
                    what, p.longest, reference > 0 ? p.longest / reference : 0.0, p.longestAfterShown, kLimitMs,
                    p.over.size(), qPrintable(over), p.ready, p.headsDone ? "read" : "NOT all read");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const Args args = parse(raw);
    TestSupport::isolateSettings();

    const int most = *std::max_element(args.files.cbegin(), args.files.cend());
    const QString dir = args.make.isEmpty() ? TestSupport::tempDir() : QDir(args.make).absolutePath();
    std::printf("generating %d WAV files of %.2f s ...\n", most, args.seconds);
    std::fflush(stdout);
    const QStringList wavs = makeWavs(dir + QStringLiteral("/audio"), most, args.seconds);
    if (!args.make.isEmpty()) {
        for (int files : args.files)
            writeShow(QStringLiteral("%1/show%2.vx").arg(dir).arg(files), wavs, files);
        return 0;
    }

    const pid_t load = args.busy > 0 ? StallProbe::spinEveryCore(args.busy) : 0;
    std::printf("the window's longest pause, %d run(s) each%s%s\n", args.runs,
                args.busy > 0 ? qPrintable(QStringLiteral(", %1 busy loops").arg(args.busy)) : "",
                args.last ? ", the show also the last session" : "");
    std::vector<Pauses> empty;
    for (int i = 0; i < args.runs; ++i)
        empty.push_back(runOnce(QString(), false, 3000));
    double reference = 0;
    for (const Pauses& p : empty)
        reference = std::max(reference, p.longest);
    print("new session (reference)", empty, reference);
    std::fflush(stdout);

    for (int files : args.files) {
        const QString show = QStringLiteral("%1/show%2.vx").arg(dir).arg(files);
        writeShow(show, wavs, files);
        const int waitMs = args.waitMs > 0 ? args.waitMs : std::clamp(files * 6, 8000, 40000);
        std::vector<Pauses> runs;
        for (int i = 0; i < args.runs; ++i)
            runs.push_back(runOnce(show, args.last, waitMs));
        print(qPrintable(QStringLiteral("%1 files as argument").arg(files)), runs, reference);
        std::fflush(stdout);
    }

    if (load > 0) {
        kill(load, SIGKILL);
        waitpid(load, nullptr, 0);
    }
    return 0;
}
