#include "Players.h"

#include <algorithm>
#include <chrono>

#include <QAudioOutput>
#include <QDeadlineTimer>
#include <QMediaPlayer>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "DrainGuard.h"
#include "MonoClock.h"
#include "OpLog.h"
#include "SoundServer.h"

Players* Players::instance()
{
    // Never destroyed: at the close its thread may still wait on a server
    // that does not answer, and the process ends without waiting for it.
    static Players* players = new Players;
    return players;
}

Players::Players()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("players"));
    m_host = new QObject;
    m_host->moveToThread(m_thread);
    m_thread->start();
    m_watch = std::make_unique<SoundServer::Watch>(
        [this] {
            DrainGuard::setStalledSince(-1);
            QMetaObject::invokeMethod(this, &Players::lookAtServer, Qt::QueuedConnection);
        },
        [this] { onStalled(); });
    // A player's stream is known by the thread that makes it: Qt's back end
    // makes it on the player's audio render thread, whose own object is the
    // one the player's output signals (see hushGoing).
    DrainGuard::setOwnerHook([]() -> const void* { return QThread::currentThread(); });
}

Players::~Players() = default;

// ---- the players' thread ------------------------------------------------

void Players::post(std::function<void()> work)
{
    m_waiting.fetch_add(1);
    QMetaObject::invokeMethod(
        m_host,
        [this, work = std::move(work)] {
            if (!m_goneNow.load()) {
                applyLevels();
                work();
            }
            m_waiting.fetch_sub(1);
        },
        Qt::QueuedConnection);
}

void Players::postAlways(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_host, std::move(work), Qt::QueuedConnection);
}

void Players::levelAsked(const std::shared_ptr<MediaOutput::Core>& core)
{
    if (!m_watch->answering())
        core->askedInStall.store(true);
    {
        std::lock_guard<std::mutex> lk(m_levelsMx);
        m_levels.push_back(core);
    }
    post([] {});
}

// The levels asked since the last call, each at its latest value. One whose
// player's stream is being made waits for it (see opening). While the
// server does not answer, what a player wrote at the level its output had
// since the server stopped taking sound is put at the new one where it
// lies: Qt's players write on through a stall at their own pace, the level
// multiplied in, and all of it is heard once the server answers. So is a
// level asked in the stall that this thread comes to only after the answer
// (it was held meanwhile, on a loaded machine): what the server has not
// read yet is put at the new level all the same. Below a
// twentieth nothing is put up (a fade held near silence stays silent).
void Players::applyLevels()
{
    constexpr float kLeastScaled = 0.05f;
    std::vector<std::shared_ptr<MediaOutput::Core>> due, held;
    {
        std::lock_guard<std::mutex> lk(m_levelsMx);
        due.swap(m_levels);
    }
    const bool stalled = !m_watch->answering();
    for (const auto& core : due) {
        const std::shared_ptr<MediaPlayer::Core> player = core->player.lock();
        if (player && opening(*player)) {
            held.push_back(core);
            continue;
        }
        const float was = core->taken.load();
        const float level = core->level.load();
        const bool inStall = core->askedInStall.exchange(false) || stalled;
        if (inStall && core->levelDue.load() && was >= kLeastScaled && level != was)
            DrainGuard::scaleSentSince(ownerOf(*core), m_watch->stalledSinceMs(), level / was);
        if (core->applyLevel())
            witness("level", quint64(core->taken.load() * 1000));
    }
    m_levelsHeld = !held.empty();
    if (m_levelsHeld) {
        {
            std::lock_guard<std::mutex> lk(m_levelsMx);
            m_levels.insert(m_levels.end(), held.begin(), held.end());
        }
        hold(nullptr, {});
    }
}

// ---- players whose stream is being made ---------------------------------

// What makes the stream of the output's player: its audio render thread,
// which Qt's back end connects the output's device changes to. The
// output's device never changes, so that connection is the one cut to ask
// (each owner of a player stream on the server is tried). Remembered with
// the output; null while its player has no stream.
const void* Players::ownerOf(MediaOutput::Core& out)
{
    const void* known = out.owner.load();
    if (known && DrainGuard::ownerConnected(known))
        return known;
    QAudioOutput* real = out.real.load();
    if (!real)
        return nullptr;
    constexpr int kMaxOwners = 64;
    const void* owners[kMaxOwners];
    const int count = DrainGuard::playerStreamOwners(owners, kMaxOwners);
    for (int i = 0; i < count; ++i) {
        if (owners[i] != known
            && QObject::disconnect(real, &QAudioOutput::deviceChanged, static_cast<const QObject*>(owners[i]),
                                   nullptr)) {
            out.owner.store(owners[i]);
            return owners[i];
        }
    }
    return nullptr;
}

bool Players::opening(MediaPlayer::Core& core)
{
    if (!core.real || !core.out)
        return false;
    const void* owner = ownerOf(*core.out);
    if (!owner)
        return false;
    if (!DrainGuard::ownerTakenOn(owner))
        return true;
    if (!std::exchange(core.takenOnTold, true))
        report(core.key, [](MediaPlayer& m) { m.reportedStreamTakenOn(); });
    // Given up on by the client library while the server stalled: it plays
    // nothing, and it can go without waiting on the server (see
    // DrainGuard::ownerFailed).
    if (!core.failedTold && DrainGuard::ownerFailed(owner)) {
        core.failedTold = true;
        VX_LOG(QStringLiteral("[Players] the sound server never took a player's stream on; it plays nothing"));
        report(core.key, [](MediaPlayer& m) { m.reportedStreamFailed(); });
        // Given up on just as the server answered: swept now, not at the
        // next stall's end.
        if (m_watch->answering())
            DrainGuard::sweepForsaken();
    }
    return false;
}

bool Players::waits(MediaPlayer::Core& core)
{
    if (core.startHeld) {
        if (!m_watch->answering())
            return true;
        core.startHeld = false;
    }
    return opening(core);
}

// Holds the call until the player's stream is taken on (a null player:
// only has the held levels looked at again).
void Players::hold(const std::shared_ptr<MediaPlayer::Core>& core, std::function<void()> call)
{
    if (core) {
        core->held.push_back(std::move(call));
        if (std::find(m_holding.begin(), m_holding.end(), core) == m_holding.end())
            m_holding.push_back(core);
    }
    if (!m_heldLook) {
        m_heldLook = new QTimer(m_host);
        m_heldLook->setInterval(kHeldLookMs);
        connect(m_heldLook, &QTimer::timeout, m_host, [this] { runHeld(); });
    }
    if (!m_heldLook->isActive())
        m_heldLook->start();
}

void Players::runHeld()
{
    if (m_goneNow.load()) {
        // Nothing more is asked of its players (the calls hold their player).
        for (const std::shared_ptr<MediaPlayer::Core>& core : m_holding)
            core->held.clear();
        m_holding.clear();
        m_heldLook->stop();
        return;
    }
    for (std::size_t i = 0; i < m_holding.size();) {
        const std::shared_ptr<MediaPlayer::Core> core = m_holding[i];
        while (!core->held.empty() && !waits(*core)) {
            std::function<void()> call = std::move(core->held.front());
            core->held.erase(core->held.begin());
            call();
        }
        if (core->held.empty())
            m_holding.erase(m_holding.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
    if (m_levelsHeld)
        applyLevels();
    if (m_holding.empty() && !m_levelsHeld)
        m_heldLook->stop();
}

// A call into the real output, made on the players' thread: held behind
// the calls held for the player it was set on. Qt's output calls into its
// player as it is muted or destroyed, and that waits on the server while
// the player's stream is being made (see opening).
void Players::callOutput(const std::shared_ptr<MediaOutput::Core>& out, std::function<void()> call)
{
    const std::shared_ptr<MediaPlayer::Core> player = out->player.lock();
    if (player && (!player->held.empty() || opening(*player)))
        hold(player, std::move(call));
    else
        call();
}

// A call asked of the player, as the n-th: made now, or held behind its
// calls held before. Its first start is held while the server does not
// answer (see startHeld), and never made once it is let go meanwhile.
void Players::callPlayer(const std::shared_ptr<MediaPlayer::Core>& core, quint64 n,
                         const std::function<void(QMediaPlayer&)>& call, bool starts)
{
    auto run = [this, core, n, call, starts] {
        made(*core, n);
        if (starts) {
            if (core->startDropped)
                return;
            if (!std::exchange(core->started, true))
                witness("start", core->key);
        }
        if (core->real)
            call(*core->real);
    };
    if (starts && !core->started && !core->startDropped && !m_watch->answering())
        core->startHeld = true;
    if (!core->held.empty() || waits(*core))
        hold(core, std::move(run));
    else
        run();
}

void Players::made(MediaPlayer::Core& core, quint64 n, const char* what)
{
    core.done = n;
    witness(what, core.key);
}

void Players::witness(const char* what, quint64 key)
{
    std::lock_guard<std::mutex> lk(m_witnessMx);
    if (m_witness)
        m_witness(what, key);
}

void Players::setWitness(Witness w)
{
    std::lock_guard<std::mutex> lk(m_witnessMx);
    m_witness = std::move(w);
}

// The real player, its reports sent to the window's thread with the number
// of the last call it had carried out when it made them. Its record is
// looked at only while it is still there: a player parked once its server
// has gone outlives it, and may still signal.
void Players::makePlayer(const std::shared_ptr<MediaPlayer::Core>& core)
{
    auto* p = new QMediaPlayer;
    core->real = p;
    witness("make", core->key);
    const auto tell = [this, record = std::weak_ptr<MediaPlayer::Core>(core),
                       key = core->key](auto fn) {
        if (const std::shared_ptr<MediaPlayer::Core> c = record.lock())
            report(key, [fn, done = c->done](MediaPlayer& m) { fn(m, done); });
    };
    connect(p, &QMediaPlayer::playbackStateChanged, p, [tell](QMediaPlayer::PlaybackState st) {
        tell([st](MediaPlayer& m, quint64 done) { m.reportedState(st, done); });
    });
    connect(p, &QMediaPlayer::mediaStatusChanged, p, [tell](QMediaPlayer::MediaStatus st) {
        tell([st](MediaPlayer& m, quint64 done) { m.reportedStatus(st, done); });
    });
    connect(p, &QMediaPlayer::positionChanged, p, [tell](qint64 ms) {
        tell([ms](MediaPlayer& m, quint64 done) { m.reportedPosition(ms, done); });
    });
    connect(p, &QMediaPlayer::durationChanged, p, [tell](qint64 ms) {
        tell([ms](MediaPlayer& m, quint64 done) { m.reportedDuration(ms, done); });
    });
    connect(p, &QMediaPlayer::seekableChanged, p, [tell](bool on) {
        tell([on](MediaPlayer& m, quint64 done) { m.reportedSeekable(on, done); });
    });
    connect(p, &QMediaPlayer::errorOccurred, p, [tell](QMediaPlayer::Error e, const QString& text) {
        tell([e, text](MediaPlayer& m, quint64 done) { m.reportedError(e, text, done); });
    });
}

void Players::report(quint64 key, std::function<void(MediaPlayer&)> fn)
{
    QMetaObject::invokeMethod(
        this,
        [this, key, fn = std::move(fn)] {
            if (MediaPlayer* m = m_all.value(key))
                fn(*m);
        },
        Qt::QueuedConnection);
}

// The real player and its output go: at once, or kRetireMs later for one
// that stopped by itself (once its stream is made: see opening). Qt 6.4's
// sound-server output asks the server to drain its stream whenever the
// stream runs dry, as it does at the end, and never withdraws that
// request: by a second later the answer has come (and DrainGuard drops one
// that comes later still).
void Players::endPlayer(const std::shared_ptr<MediaPlayer::Core>& core)
{
    if (core->startHeld)
        dropHeldStart(core);
    if (!core->held.empty() || waits(*core))
        hold(core, [this, core] { endNow(core); });
    else
        endNow(core);
}

// A player let go before its start, held for a stalled server, was made:
// it has no stream, so nothing it was asked waits on the server. What was
// held for it is made now but its starts, and it goes at once.
void Players::dropHeldStart(const std::shared_ptr<MediaPlayer::Core>& core)
{
    core->startHeld = false;
    core->startDropped = true;
    core->endAfterMs = 0;
    m_holding.erase(std::remove(m_holding.begin(), m_holding.end(), core), m_holding.end());
    std::vector<std::function<void()>> held;
    held.swap(core->held);
    for (std::function<void()>& call : held)
        call();
}

void Players::endNow(const std::shared_ptr<MediaPlayer::Core>& core)
{
    // It stays among the players let go until it is destroyed, which can
    // wait on a server that has just stalled: the stall's hush finds it
    // meanwhile by what made its streams. Its output is taken from there
    // first, under the lock that looks at it.
    auto finish = [this, core] {
        const auto forget = [this, &core] {
            std::lock_guard<std::mutex> lk(m_goingMx);
            m_going.erase(std::remove_if(m_going.begin(), m_going.end(),
                                         [&core](const Going& g) { return g.key == core->key; }),
                          m_going.end());
        };
        if (m_goneNow.load()) {
            forget();
            witness("parked", core->key);
            return;   // destroying it could wait for ever on the dead server
        }
        QAudioOutput* output = nullptr;
        if (core->endWith) {
            std::lock_guard<std::mutex> lk(m_goingMx);
            output = core->endWith->real.exchange(nullptr);
        }
        witness("end", core->key);
        delete std::exchange(core->real, nullptr);
        delete output;
        forget();
    };
    if (core->endAfterMs > 0)
        QTimer::singleShot(core->endAfterMs, m_host, finish);
    else
        finish();
}

// What is queued now is carried out, and nothing is held (see opening).
bool Players::settle(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        auto done = std::make_shared<QSemaphore>();
        auto idle = std::make_shared<std::atomic<bool>>(false);
        postAlways([this, done, idle] {
            idle->store(m_holding.empty() && !m_levelsHeld);
            done->release();
        });
        if (!done->tryAcquire(1, int(std::max<qint64>(0, deadline.remainingTime()))))
            return false;
        if (idle->load())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kHeldLookMs);
    }
}

void Players::holdThread(bool hold)
{
    {
        std::lock_guard<std::mutex> lk(m_holdMx);
        m_hold = hold;
    }
    m_holdCv.notify_all();
    if (!hold)
        return;
    postAlways([this] {
        std::unique_lock<std::mutex> lk(m_holdMx);
        m_holdCv.wait(lk, [this] { return !m_hold; });
    });
}

// ---- the window's side of the players -----------------------------------

quint64 Players::add(MediaPlayer* player)
{
    const quint64 key = ++m_nextKey;
    m_all.insert(key, player);
    return key;
}

void Players::remove(quint64 key)
{
    m_all.remove(key);
}

int Players::going() const
{
    std::lock_guard<std::mutex> lk(m_goingMx);
    return int(m_going.size());
}

void Players::park(MediaPlayer* player, MediaOutput* output)
{
    if (player) {
        QObject::disconnect(player, nullptr, nullptr, nullptr);
        player->park();
        player->setParent(nullptr);
    }
    if (output) {
        output->park();
        output->setParent(nullptr);
    }
}

// Every player let go comes here. One that still plays, or whose queue is
// to be dropped (how), goes at once: only its destruction drops what its
// stream has queued, which a stop or a pause would let be heard. One that
// stopped by itself (its end) goes kRetireMs later. A player whose server
// has gone is parked: stopping or destroying it could wait for ever.
void Players::letGo(MediaPlayer* player, MediaOutput* output, How how)
{
    const bool answeringNow = askServer();
    if (!stillOurs()) {
        park(player, output);
        return;
    }
    if (!player) {
        delete output;
        return;
    }
    QObject::disconnect(player, nullptr, nullptr, nullptr);
    if (!output)
        output = player->audioOutput();
    if (output && player->audioOutput() != output)
        delete std::exchange(output, nullptr);
    const std::shared_ptr<MediaPlayer::Core> core = player->m_core;
    if (output) {
        core->endWith = output->core();
        output->park();   // it goes with its player, not before
    }
    const bool ended = how == How::AsItStands && player->playbackState() == QMediaPlayer::StoppedState;
    core->endAfterMs = ended ? kRetireMs : 0;
    core->gone = true;
    {
        std::lock_guard<std::mutex> lk(m_goingMx);
        m_going.push_back({core->key, core->endWith, output ? output->device().id() : QByteArray(), {}});
    }
    // Before its destruction can begin: a stall found later still finds it.
    noteOwners();
    post([this, core] { endPlayer(core); });
    // The proxies go from the event loop: this may be a report of the player's own.
    remove(core->key);
    player->deleteLater();
    if (output)
        output->deleteLater();
    if (!answeringNow) {
        const qint64 since = m_answeringSource ? 0 : m_watch->stalledSinceMs();
        hushGoing(since);
        hushSinks(since);
    }
}

// ---- hushing what was let go --------------------------------------------

// The streams each player let go made itself, told from the others on its
// sink: Qt's back end makes a player's stream on the player's audio render
// thread, and connects the player's output to that thread's own object
// (DrainGuard notes it as the stream's owner). An owner the output is
// connected to is that player's: the connection is cut (the output is not
// to reach its threads again) and the owner noted with the player, which
// keeps it until the player is destroyed. An owner is only compared, never
// reached through. Safe from any thread: the players' thread takes a
// player's output out of the list, under the same lock, before it
// destroys it.
void Players::noteOwners()
{
    constexpr int kMaxOwners = 64;
    const void* owners[kMaxOwners];
    const int count = DrainGuard::playerStreamOwners(owners, kMaxOwners);
    std::lock_guard<std::mutex> lk(m_goingMx);
    for (Going& g : m_going) {
        if (!g.output)
            continue;
        if (QAudioOutput* out = g.output->real.load()) {
            for (int i = 0; i < count; ++i) {
                if (QObject::disconnect(out, nullptr, static_cast<const QObject*>(owners[i]), nullptr)) {
                    g.owners.push_back(owners[i]);
                    const void* none = nullptr;
                    g.output->owner.compare_exchange_strong(none, owners[i]);
                }
            }
        }
        // One found before (by the output's device changes: see opening)
        // is no longer connected to be found so.
        if (const void* known = g.output->owner.load();
            known && std::find(g.owners.begin(), g.owners.end(), known) == g.owners.end())
            g.owners.push_back(known);
    }
}

void Players::hushGoing(qint64 since)
{
    noteOwners();
    std::lock_guard<std::mutex> lk(m_goingMx);
    for (const Going& g : m_going)
        for (const void* owner : g.owners)
            DrainGuard::hushStreamsOf(owner, since);
}

// Beyond each player's own streams, the streams of a sink are hushed only
// when no other player may still be heard on it: a sound the operator did
// not stop is never hushed. A player on the default output without a device
// named could be on any sink: then only a stop of every player hushes
// sink-wide.
void Players::hushSinks(qint64 since)
{
    QSet<QByteArray> heard;
    bool heardAnywhere = false;
    for (const MediaPlayer* p : std::as_const(m_all)) {
        if (p->playbackState() == QMediaPlayer::StoppedState || p->isParked())
            continue;
        const QByteArray device = p->audioOutput() ? p->audioOutput()->device().id() : QByteArray();
        heardAnywhere = heardAnywhere || device.isEmpty();
        heard.insert(device);
    }
    if (heard.isEmpty()) {
        DrainGuard::hushPlayerStreams(nullptr, since);
        return;
    }
    if (heardAnywhere)
        return;
    QSet<QByteArray> stopped;
    {
        std::lock_guard<std::mutex> lk(m_goingMx);
        for (const Going& g : m_going)
            if (!g.device.isEmpty())
                stopped.insert(g.device);
    }
    for (const QByteArray& device : std::as_const(stopped))
        if (!heard.contains(device))
            DrainGuard::hushPlayerStreams(device.constData(), since);
}

// On the watch's thread, the moment the server is found stalled: the
// players let go before anyone knew are hushed now, not at the window's
// next turn, and a player stream let go from now until the server answers
// is hushed as it goes (its player destroyed before its sink could be
// hushed); the sinks are looked at from the window's thread.
void Players::onStalled()
{
    const qint64 since = m_watch->stalledSinceMs();
    DrainGuard::setStalledSince(since);
    hushGoing(since);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_answeringSource && going() > 0)
                hushSinks(m_watch->stalledSinceMs());
            lookAtServer();
        },
        Qt::QueuedConnection);
}

// ---- the server ---------------------------------------------------------

bool Players::askServer()
{
    if (m_answeringSource)
        return m_answeringSource();
    m_watch->keepAwake();
    return m_watch->answering();
}

bool Players::lookAtServer()
{
    const bool answers = askServer();
    if (!answers && m_stalledAtMs < 0) {
        // Dated from when the watch last heard the server, not from when it
        // found that it no longer does (a second or so later): what was
        // asked in between was held by the stall too.
        qint64 quietMs = 0;
        if (!m_answeringSource) {
            const qint64 steadyNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
            quietMs = std::clamp<qint64>(steadyNow - m_watch->stalledSinceMs(), 0, kQuietBeforeFoundMs);
        }
        m_stalledAtMs = MonoClock::ms() - quietMs;
        emit stallBegan();
    } else if (answers && m_stalledAtMs >= 0) {
        // A server killed in its stall "answers" too: nothing listens any
        // more. Who answers is looked at afresh by the next stillOurs.
        m_serverCheckedAtMs = 0;
        DrainGuard::sweepForsaken();
        emit stallEnded(std::exchange(m_stalledAtMs, -1), MonoClock::ms());
    }
    return answers;
}

qint64 Players::stalledSinceMs() const
{
    return m_watch->stalledSinceMs();
}

void Players::forgetServer()
{
    m_idSource = {};
    m_answeringSource = {};
    m_playersServer = 0;
    m_serverCheckedAtMs = 0;
    m_gone = false;
    m_goneNow.store(false);
    m_stalledAtMs = -1;
}

// The first server seen is the players' own; once another answers, or
// none, it has gone for good for this process (Qt cannot follow it: see
// SoundServer.h).
bool Players::stillOurs()
{
    if (m_gone)
        return false;
    // Asked at most every kServerCheckMs: a burst of presses or pre-buffers
    // does not knock on the server's door each time.
    const qint64 now = MonoClock::ms();
    if (m_playersServer > 0 && m_serverCheckedAtMs > 0 && now - m_serverCheckedAtMs < kServerCheckMs)
        return true;
    m_serverCheckedAtMs = now;
    const qint64 id = m_idSource ? m_idSource() : SoundServer::currentId();
    if (id < 0)
        return true;   // not a local server: nothing can be told
    // Nothing answering counts as gone even at the first look: the back end
    // keeps the outputs it listed once its server has gone, and a player
    // started then crashes in its render thread.
    if (m_playersServer == 0 && id > 0) {
        m_playersServer = id;
        return true;
    }
    if (id > 0 && id == m_playersServer)
        return true;
    VX_LOG(QStringLiteral("[Players] the sound server the players were made on has gone; "
                          "no player is made again until the program starts anew"));
    m_gone = true;
    m_goneNow.store(true);
    // Players let go before it was known are left too (see endPlayer).
    postAlways([this] {
        std::vector<Going> parked;
        {
            std::lock_guard<std::mutex> lk(m_goingMx);
            parked.swap(m_going);
        }
        for (const Going& g : parked)
            witness("parked", g.key);
    });
    return false;
}
