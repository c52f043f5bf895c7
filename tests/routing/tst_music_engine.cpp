// Auto-Mix on the real AudioEngine and the sound server's null sink: a
// playlist that mixes files the players cannot play with good short tracks.
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "AudioEngine.h"
#include "DrainGuard.h"
#include "EventLog.h"
#include "Modal.h"
#include "MonoClock.h"
#include "MusicItemDelegate.h"
#include "Players.h"
#include "RoutingSupport.h"
#include "SettingsKeys.h"
#include "SoundServer.h"
#include "TermSignals.h"

using A = RoutingTestAccess;

namespace {

// How long mapping a page of memory waited at worst while it was watched,
// and how long a thread that sleeps 2 ms at a time was held past its wake-up.
// Mapping memory waits for the process's memory-map lock; a thread that holds
// it (unmapping a file, handing memory back) and is then held back by a busy
// machine holds every thread that starts a thread or maps memory meanwhile,
// for hundreds of milliseconds with every core busy. A machine with more
// work than cores holds any thread, the window's too, as long.
class MapLockWait
{
public:
    MapLockWait()
    {
        m_probe = std::thread([this] {
            while (!m_stop.load()) {
                const auto before = std::chrono::steady_clock::now();
                void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (page != MAP_FAILED)
                    ::munmap(page, 4096);
                const qint64 took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - before)
                                        .count();
                m_worstMs.store(std::max(m_worstMs.load(), took));
                const auto asleep = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const qint64 late = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - asleep)
                                        .count()
                                    - 2;
                m_heldMs.store(std::max(m_heldMs.load(), late));
            }
        });
    }
    ~MapLockWait()
    {
        m_stop.store(true);
        m_probe.join();
    }
    qint64 worstMs() const { return m_worstMs.load(); }
    qint64 heldMs() const { return m_heldMs.load(); }

private:
    std::thread m_probe;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_worstMs{0};
    std::atomic<qint64> m_heldMs{0};
};

// The test's stopped sound server goes on again from a thread of its own
// (a window held by the server could not do it), whatever happens; one that
// was killed (pid 0) is not sent on.
// So many loops spinning in processes of their own while it lives: a
// busy machine.
struct BusyLoops
{
    std::vector<std::unique_ptr<QProcess>> loops;
    explicit BusyLoops(int n)
    {
        for (int i = 0; i < n; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            loops.push_back(std::move(p));
        }
    }
    ~BusyLoops()
    {
        for (auto& p : loops) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
};

struct Resume
{
    pid_t pid;
    std::thread later;
    std::atomic<bool> now{false};    // go on before the time
    std::atomic<bool> sent{false};
    ~Resume()
    {
        now.store(true);
        if (later.joinable())
            later.join();
        if (pid > 0)
            ::kill(pid, SIGCONT);
    }
};

// What a recording of a sink's monitor (44.1 kHz stereo s16) holds of a
// tone from a point on its clock: whether it was heard just before, how long
// it went on from there without a break, and how much of it was heard after
// that run first fell silent. Told in 5 ms windows, a window loud when a
// sample in it passes a tenth of the tones' level; or, given the tone's
// pitch, when that pitch alone does (other tones on the sink are not
// counted).
struct ToneAfter
{
    bool heardBefore = false;
    qint64 runMs = 0;
    qint64 laterMs = 0;
};

// Recordings are told in windows of 220 frames (4.99 ms).
constexpr qint64 kWindowFrames = 220;

// The level of a pitch in a window of a recording's left channel (Goertzel,
// Hann-windowed: a tone of another pitch leaks nothing here), in sample
// units: a tone of amplitude a reads about a.
double pitchLevel(const QByteArray& pcm, qint64 window, double hz)
{
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    const double k = 2 * std::cos(2 * M_PI * hz / 44100);
    double s1 = 0, s2 = 0;
    for (qint64 i = 0; i < kWindowFrames; ++i) {
        const double win = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(kWindowFrames - 1));
        const double s0 = win * s[2 * (window * kWindowFrames + i)] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / (kWindowFrames / 2.0);
}

qint64 windowAt(qint64 ms)
{
    return ms * 44100 / 1000 / kWindowFrames;
}

// A pitch's mean level over a stretch of a recording, and its steady
// level there: the median window, which the holes of a busy machine's sink
// do not pull down as they do a mean.
double meanLevel(const QByteArray& pcm, double hz, qint64 fromMs, qint64 toMs)
{
    const qint64 windows = pcm.size() / 4 / kWindowFrames;
    double sum = 0;
    qint64 n = 0;
    for (qint64 w = windowAt(fromMs); w < std::min(windowAt(toMs), windows); ++w, ++n)
        sum += pitchLevel(pcm, w, hz);
    return n > 0 ? sum / double(n) : 0.0;
}

double steadyLevel(const QByteArray& pcm, double hz, qint64 fromMs, qint64 toMs)
{
    const qint64 windows = pcm.size() / 4 / kWindowFrames;
    std::vector<double> levels;
    for (qint64 w = windowAt(fromMs); w < std::min(windowAt(toMs), windows); ++w)
        levels.push_back(pitchLevel(pcm, w, hz));
    if (levels.empty())
        return 0.0;
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// How a sound that fades in was heard, against its full level: where it
// was first heard (the first of two windows above a twentieth of full: a
// neighbour's edges leak into a single window), its first 20 ms blocks,
// and when it had risen (the first 10 ms at nine tenths of full).
struct RiseHeard
{
    qint64 onsetMs = 0;
    QList<double> blocks;
    qint64 risenMs = 0;
};

RiseHeard riseHeard(const QByteArray& pcm, double hz, qint64 fromMs, double full)
{
    const qint64 windows = pcm.size() / 4 / kWindowFrames;
    qint64 onset = windowAt(fromMs);
    while (onset + 1 < windows && (pitchLevel(pcm, onset, hz) < full / 20 || pitchLevel(pcm, onset + 1, hz) < full / 20))
        ++onset;
    RiseHeard r;
    r.onsetMs = onset * kWindowFrames * 1000 / 44100;
    for (qint64 at = r.onsetMs; at < r.onsetMs + 600; at += 20)
        r.blocks << meanLevel(pcm, hz, at, at + 20) / full;
    while (r.risenMs < 600 && meanLevel(pcm, hz, r.onsetMs + r.risenMs, r.onsetMs + r.risenMs + 10) < 0.9 * full)
        r.risenMs += 10;
    return r;
}

// A tone that tells where in its file it is: a pitch at a steady level,
// and a marker pitch whose level climbs from a tenth of it to all of it
// over each period and starts again. Their ratio is the place in the
// period, whatever level the sound is played at: the first period of the
// file is told, as heard in turn.
struct MarkedTone
{
    double hz = 1320, markHz = 2640;
    qint64 periodMs = 2000;
    QVector<qint16> samples(double seconds) const
    {
        const qint64 frames = qint64(seconds * 44100);
        QVector<qint16> out(frames * 2);
        for (qint64 n = 0; n < frames; ++n) {
            const double t = double(n) / 44100;
            const double place = std::fmod(t * 1000, double(periodMs)) / double(periodMs);
            const double v = 0.3 * std::sin(2 * M_PI * hz * t) + 0.3 * (0.1 + 0.9 * place) * std::sin(2 * M_PI * markHz * t);
            out[2 * n] = out[2 * n + 1] = qint16(std::lround(v * 32767));
        }
        return out;
    }
    // What was heard of it from fromMs on, window by window where it is
    // at least minShare of full: the place in the file (ms) and the level
    // (a share of full).
    struct Heard
    {
        qint64 placeMs;
        double level;
    };
    QList<Heard> heard(const QByteArray& pcm, qint64 fromMs, double full, double minShare) const
    {
        const qint64 windows = pcm.size() / 4 / kWindowFrames;
        QList<Heard> out;
        qint64 furthest = 0;
        for (qint64 w = windowAt(fromMs); w < windows; ++w) {
            const double level = pitchLevel(pcm, w, hz);
            if (level < minShare * full)
                continue;
            const double place = std::clamp((pitchLevel(pcm, w, markHz) / level - 0.1) / 0.9, 0.0, 1.0);
            const qint64 at = qint64(place * double(periodMs));
            if (at < furthest - periodMs / 2)
                break;   // the next period
            furthest = std::max(furthest, at);
            out.append({at, level / full});
        }
        return out;
    }
};

ToneAfter toneAfter(const QByteArray& pcm, qint64 fromMs, double hz = 0)
{
    constexpr qint64 kFrames = kWindowFrames;
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    const qint64 windows = pcm.size() / 4 / kFrames;
    const auto loud = [&](qint64 w) {
        if (hz > 0)
            return pitchLevel(pcm, w, hz) > 800;
        for (qint64 i = w * kFrames * 2; i < (w + 1) * kFrames * 2; ++i)
            if (std::abs(int(s[i])) > 800)
                return true;
        return false;
    };
    const qint64 first = windowAt(fromMs);
    ToneAfter t;
    for (qint64 w = std::max<qint64>(0, first - 20); w < std::min(first, windows); ++w)
        t.heardBefore = t.heardBefore || loud(w);
    qint64 w = first;
    for (; w < windows && loud(w); ++w)
        t.runMs += 5;
    for (; w < windows; ++w)
        t.laterMs += loud(w) ? 5 : 0;
    return t;
}

} // namespace
using RoutingTest::drainToasts;

class TestMusicEngine : public QObject
{
    Q_OBJECT
    MainWindow* w = nullptr;
    QTemporaryDir tmp;
    // The files heard, in order, and the id last heard.
    QStringList started;
    QString lastHeard;
    bool termTaken = false;      // the termination signals are ours (see windowAnswersWhileTheServerStalls)
    bool closedByTerm = false;

    QString at(const QString& name) const { return tmp.path() + QLatin1Char('/') + name; }

    // A tone file as a show holds it: written an hour ago.
    bool writeTone(const QString& name, double seconds, double hz = 440)
    {
        if (!TestSupport::writeWav16(at(name), TestSupport::sine(hz, seconds, 2, 44100, 0.3), 2, 44100))
            return false;
        QFile f(at(name));
        return f.open(QIODevice::ReadWrite)
               && f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    }

    // Makes the presses in turn, one every 100 ms, from the event loop, for
    // ms; the longest the event loop went without turning meanwhile (a
    // 20 ms tick's gaps on the steady clock), in ms. The opening presses
    // come first, one every 10 ms: a stall that has just begun is not known
    // yet, and what is asked then goes where a known stall's would not.
    qint64 longestGapWhilePressing(const QList<std::function<void()>>& presses, int ms,
                                   const QList<std::function<void()>>& opening = {})
    {
        using Clock = std::chrono::steady_clock;
        Clock::time_point last = Clock::now();
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(20);
        connect(&tick, &QTimer::timeout, this, [&] {
            const Clock::time_point now = Clock::now();
            longest = std::max<qint64>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            last = now;
        });
        int next = 0;
        int opened = 0;
        QTimer press;
        press.setInterval(opening.isEmpty() ? 100 : 10);
        connect(&press, &QTimer::timeout, this, [&] {
            if (opened < opening.size()) {
                opening[opened++]();
                if (opened == opening.size())
                    press.setInterval(100);
                return;
            }
            presses[next++ % presses.size()]();
        });
        tick.start();
        press.start();
        QTest::qWait(ms);
        // A pause that ends the wait is not followed by a tick.
        return std::max<qint64>(
            longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count());
    }

    void setRows(const QStringList& paths)
    {
        w->musicList->clear();
        for (const QString& p : paths) {
            auto* item = new QListWidgetItem(QFileInfo(p).fileName(), w->musicList);
            item->setData(Qt::UserRole, p);
            item->setData(MusicItemDelegate::kInPlaylistRole, true);
        }
    }

    // The pitch of the stall rows' pad i (Q to O), so that a recording
    // tells whose sound it holds: the pads on one sink 880 Hz apart.
    static double stallPadHz(int i)
    {
        static constexpr double kHz[] = {3080, 2200, 3960, 440, 440, 1320, 1320, 2200, 3080};
        return kHz[i];
    }

    // The stall rows' show: pads on every path (see the rows), Q to O, on
    // two tabs; the presses the rows make, in turn.
    // fadedStops: Restart off and a tab fade of 300 ms, so that a second
    // press is a faded stop.
    QList<std::function<void()>> loadStallShow(bool fadedStops = false)
    {
        const QString second = qEnvironmentVariable("TR_PULSE_OWN_SINK");
        struct Pad { const char* name; double seconds; bool loop; bool secondOutput; double fadeIn; int tab; };
        const Pad pads[] = {{"short.wav", 0.3, false, false, 0, 0}, {"click.wav", 0.06, false, true, 0, 0},
                            {"bed.wav", 2.0, true, false, 0, 0},    {"three.wav", 3.0, false, true, 0, 0},
                            {"long.wav", 35.0, false, false, 0, 0}, {"four.wav", 4.0, false, false, 0, 0},
                            {"rise.wav", 3.0, false, true, 0.2, 0}, {"swell.wav", 30.0, false, false, 0.2, 0},
                            {"other.wav", 3.0, false, true, 0, 1}};
        const int keys[] = {Qt::Key_Q, Qt::Key_W, Qt::Key_E, Qt::Key_R, Qt::Key_T,
                            Qt::Key_Y, Qt::Key_U, Qt::Key_I, Qt::Key_O};
        Session session;
        session.buttonsPerTab = 24;
        session.restart = !fadedStops;
        session.crossTabStop = true;
        TabData tabs[2];
        for (int t = 0; t < 2; ++t) {
            tabs[t].id = QStringLiteral("tab-stall-%1").arg(t);
            tabs[t].name = QStringLiteral("Stall %1").arg(t);
            tabs[t].fadeMs = fadedStops ? 300 : 100;
        }
        for (int i = 0; i < int(std::size(pads)); ++i) {
            const QString name = QString::fromLatin1(pads[i].name);
            if (!writeTone(name, pads[i].seconds, stallPadHz(i))) {
                QTest::qFail("a tone file could not be written", __FILE__, __LINE__);
                return {};
            }
            ButtonData b = RoutingTest::button(QStringLiteral("stall-%1").arg(i), at(name));
            b.loop = pads[i].loop;
            b.fadeIn = pads[i].fadeIn;
            b.key = QKeySequence(keys[i]).toString();
            if (pads[i].secondOutput)
                b.outputDevice = second;
            tabs[pads[i].tab].buttons << b;
        }
        session.tabs << tabs[0] << tabs[1];
        RoutingTest::load(session);
        w->show();
        if (!QTest::qWaitForWindowExposed(w)) {
            QTest::qFail("the window was never shown", __FILE__, __LINE__);
            return {};
        }
        const auto key = [this](int k) { return [this, k] { QTest::keyClick(w->windowHandle(), Qt::Key(k)); }; };
        const auto master = [this](int percent) { return [this, percent] { w->onVolumeChanged(percent); }; };
        const auto tabVolume = [this](double v) { return [this, v] { w->onPanelVolumeChanged(0, v); }; };
        return {
            key(Qt::Key_Q), key(Qt::Key_U), key(Qt::Key_W),      key(Qt::Key_R),      key(Qt::Key_I),
            key(Qt::Key_T), key(Qt::Key_O), master(60),          key(Qt::Key_E),      key(Qt::Key_U),
            tabVolume(0.5), key(Qt::Key_I), key(Qt::Key_Space),  key(Qt::Key_Y),      key(Qt::Key_R),
            key(Qt::Key_U), master(85),     key(Qt::Key_O),      key(Qt::Key_Q),      tabVolume(1.0),
            key(Qt::Key_I), key(Qt::Key_Escape), key(Qt::Key_T), key(Qt::Key_W)};
    }

    // The 35 s pad (T, players on the shared sink) and the 3 s pad on the
    // second output (R) play, the server is stopped, pads are pressed in the
    // stall, and Panic Stop is pressed 1.5 s into it. What made each
    // player's stream is not told here (as with a back end that makes no
    // stream on a thread the output is connected to): only the hush of a
    // whole sink, once nothing on it may still be heard, keeps them silent.
    // With sharedOutput, a tone of another pitch plays on the second output
    // too, and goes on: only T and R are stopped, each by itself, T in the
    // stall's first ms (before it is known: its player's end has begun
    // when it is found) and R 1.5 s into it; each player's own streams are
    // hushed. Both sinks are recorded, and each sound is looked for by its
    // pitch on its sink's clock from where the stall began (a pad pressed in
    // the stall is not taken for what the server held of T). Once the server goes on it
    // plays what it held of each (Qt's players keep about 300 ms ahead of
    // it), in pieces as its stream fills to start again; nothing sent after
    // that may be heard of a stopped sound, and the sound not stopped plays
    // on. Before, the players' threads wrote on through the stall and after
    // it until their stops were made: up to 0.7 s was heard, and more while
    // the window was busy.
    // With midFall, T and R are pressed again a moment before the stall (a
    // faded stop of 300 ms) and Stop All is pressed in it in place of Panic:
    // the rest of their falls is not heard after the answer either (before,
    // T went on for 380 to 540 ms after it, at the level its fall had reached).
    void stoppedSoundsStayStopped(pid_t server, bool sharedOutput, bool midFall)
    {
        AudioEngine* audio = AudioEngine::instance();
        w->onStopAll();
        QTRY_COMPARE_WITH_TIMEOUT(audio->playersHeldForServer(), 0, 10000);
        const QString second = qEnvironmentVariable("TR_PULSE_OWN_SINK");
        TestSupport::MonitorCapture shared, own;
        if (!shared.start() || !own.start(second + QStringLiteral(".monitor")))
            QSKIP("no monitor to record");
        // Each has played half a second, on its player's clock.
        QSet<QString> playing;
        QObject context;
        connect(audio, &AudioEngine::positionChanged, &context, [&playing](const QString& id, qint64 pos, qint64) {
            if (pos >= 500)
                playing.insert(id);
        });
        // The players' streams are made once they play.
        if (!sharedOutput)
            DrainGuard::setOwnerHook(nullptr);
        const auto ownersTold = qScopeGuard(
            [] { DrainGuard::setOwnerHook([]() -> const void* { return QThread::currentThread(); }); });
        QTest::keyClick(w->windowHandle(), Qt::Key_T);
        QTest::keyClick(w->windowHandle(), Qt::Key_R);
        static constexpr double kKeptHz = 3960;
        if (sharedOutput) {
            QVERIFY(writeTone(QStringLiteral("kept.wav"), 12.0, kKeptHz));
            audio->play(RoutingTest::button(QStringLiteral("kept"), at(QStringLiteral("kept.wav"))), second);
        }
        // The tone plays into the rows after this one if a check ends it early.
        const auto stopKept = qScopeGuard([audio] { audio->stop(QStringLiteral("kept")); });
        QTRY_COMPARE_WITH_TIMEOUT(playing.size(), sharedOutput ? 3 : 2, 20000);
        if (midFall) {
            QTest::keyClick(w->windowHandle(), Qt::Key_T);
            QTest::keyClick(w->windowHandle(), Qt::Key_R);
            QTest::qWait(60);
            QVERIFY(audio->isPlaying(QStringLiteral("stall-4")) && audio->isPlaying(QStringLiteral("stall-3")));
        }
        // What has been recorded so far was mixed before the stall.
        static constexpr int kStallMs = 2000;
        const qint64 sharedAt = shared.sinkMs();
        const qint64 ownAt = own.sinkMs();
        Resume resume{server, {}};
        QCOMPARE(::kill(resume.pid, SIGSTOP), 0);
        resume.later = std::thread([pid = resume.pid] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
            ::kill(pid, SIGCONT);
        });
        if (sharedOutput)
            w->onStopRequested(QStringLiteral("stall-4"));
        // The stall is known 50 to 100 ms after it begins. Pads pressed in
        // it make players that wait for the server too, and are let go with
        // the rest: once it answers, there is more to do than these two stops.
        QTest::qWait(200);
        for (int round = 0; round < 4 && !sharedOutput; ++round)
            for (const int key : {Qt::Key_Y, Qt::Key_U, Qt::Key_I})
                QTest::keyClick(w->windowHandle(), Qt::Key(key));
        QTest::qWait(1300);
        if (sharedOutput) {
            // Each pad's own stop, as its button asks for it: every engine
            // that may play it stops it. The players' thread is busy until
            // 0.8 s after the server comes back: R's player is stopped only
            // then, and only its own hushed stream keeps it silent
            // meanwhile, beside the tone that plays on.
            Players::instance()->holdThread(true);
            w->onStopRequested(QStringLiteral("stall-3"));
        } else if (midFall) {
            w->onStopAll();
        } else {
            QTest::keyClick(w->windowHandle(), Qt::Key_Escape);
        }
        // The window turns a few times before the server comes back.
        QTest::qWait(100);
        resume.later.join();
        // The window is busy as the server comes back: nothing it does once
        // it turns again may be what keeps the players let go silent.
        QThread::msleep(800);
        Players::instance()->holdThread(false);
        QTRY_COMPARE_WITH_TIMEOUT(audio->playersHeldForServer(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(audio->callsKeptForServer(), 0, 10000);
        QVERIFY(QTest::qWaitFor(
            [&] { return shared.mixedMs() > sharedAt + kStallMs + 1500 && own.mixedMs() > ownAt + kStallMs + 1500; },
            20000));
        const QByteArray sharedPcm = shared.stop(), ownPcm = own.stop();
        const ToneAfter bed = toneAfter(sharedPcm, sharedAt, stallPadHz(4));
        const ToneAfter three = toneAfter(ownPcm, ownAt, stallPadHz(3));
        // The pads pressed in the stall and stopped in it (Y, I; U on the
        // second output) were never heard before it: all of theirs is new.
        QList<ToneAfter> pressedIn;
        if (!sharedOutput)
            pressedIn = {toneAfter(sharedPcm, sharedAt, stallPadHz(5)), toneAfter(sharedPcm, sharedAt, stallPadHz(7)),
                         toneAfter(ownPcm, ownAt, stallPadHz(6))};
        qInfo() << "from the stall on, the 35 s pad was heard" << bed.runMs << "ms on end and" << bed.laterMs
                << "ms after; the 3 s pad on the second output" << three.runMs << "ms and" << three.laterMs << "ms";
        QVERIFY(bed.heardBefore && three.heardBefore);
        // What the server held, with the monitor's latency (20 ms) and a
        // window on either side of a piece (5 ms each).
        static constexpr qint64 kHeldMs = 300 + 20 + 2 * 5;
        QCOMPARE_LE(bed.runMs + bed.laterMs, kHeldMs);
        QCOMPARE_LE(three.runMs + three.laterMs, kHeldMs);
        // Of those, at most what a stream of the program's own had queued
        // before the stall is heard once it answers (100 ms).
        static constexpr qint64 kQueuedMs = 100 + 2 * 5;
        for (const ToneAfter& pad : std::as_const(pressedIn)) {
            qInfo() << "a pad pressed and stopped in the stall was heard" << pad.runMs + pad.laterMs << "ms";
            QCOMPARE_LE(pad.runMs + pad.laterMs, kQueuedMs);
        }
        if (sharedOutput) {
            // The tone not stopped plays on once the server answers: what it
            // held, and at least a second more of the 1.5 s recorded since.
            const ToneAfter kept = toneAfter(ownPcm, ownAt, kKeptHz);
            qInfo() << "the tone not stopped was heard" << kept.runMs + kept.laterMs << "ms from the stall on";
            QVERIFY(kept.heardBefore);
            QCOMPARE_GE(kept.runMs + kept.laterMs, 1000);
        }
    }

    // A bed plays, the server stops, and in the stall a pad that fades in
    // over 0.4 s and one that does not are pressed and, a second later, the
    // second one's volume and the master volume are moved (the master from
    // 100 to 50 %). Each has its own pitch on the shared sink, all on the
    // players. Once the server answers, the fading pad is heard rising from
    // silence, whole, and the bed at its new level as soon as what the
    // server held of it from before the stall has played: the bed's player
    // wrote on through the stall at the old level, and the players' streams
    // keep 100 ms ahead. The stopped sink catches up the time it stalled at
    // once, and takes that part of what it held with it or not, as its
    // threads meet. Before, the pad's fade ran on a clock that guessed its
    // start early (it rose in 260 to 280 ms, not 340), and the bed kept its
    // old level for up to 1.2 s after the answer: the level waited behind a
    // call into a player whose stream the server had not taken on.
    void heardAsAskedAfterAStall(pid_t server)
    {
        AudioEngine* audio = AudioEngine::instance();
        w->onStopAll();
        w->onVolumeChanged(100);
        QTRY_COMPARE_WITH_TIMEOUT(audio->playersHeldForServer(), 0, 10000);
        static constexpr double kBedHz = 330, kPadHz = 880, kOtherHz = 2000;
        QVERIFY(writeTone(QStringLiteral("fader-bed.wav"), 20.0, kBedHz));
        QVERIFY(writeTone(QStringLiteral("fade-pad.wav"), 20.0, kPadHz));
        QVERIFY(writeTone(QStringLiteral("other-pad.wav"), 20.0, kOtherHz));
        TestSupport::MonitorCapture shared;
        if (!shared.start())
            QSKIP("no monitor to record");
        bool bedPlays = false;
        QObject context;
        connect(audio, &AudioEngine::positionChanged, &context, [&bedPlays](const QString& id, qint64 pos, qint64) {
            bedPlays = bedPlays || (id == QLatin1String("fader-bed") && pos >= 500);
        });
        audio->play(RoutingTest::button(QStringLiteral("fader-bed"), at(QStringLiteral("fader-bed.wav"))), QString());
        const auto stopBoth = qScopeGuard([this, audio] {
            audio->stop(QStringLiteral("fader-bed"));
            audio->stop(QStringLiteral("fade-pad"));
            audio->stop(QStringLiteral("other-pad"));
            w->onVolumeChanged(100);
        });
        QTRY_VERIFY_WITH_TIMEOUT(bedPlays, 20000);
        static constexpr int kStallMs = 2000;
        using Clock = std::chrono::steady_clock;
        const qint64 stalledAt = shared.sinkMs();
        const Clock::time_point stopped = Clock::now();
        Clock::time_point answered;
        Resume resume{server, {}};
        QCOMPARE(::kill(resume.pid, SIGSTOP), 0);
        resume.later = std::thread([&resume, &answered] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
            ::kill(resume.pid, SIGCONT);
            answered = Clock::now();
        });
        // The pads' players make their streams while the server does not
        // answer: a call into one waits for the server. A level is asked of
        // the pad without a fade (its own volume), and the master volume is
        // moved, well into the stall, while the bed's player writes on at
        // its own pace.
        QTest::qWait(300);
        ButtonData pad = RoutingTest::button(QStringLiteral("fade-pad"), at(QStringLiteral("fade-pad.wav")));
        pad.fadeIn = 0.4;
        audio->play(pad, QString());
        audio->play(RoutingTest::button(QStringLiteral("other-pad"), at(QStringLiteral("other-pad.wav"))), QString());
        QTest::qWait(900);
        audio->setButtonVolume(QStringLiteral("other-pad"), 0.8);
        w->onVolumeChanged(50);
        resume.later.join();
        // Where the answer lies on the sink's clock: it runs on from there
        // as the steady clock does.
        QTest::qWait(500);
        const qint64 answeredAt =
            shared.sinkMs() - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered).count();
        QVERIFY(QTest::qWaitFor([&] { return shared.mixedMs() > answeredAt + 3000; }, 20000));
        const QByteArray pcm = shared.stop();
        const qint64 windows = pcm.size() / 4 / kWindowFrames;
        const auto steady = [&pcm](double hz, qint64 fromMs, qint64 toMs) { return steadyLevel(pcm, hz, fromMs, toMs); };
        // The pad, from its level at the end.
        const qint64 endMs = windows * kWindowFrames * 1000 / 44100;
        const double padFull = steady(kPadHz, endMs - 500, endMs);
        QVERIFY(padFull > 500);
        const RiseHeard rise = riseHeard(pcm, kPadHz, answeredAt - 50, padFull);
        // The bed: its level before the stall, at the end, and the loudest
        // 5 ms from 200 ms after the answer on (what the server held, 100 to
        // 150 ms, with the monitor's latency and a window on either side).
        // A 5 ms window is taken for the old level above halfway between
        // the two: one over a hole's edge, on a busy machine, can read a
        // fifth above the new level.
        const double bedBefore = steady(kBedHz, stalledAt - 300, stalledAt - 50);
        const double bedAfter = steady(kBedHz, endMs - 500, endMs);
        const double bedOld = (bedBefore + bedAfter) / 2;
        double bedLoudest = 0;
        qint64 bedOldUntilMs = 0;   // the last of the old level, from the answer
        for (qint64 w = windowAt(answeredAt + 200); w < windows; ++w) {
            const double level = pitchLevel(pcm, w, kBedHz);
            bedLoudest = std::max(bedLoudest, level);
            if (level > bedOld)
                bedOldUntilMs = w * kWindowFrames * 1000 / 44100 - answeredAt;
        }
        qInfo() << "the pad was first heard" << rise.onsetMs - answeredAt << "ms after the answer; its first 20 ms blocks at"
                << rise.blocks.mid(0, 6) << "of full, risen in" << rise.risenMs << "ms; the bed at" << bedBefore << "before,"
                << bedAfter << "after, loudest from 200 ms after the answer" << bedLoudest << "(the old level until"
                << bedOldUntilMs << "ms after it)";
        QCOMPARE_LE(rise.blocks.value(0), 0.2);
        QCOMPARE_GE(rise.risenMs, 300);
        QVERIFY(bedBefore > 500 && bedAfter > 0.35 * bedBefore && bedAfter < 0.65 * bedBefore);
        QCOMPARE_LE(bedLoudest, bedOld);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        TestSupport::isolateSettings();
        w = new MainWindow;
        w->musicFadeCombo->setCurrentIndex(w->musicFadeCombo->findText(QStringLiteral("No fade")));
        // A track counts as heard once its position moves.
        connect(AudioEngine::instance(), &AudioEngine::positionChanged, this,
                [this](const QString& id, qint64 pos, qint64) {
                    if (pos <= 0 || id != A::musicId(w) || id == lastHeard)
                        return;
                    lastHeard = id;
                    started << QFileInfo(w->musicList->item(w->autoMixIndex)->data(Qt::UserRole).toString()).fileName();
                });
    }
    void cleanupTestCase()
    {
        AudioEngine::instance()->stopAll();
        delete w;
    }

    void goodTracksAmongBadOnes()
    {
        if (!AudioEngine::backendIsFfmpeg())
            QSKIP("the failure paths are the program's own back end's (FFmpeg)");
        const auto tone = TestSupport::sine(440, 1.0, 2, 44100);
        for (const char* name : {"good1.wav", "good2.wav", "good3.wav", "deleted.wav"})
            QVERIFY(TestSupport::writeWav16(at(QString::fromLatin1(name)), tone, 2, 44100));
        QFile(at(QStringLiteral("empty.mp3"))).open(QIODevice::WriteOnly);
        {
            QFile text(at(QStringLiteral("text.wav")));
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("this is not a sound file\n");
        }
        {
            // The first 40 bytes of a WAV file: a header whose data never comes.
            QFile good(at(QStringLiteral("good1.wav")));
            QVERIFY(good.open(QIODevice::ReadOnly));
            QFile cut(at(QStringLiteral("cut.wav")));
            QVERIFY(cut.open(QIODevice::WriteOnly));
            cut.write(good.read(40));
        }
        setRows({at(QStringLiteral("missing.mp3")), at(QStringLiteral("good1.wav")), at(QStringLiteral("empty.mp3")),
                 at(QStringLiteral("text.wav")), at(QStringLiteral("good2.wav")), at(QStringLiteral("cut.wav")),
                 at(QStringLiteral("deleted.wav")), at(QStringLiteral("good3.wav"))});
        QVERIFY(QFile::remove(at(QStringLiteral("deleted.wav"))));
        started.clear();
        drainToasts();
        w->autoMixBtn->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!w->autoMixBtn->isChecked(), 30000);
        QCOMPARE(started, (QStringList{"good1.wav", "good2.wav", "good3.wav"}));
        QCOMPARE(w->autoMixIndex, -1);
        QVERIFY(A::musicId(w).isEmpty());
    }

    // Two thousand files that cannot be played: Auto-Mix runs through them
    // from the event loop, one at a time, with one toast, and the loop keeps
    // turning meanwhile.
    void manyUnplayable()
    {
        if (!AudioEngine::backendIsFfmpeg())
            QSKIP("the failure paths are the program's own back end's (FFmpeg)");
        QStringList paths;
        for (int i = 0; i < 2000; ++i)
            paths << at(QStringLiteral("nothing/%1.mp3").arg(i));
        setRows(paths);
        drainToasts();
        // Cards live for seconds while the run goes on: each is noted as it
        // comes up.
        int ticks = 0;
        QSet<ToastWidget*> cards;
        QStringList shown;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] {
            ++ticks;
            ToastManager::instance()->pump();
            ToastWidget* card = ToastManager::instance()->current();
            if (card && !cards.contains(card) && card->textLabel()) {
                cards.insert(card);
                shown << card->property("toastMsg").toString();
            }
        });
        tick.start(0);
        w->autoMixBtn->setChecked(true);
        // The switch returns at once: the failures come later.
        QVERIFY(w->autoMixBtn->isChecked() || w->autoMixIndex == -1);
        QTRY_VERIFY_WITH_TIMEOUT(!w->autoMixBtn->isChecked(), 60000);
        tick.stop();
        QVERIFY(ticks > 100);
        // The cards still up are read too; one the tick noted counts once.
        ToastManager::instance()->pump();
        if (ToastWidget* card = ToastManager::instance()->current(); card && cards.contains(card))
            delete card;
        shown << drainToasts();
        const QStringList toasts = shown.filter(QStringLiteral("Cannot play"));
        QVERIFY2(toasts.size() == 1, qPrintable(toasts.join(QLatin1String(" | "))));
        QVERIFY(toasts.first().contains(QLatin1String("\"0\"")));
    }

    // Auto-Mix twice over the same two files, with a pause between the
    // passes during which the engine holds them prepared. Each pass is timed
    // in sound mixed between the engine's reports (its first track's start
    // to its last track's stop): the second takes about as long as the
    // first, on either back end.
    void secondPassTakesAsLongAsTheFirst()
    {
        QVERIFY(TestSupport::writeWav16(at(QStringLiteral("pass1.wav")), TestSupport::sine(440, 1.09, 2, 44100), 2, 44100));
        QVERIFY(TestSupport::writeWav16(at(QStringLiteral("pass2.wav")), TestSupport::sine(550, 2.2, 2, 44100), 2, 44100));
        setRows({at(QStringLiteral("pass1.wav")), at(QStringLiteral("pass2.wav"))});
        // Timed on the sound server's clock, which a busy machine does not stretch.
        TestSupport::MonitorCapture clock;
        if (!clock.start())
            QSKIP("no monitor to record");
        qint64 firstStart = -1;
        qint64 lastStop = -1;
        QObject context;
        connect(AudioEngine::instance(), &AudioEngine::playStarted, &context, [&](const QString&) {
            if (firstStart < 0)
                firstStart = clock.mixedMs();
        });
        connect(AudioEngine::instance(), &AudioEngine::playStopped, &context, [&](const QString&) {
            lastStop = clock.mixedMs();
        });
        // The pass's span in ms, -1 when Auto-Mix did not end.
        auto pass = [&]() -> qint64 {
            firstStart = lastStop = -1;
            w->autoMixBtn->setChecked(true);
            if (!QTest::qWaitFor([&] { return !w->autoMixBtn->isChecked(); }, 40000))
                return -1;
            return lastStop - firstStart;
        };
        const qint64 first = pass();
        QVERIFY(AudioEngine::instance()->isBuffered(at(QStringLiteral("pass1.wav"))));
        QTest::qWait(4000);   // the prepared players wait, as between two passes
        const qint64 second = pass();
        qInfo() << "back end" << qgetenv("QT_MEDIA_BACKEND") << ": first pass" << first << "ms, second pass" << second
                << "ms, for 3.29 s of sound";
        QVERIFY(first > 0 && second > 0);
        // The fault adds the 4 s wait; half of it is the line.
        QVERIFY2(second < first + 2000, qPrintable(QStringLiteral("first %1 ms, second %2 ms").arg(first).arg(second)));
    }

    // A stall, up to longer than the sound server's client library waits
    // for an answer (30 s), pads pressed through it, busyLoops keeping the
    // machine busy from just before it to the end. Two beds play on the players,
    // one on each output; a 20 s pad that fades in over 1 s is pressed on
    // the second output 100 ms before the server stops, and pads
    // on the second output, a short pad, stops and level moves go on every
    // half second through the stall: the streams of the players made in it
    // are given up on by the client library. Once the server answers, the
    // players' thread answers, both beds are heard on, a pad pressed on
    // each output is heard, memory stays level and no stream is left on the
    // server, over the 30 s after the pads are heard, and no output is taken
    // for lost (a 5 s or 60 s stall that ended was taken for a loss on a
    // busy machine, as positions stood while the players caught up). Before,
    // a held player was destroyed while Qt's back end still
    // waited, for good, on its given-up stream: the players' thread stood
    // still for good, nothing new was heard and memory ran away. A player
    // made in the stall as the debug window's trim test makes it, its
    // output a child of its own, is destroyed while its stream is being
    // made, and its output apart from it: the players' thread goes on at
    // once (destroying the output then waited on the server).
    void livesThroughALongStall(pid_t server, int stallMs, int busyLoops)
    {
        AudioEngine* audio = AudioEngine::instance();
        w->onStopAll();
        w->onVolumeChanged(100);
        QTRY_COMPARE_WITH_TIMEOUT(audio->playersHeldForServer(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(audio->callsKeptForServer(), 0, 10000);
        const QString second = qEnvironmentVariable("TR_PULSE_OWN_SINK");
        const int streamsBefore = sinkInputs();
        static constexpr double kBedHz = 330, kOwnBedHz = 550, kPadHz = 1760, kAfterHz = 2640;
        QVERIFY(writeTone(QStringLiteral("long-bed.wav"), 120.0, kBedHz));
        QVERIFY(writeTone(QStringLiteral("own-bed.wav"), 120.0, kOwnBedHz));
        QVERIFY(writeTone(QStringLiteral("rising.wav"), 20.0, kPadHz));
        QVERIFY(writeTone(QStringLiteral("after.wav"), 60.0, kAfterHz));
        const QStringList ids = {QStringLiteral("long-bed"), QStringLiteral("own-bed"), QStringLiteral("rising"),
                                 QStringLiteral("after-own"), QStringLiteral("after-shared")};
        const auto stopAll = qScopeGuard([this, audio, ids] {
            for (const QString& id : ids)
                audio->stop(id);
            w->onStopAll();
            w->onVolumeChanged(100);
        });
        QSet<QString> moving;
        QObject context;
        connect(audio, &AudioEngine::positionChanged, &context, [&moving](const QString& id, qint64 pos, qint64) {
            if (pos >= 500)
                moving.insert(id);
        });
        audio->play(RoutingTest::button(ids[0], at(QStringLiteral("long-bed.wav"))), QString());
        audio->play(RoutingTest::button(ids[1], at(QStringLiteral("own-bed.wav"))), second);
        QTRY_VERIFY_WITH_TIMEOUT(moving.contains(ids[0]) && moving.contains(ids[1]), 20000);
        const auto rss = [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            return statm.open(QIODevice::ReadOnly) ? statm.readAll().split(' ').value(1).toLongLong() * 4096 : 0;
        };
        ButtonData rising = RoutingTest::button(ids[2], at(QStringLiteral("rising.wav")));
        rising.fadeIn = 1.0;
        audio->play(rising, second);
        // Four loops load a machine of eight cores by half: a smaller one
        // gets as many as half its cores.
        const BusyLoops busy(std::min(busyLoops, std::max(1, QThread::idealThreadCount() / 2)));
        QTest::qWait(100);
        QSignalSpy lost(audio, &AudioEngine::outputLost);
        // The starts the players' thread makes, by when: none from the
        // moment the stall is known to the answer (a start then has the
        // server make a stream at the answer, however soon its player went).
        std::mutex startsMx;
        QList<QPair<quint64, qint64>> starts;
        Players::instance()->setWitness([&](const char* what, quint64 key) {
            if (qstrcmp(what, "start") == 0) {
                std::lock_guard<std::mutex> lk(startsMx);
                starts.append({key, MonoClock::ms()});
            }
        });
        const auto unwatch = qScopeGuard([] { Players::instance()->setWitness({}); });
        const auto started = [&](quint64 key) {
            std::lock_guard<std::mutex> lk(startsMx);
            return std::any_of(starts.begin(), starts.end(), [key](const auto& s) { return s.first == key; });
        };
        std::atomic<qint64> knownAtMs{-1}, answeredAtMs{-1};
        QObject stallContext;
        connect(Players::instance(), &Players::stallBegan, &stallContext, [&knownAtMs] {
            if (knownAtMs.load() < 0)
                knownAtMs.store(MonoClock::ms());
        });
        Resume resume{server, {}};
        QCOMPARE(::kill(resume.pid, SIGSTOP), 0);
        QElapsedTimer stalledFor;
        stalledFor.start();
        // The window ends the stall, once it has noted who is alive (a
        // window held by the stall would not: then the stall ends later).
        resume.later = std::thread([&resume, &answeredAtMs, stallMs] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs + 20000);
            while (!resume.now.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            answeredAtMs.store(MonoClock::ms());
            ::kill(resume.pid, SIGCONT);
            resume.sent.store(true);
        });
        {
            auto* trial = new MediaPlayer;
            auto* out = new MediaOutput(trial);
            trial->setAudioOutput(out);
            trial->setSource(QUrl::fromLocalFile(at(QStringLiteral("after.wav"))));
            trial->play();
            // A level asked has the players' thread look for its stream.
            // Pressed before the stall was known, it is being made; after,
            // its start waits for the answer.
            const auto streamBeingMade = [out] {
                out->setVolume(1.0f);
                const void* owner = out->core()->owner.load();
                return owner && !DrainGuard::ownerTakenOn(owner);
            };
            QTRY_VERIFY_WITH_TIMEOUT(streamBeingMade() || (knownAtMs.load() >= 0 && !started(trial->key())), 10000);
            delete trial;
            auto answered = std::make_shared<std::atomic<bool>>(false);
            Players::instance()->post([answered] { answered->store(true); });
            QTRY_VERIFY_WITH_TIMEOUT(answered->load(), 10000);
            QVERIFY(!resume.sent.load());
        }
        const auto key = [this](int k) { return [this, k] { QTest::keyClick(w->windowHandle(), Qt::Key(k)); }; };
        const QList<std::function<void()>> presses = {
            key(Qt::Key_R), key(Qt::Key_Q), key(Qt::Key_U), key(Qt::Key_W), [this] { w->onVolumeChanged(80); },
            key(Qt::Key_R), key(Qt::Key_O), key(Qt::Key_Q), [this] { w->onVolumeChanged(100); }, key(Qt::Key_U)};
        QSet<quint64> alive;
        quint64 lastKey = 0;
        qint64 longestPause = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                longestPause = std::max(longestPause, longestGapWhilePressing(presses, 500));
                if (stalledFor.elapsed() >= stallMs && !resume.now.exchange(true)) {
                    for (const MediaPlayer* p : Players::instance()->all()) {
                        alive.insert(p->key());
                        lastKey = std::max(lastKey, p->key());
                    }
                    while (!resume.sent.load())
                        QTest::qWait(1);
                }
                return resume.sent.load();
            },
            stallMs + 20000));
        resume.later.join();
        // Once it answers, the players' thread carries out what was asked
        // meanwhile, and lets go of every player that went.
        // On a machine loaded well past its cores that can take half a
        // minute.
        for (const int k : {Qt::Key_R, Qt::Key_U, Qt::Key_O})
            audio->stop(QStringLiteral("stall-%1").arg(k == Qt::Key_R ? 3 : k == Qt::Key_U ? 6 : 8));
        QElapsedTimer caughtUp;
        caughtUp.start();
        QTRY_COMPARE_WITH_TIMEOUT(audio->callsKeptForServer(), 0, 60000);
        qInfo() << "the players' thread had carried out what the stall held" << caughtUp.elapsed()
                << "ms after the answer; the window paused at most" << longestPause << "ms in the stall";
        QVERIFY(audio->isPlaying(ids[0]) && audio->isPlaying(ids[1]));
        QVERIFY(!audio->isOutputLost());
        {
            std::lock_guard<std::mutex> lk(startsMx);
            const auto inStall = std::count_if(starts.begin(), starts.end(), [&](const auto& s) {
                return s.second >= knownAtMs.load() && s.second < answeredAtMs.load();
            });
            // Players let go in the stall never start.
            const auto ofGone = std::count_if(starts.begin(), starts.end(), [&](const auto& s) {
                return s.second >= answeredAtMs.load() && s.first <= lastKey && !alive.contains(s.first);
            });
            qInfo() << "starts made in the stall" << inStall << "and after it of players let go in it" << ofGone
                    << "(" << alive.size() << "players alive at the answer)";
            QVERIFY(knownAtMs.load() >= 0);
            QCOMPARE(inStall, 0);
            QCOMPARE(ofGone, 0);
        }
        audio->play(RoutingTest::button(ids[3], at(QStringLiteral("after.wav"))), second);
        audio->play(RoutingTest::button(ids[4], at(QStringLiteral("after.wav"))), QString());
        QTest::qWait(5000);
        const qint64 rssAfter = rss();
        TestSupport::MonitorCapture shared, own;
        if (!shared.start() || !own.start(second + QStringLiteral(".monitor")))
            QSKIP("no monitor to record");
        QVERIFY(QTest::qWaitFor([&] { return shared.mixedMs() > 3000 && own.mixedMs() > 3000; }, 20000));
        const QByteArray sharedPcm = shared.stop(), ownPcm = own.stop();
        const auto heardMs = [](const QByteArray& pcm, double hz) {
            const ToneAfter t = toneAfter(pcm, 0, hz);
            return t.runMs + t.laterMs;
        };
        qInfo() << "after the answer: the beds heard" << heardMs(sharedPcm, kBedHz) << "and"
                << heardMs(ownPcm, kOwnBedHz) << "ms, the new pads" << heardMs(sharedPcm, kAfterHz) << "and"
                << heardMs(ownPcm, kAfterHz) << "ms of 3 s";
        QCOMPARE_GE(heardMs(sharedPcm, kBedHz), 2000);
        QCOMPARE_GE(heardMs(ownPcm, kOwnBedHz), 2000);
        QCOMPARE_GE(heardMs(sharedPcm, kAfterHz), 2000);
        QCOMPARE_GE(heardMs(ownPcm, kAfterHz), 2000);
        QTest::qWait(30000);
        const qint64 grown = rss() - rssAfter;
        qInfo() << "memory grew" << grown / 1024 / 1024 << "MB in the 33 s after the pads were heard";
        QCOMPARE_LE(grown, qint64(30) * 1024 * 1024);
        QCOMPARE(lost.count(), 0);   // sounds that stood still while the players caught up are no loss
        for (const QString& id : ids)
            audio->stop(id);
        w->onStopAll();
        QTRY_COMPARE_WITH_TIMEOUT(audio->playersHeldForServer(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(audio->callsKeptForServer(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sinkInputs(), streamsBefore, 20000);
    }

    // The streams on the test's own sound server now.
    static int sinkInputs()
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                              QStringLiteral("sink-inputs")});
        if (!pactl.waitForFinished(10000))
            return -1;
        return int(pactl.readAllStandardOutput().count('\n'));
    }

    // A pad that fades in over a second is pressed on the players a moment
    // before the server stops for 2 s (before the stall can be known): once
    // it answers, the pad is heard as a fade, never as a jump, and no start
    // check replaces its player. Before, such a press came in at 4 to 82 %
    // of its level, rose up to 98 % of it in 50 ms, and in a quarter of the
    // stalls a fresh player took over (full level, a gap, the fade again).
    // A null sink catches up at once on the time it stood still, and its
    // monitor can lose some of that: the fade is told on the file's own
    // places (MarkedTone), never on the recording's clock.
    void fadeInPressedJustBeforeAStall_data()
    {
        QTest::addColumn<int>("beforeMs");
        for (const int ms : {0, 50, 100, 150})
            QTest::addRow("%d ms before", ms) << ms;
    }
    void fadeInPressedJustBeforeAStall()
    {
        QFETCH(int, beforeMs);
        const qint64 server = SoundServer::currentId();
        if (server <= 0)
            QSKIP("no sound server of this test's own");
        AudioEngine* audio = AudioEngine::instance();
        w->onStopAll();
        QTRY_COMPARE_WITH_TIMEOUT(audio->playersHeldForServer(), 0, 10000);
        const MarkedTone tone;
        const QString id = QStringLiteral("rise-before");
        QVERIFY(TestSupport::writeWav16(at(QStringLiteral("rise-before.wav")), tone.samples(20.0), 2, 44100));
        TestSupport::MonitorCapture shared;
        if (!shared.start())
            QSKIP("no monitor to record");
        QVERIFY(QTest::qWaitFor([&] { return shared.mixedMs() > 300; }, 10000));
        QSignalSpy retried(audio, &AudioEngine::startRetried);
        ButtonData pad = RoutingTest::button(id, at(QStringLiteral("rise-before.wav")));
        pad.fadeIn = 1.0;
        const auto stop = qScopeGuard([audio, id] { audio->stop(id); });
        const qint64 pressedAt = shared.sinkMs();
        audio->play(pad, QString());
        QTest::qWait(beforeMs);
        static constexpr int kStallMs = 2000;
        Resume resume{pid_t(server), {}};
        QCOMPARE(::kill(resume.pid, SIGSTOP), 0);
        resume.later = std::thread([&resume] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
            ::kill(resume.pid, SIGCONT);
            resume.sent.store(true);
        });
        QVERIFY(QTest::qWaitFor([&] { return resume.sent.load(); }, kStallMs + 10000));
        resume.later.join();
        // The fade has long ended 3 s after the answer.
        QTest::qWait(3000);
        const QByteArray pcm = shared.stop();
        const qint64 endMs = pcm.size() / 4 / kWindowFrames * kWindowFrames * 1000 / 44100;
        const double full = steadyLevel(pcm, tone.hz, endMs - 500, endMs);
        QVERIFY(full > 500);
        // Told by what is heard of the file, not by when: what the server
        // held from before the stall and what was written after it come in
        // the file's order, whatever the sink's clock did as it caught up.
        // The most the sound gained over any 50 ms of the file, above the
        // loudest heard of the 50 ms before (the first window against
        // silence); and whether the file was heard again from an earlier
        // place (a fresh player taking over).
        const QList<MarkedTone::Heard> heard = tone.heard(pcm, pressedAt - 50, full, 0.05);
        QVERIFY(!heard.isEmpty());
        // A place is told within a few ms, and a window over a step of the
        // level can be told far off: a place heard again is judged on the
        // median of five windows.
        double largestGain = heard.first().level;
        qint64 heardAgainMs = 0;
        qint64 furthest = 0;
        for (int j = 0; j < heard.size(); ++j) {
            double before = -1;
            for (int i = 0; i < j; ++i)
                if (heard[i].placeMs < heard[j].placeMs && heard[i].placeMs >= heard[j].placeMs - 50)
                    before = std::max(before, heard[i].level);
            if (before >= 0)
                largestGain = std::max(largestGain, heard[j].level - before);
            if (j + 5 > heard.size())
                continue;
            std::array<qint64, 5> five;
            for (int k = 0; k < 5; ++k)
                five[k] = heard[j + k].placeMs;
            std::nth_element(five.begin(), five.begin() + 2, five.end());
            heardAgainMs = std::max(heardAgainMs, furthest - five[2]);
            furthest = std::max(furthest, five[2]);
        }
        qInfo() << "pressed" << beforeMs << "ms before the stall: first heard at" << heard.first().level
                << "of full," << heard.first().placeMs << "ms into the file; at most" << largestGain
                << "of full gained over 50 ms of the file; heard again from" << heardAgainMs << "ms back;"
                << retried.count() << "start(s) taken over";
        QCOMPARE(retried.count(), 0);
        // Idle, the first sound comes at a fifth of full at most; on a busy
        // machine a start that comes late can be written at up to about
        // two fifths. A fade that ran on through the stall gains all of it.
        QCOMPARE_LE(heardAgainMs, 150);
        QCOMPARE_LE(heard.first().level, 0.45);
        QCOMPARE_LE(largestGain, 0.45);
    }

    // The test's own sound server stops for a moment (SIGSTOP) while pads
    // are pressed on every path (pre-decoded, a stream of its own, players,
    // a second output, pads that fade in, a pad of another tab that fades
    // out the first tab's by the tab's fade) and the master and the tab's
    // volume are changed, and Stop All and Panic are pressed: the window
    // keeps answering. Its longest pause is held against the same presses
    // with the server answering, and against half the stall at most. A
    // SIGTERM in the stall closes the window as the program's own request
    // does, its engines shut down, while the server is still stopped (that
    // the process then ends in the stall, the start-up suite checks on the
    // program itself). Last
    // of all the server is killed while it is stopped: the program runs on
    // and reports the output lost (no player of the server may be made
    // again in this process, so this row comes last).
    void windowAnswersWhileTheServerStalls_data()
    {
        QTest::addColumn<bool>("killed");       // the stopped server is killed rather than let go on
        QTest::addColumn<bool>("terminated");   // SIGTERM closes the window while the server is stopped
        QTest::addColumn<bool>("listened");     // two sounds stopped in the stall are recorded instead (with midFade:
                                                // a fade-in pressed and the volume moved in it)
        QTest::addColumn<bool>("sharedOutput"); // and a sound on one's output plays on
        QTest::addColumn<bool>("midFade");      // it stops a few ms after presses that fade in and faded stops
        QTest::addColumn<int>("longStallS");    // with listened: a stall this long, pads pressed through it, and a
                                                // long watch after it (see livesThroughALongStall)
        QTest::addColumn<int>("busyLoops");     // the machine kept busy by so many loops meanwhile
        QTest::addColumn<bool>("midFall");      // with listened: the sounds are in their faded stops, then Stop All
        QTest::newRow("a stall of 2 s") << false << false << false << false << false << 0 << 0 << false;
        QTest::newRow("SIGTERM while the server is stopped") << false << true << false << false << false << 0 << 0 << false;
        QTest::newRow("sounds stopped in a stall stay stopped") << false << false << true << false << false << 0 << 0 << false;
        QTest::newRow("a sound stopped in a stall beside one that plays on")
            << false << false << true << true << false << 0 << 0 << false;
        QTest::newRow("sounds in their faded stops, then Stop All in a stall")
            << false << false << true << false << false << 0 << 0 << true;
        QTest::newRow("a fade-in pressed and the volume moved in a stall")
            << false << false << true << false << true << 0 << 0 << false;
        QTest::newRow("a stall that begins while fades are under way")
            << false << false << false << false << true << 0 << 0 << false;
        QTest::newRow("a stall of 5 s ended on a busy machine, pads pressed through it")
            << false << false << true << false << false << 5 << 4 << false;
        QTest::newRow("a stall of 40 s, past the client library's timeout, pads pressed through it")
            << false << false << true << false << false << 40 << 0 << false;
        QTest::newRow("a stall of 60 s ended on a busy machine, pads pressed through it")
            << false << false << true << false << false << 60 << 4 << false;
        QTest::newRow("the server killed in a stall begun mid-fade, then SIGTERM") << true << true << false << false
                                                                                   << true << 0 << 0 << false;
    }
    void windowAnswersWhileTheServerStalls()
    {
        QFETCH(bool, killed);
        QFETCH(bool, terminated);
        QFETCH(bool, listened);
        QFETCH(bool, sharedOutput);
        QFETCH(bool, midFade);
        QFETCH(int, longStallS);
        QFETCH(int, busyLoops);
        QFETCH(bool, midFall);
        const qint64 server = SoundServer::currentId();
        if (server <= 0)
            QSKIP("no sound server of this test's own");
        if (midFade && SettingsKeys::readBool(SettingsKeys::AudioPreload)) {
            // Nothing decoded ahead: every press goes to the players, as
            // with pre-loading off (this row and the last).
            QSettings().setValue(SettingsKeys::AudioPreload, false);
            delete w;
            w = new MainWindow;
            w->musicFadeCombo->setCurrentIndex(w->musicFadeCombo->findText(QStringLiteral("No fade")));
        }
        const QList<std::function<void()>> presses = loadStallShow(midFade || midFall);
        if (QTest::currentTestFailed())
            return;
        if (listened) {
            if (longStallS > 0 && !qEnvironmentVariableIsSet("TR_LONG_STALLS"))
                QSKIP("long stalls run in a process of their own (tst_music_engine_long_stalls)");
            if (longStallS > 0)
                livesThroughALongStall(pid_t(server), longStallS * 1000, busyLoops);
            else if (midFade)
                heardAsAskedAfterAStall(pid_t(server));
            else
                stoppedSoundsStayStopped(pid_t(server), sharedOutput, midFall);
            return;
        }
        // Every pad has played once, and pre-loads have had their time.
        longestGapWhilePressing(presses, 2000);
        const qint64 answering = longestGapWhilePressing(presses, 2000);

        // The server goes on again after the stall from a thread of its
        // own (a window held by the server could not do it), and whatever
        // happens below; a killed one is not sent on. Before a SIGTERM it
        // is held stopped much longer, and sent on as soon as the window
        // has closed: a close that waits on it ends only once it goes on,
        // where it would hang for good.
        static constexpr int kStallMs = 2000;
        // Pads on the players that fade in, long pads that have played a
        // while (their players keep the server's queue full) stopped again
        // by the tab's fade: the server stops a few ms later, while those
        // fades step. Three such stalls come first; the row's own stall
        // begins the same way.
        const auto fadesUnderWay = [this] {
            for (const int k : {Qt::Key_U, Qt::Key_R, Qt::Key_T, Qt::Key_O})
                QTest::keyClick(w->windowHandle(), Qt::Key(k));
            QTest::qWait(600);
            for (const int k : {Qt::Key_R, Qt::Key_T, Qt::Key_O, Qt::Key_U})
                QTest::keyClick(w->windowHandle(), Qt::Key(k));
            QTest::keyClick(w->windowHandle(), Qt::Key_U);
        };
        // From the stall's first ms, before it can be known: levels moved
        // (each reaches every player, and the pads that fade in are making
        // their streams), pads pressed again and stopped.
        QList<std::function<void()>> opening;
        if (midFade) {
            const auto key = [this](int k) { return [this, k] { QTest::keyClick(w->windowHandle(), Qt::Key(k)); }; };
            const auto master = [this](int percent) { return [this, percent] { w->onVolumeChanged(percent); }; };
            opening = {master(70), key(Qt::Key_U), [this] { w->onPanelVolumeChanged(0, 0.7); },
                       master(90), key(Qt::Key_R), [this] { w->onPanelVolumeChanged(0, 1.0); }, master(80)};
        }
        qint64 midFadeStalled = 0;
        for (int round = 0; midFade && round < 3; ++round) {
            fadesUnderWay();
            Resume early{pid_t(server), {}};
            QCOMPARE(::kill(early.pid, SIGSTOP), 0);
            early.later = std::thread([&early] {
                std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
                ::kill(early.pid, SIGCONT);
                early.pid = 0;
            });
            midFadeStalled = std::max(midFadeStalled, longestGapWhilePressing(presses, kStallMs, opening));
            early.later.join();
            longestGapWhilePressing(presses, 500);
        }
        if (midFade)
            fadesUnderWay();
        Resume resume{pid_t(server), {}};
        QCOMPARE(::kill(resume.pid, SIGSTOP), 0);
        if (!killed) {
            resume.later = std::thread([&resume, ms = terminated ? 5 * kStallMs : kStallMs] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                while (!resume.now.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ::kill(resume.pid, SIGCONT);
                resume.sent.store(true);
            });
        }
        AudioEngine* audio = AudioEngine::instance();
        QSignalSpy lost(audio, &AudioEngine::outputLost);
        const MapLockWait mapLock;
        qint64 stalled = longestGapWhilePressing(presses, killed || terminated ? kStallMs * 3 / 4 : kStallMs, opening);
        stalled = std::max(stalled, midFadeStalled);
        // Pads fading, others stopped, players held: the signal closes the
        // window as the program's request does, its question answered, and
        // the engines shut down, while the server is still stopped (or
        // dead). The window is hidden first, and the float engine's render
        // thread, held in the server's client library, is given up to 2 s
        // to end: the close is not held to the window's bound, only to the
        // stall.
        const auto closeOnSigterm = [&] {
            // The signals are taken once in a process: the first row that
            // sends one takes them for every row after it.
            if (!termTaken) {
                // The test goes on after each close: the next signal is a
                // request of its own, not one that insists.
                QVERIFY(TermSignals::install(this, [this](int) {
                    w->storeWindowStateNow();
                    closedByTerm = w->close();
                    return true;
                }));
                termTaken = true;
            }
            closedByTerm = false;
            Modal::setHandler([](const Modal::Request&) -> QVariant { return int(QMessageBox::Discard); });
            QCOMPARE(::kill(::getpid(), SIGTERM), 0);
            QTRY_VERIFY_WITH_TIMEOUT(closedByTerm || resume.sent.load(), 30000);
            Modal::setHandler(nullptr);
            QVERIFY(closedByTerm && !w->isVisible());
            QVERIFY2(!resume.sent.load(), "the window closed only once the server went on");
            resume.now.store(true);
        };
        if (terminated && !killed) {
            closeOnSigterm();
            if (QTest::currentTestFailed())
                return;
        }
        if (killed) {
            QCOMPARE(::kill(resume.pid, SIGKILL), 0);
            resume.pid = 0;
            // The program runs on (a crash ends the test here) and says the output is lost.
            stalled = std::max(stalled, longestGapWhilePressing(presses, kStallMs / 4));
            QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
            QVERIFY(audio->isServerGone() && audio->isOutputLost());
        }
        // What the stall held back comes right after it.
        const qint64 after = longestGapWhilePressing(terminated ? QList<std::function<void()>>{[] {}} : presses, 500);
        w->onStopAll();
        qInfo() << "longest pause of the window: answering" << answering << "ms, stalled" << stalled << "ms, after"
                << after << "ms; mapping a page waited up to" << mapLock.worstMs() << "ms, a thread was held up to"
                << mapLock.heldMs() << "ms";
        // A stall is known 50 to 100 ms after it begins; a busy machine adds
        // to every pause (up to 134 ms with every core busy). Qt's back end
        // starts a player's threads on the window's thread, and starting a
        // thread maps its stack: the window may wait as long as mapping
        // memory did, or as long as the machine held a thread. A window held
        // by the stall waits most of it out (1.2 s and more of 2 s): never
        // more than half of it is allowed. A machine that held a thread for
        // a quarter of the stall leaves nothing to tell the two apart: the
        // pause is then not judged (a quiet run judges it).
        const qint64 machine = std::max(mapLock.worstMs(), mapLock.heldMs());
        const qint64 allowed = std::min<qint64>(std::max<qint64>(250, 3 * answering) + machine, kStallMs / 2);
        if (machine < kStallMs / 4)
            QVERIFY2(std::max(stalled, after) <= allowed,
                     qPrintable(QStringLiteral("the window paused %1 ms in a stall of %2 ms (%3 ms without one)")
                                    .arg(std::max(stalled, after)).arg(kStallMs).arg(answering)));
        else
            qInfo() << "the machine held a thread" << machine << "ms: the window's pause is not judged";
        if (killed) {
            // Nothing more is asked of the dead server's players: presses
            // are refused, and nothing is queued to the players' thread.
            const int queued = audio->callsKeptForServer();
            longestGapWhilePressing(presses, 300);
            w->onStopAll();
            QCOMPARE(audio->callsKeptForServer(), queued);
            if (terminated)
                closeOnSigterm();
            return;
        }
        // The players let go meanwhile are stopped and destroyed, and what
        // was asked of them is made, once the server answers.
        QTRY_COMPARE_WITH_TIMEOUT(audio->playersHeldForServer(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(audio->callsKeptForServer(), 0, 10000);
        if (terminated) {
            // The rows after this one play in a window of their own.
            delete w;
            w = new MainWindow;
            w->musicFadeCombo->setCurrentIndex(w->musicFadeCombo->findText(QStringLiteral("No fade")));
        }
    }
};

QTEST_MAIN(TestMusicEngine)
#include "tst_music_engine.moc"
