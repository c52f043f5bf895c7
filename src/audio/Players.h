#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "MediaPlayer.h"

class QAudioOutput;
class QMediaPlayer;
class QThread;
class QTimer;
namespace SoundServer {
class Watch;
}

// What the real output behind a MediaOutput is, on the players' thread.
struct MediaOutput::Core
{
    std::atomic<QAudioOutput*> real{nullptr};   // made and destroyed on the players' thread
    std::atomic<float> level{1.0f};             // the latest level asked
    std::atomic<bool> levelDue{false};          // asked and not taken yet
    std::atomic<float> taken{1.0f};             // the level the real output took last
    // Asked while the server did not answer: put on what the player wrote
    // in the stall even when the players' thread comes to it only after
    // the answer (what the server has not read yet of it).
    std::atomic<bool> askedInStall{false};
    // What makes the stream of the player it is set on (its audio render
    // thread), once known; only compared, never reached through.
    std::atomic<const void*> owner{nullptr};
    std::weak_ptr<MediaPlayer::Core> player;    // the players' thread's own
    bool applyLevel();
};

// What the real player behind a MediaPlayer is, on the players' thread.
struct MediaPlayer::Core
{
    quint64 key = 0;
    QMediaPlayer* real = nullptr;   // the players' thread's own
    quint64 done = 0;               // the number of the last call it carried out (players' thread)
    bool parked = false;            // the window's thread's own
    bool gone = false;              // let go: its end is asked (the window's thread's own)
    // Set when the player is let go: how long after its end is asked the
    // real player goes, and the output that goes with it.
    int endAfterMs = 0;
    std::shared_ptr<MediaOutput::Core> endWith;
    // The players' thread's own: its output, and the calls held while its
    // stream is being made (see Players::opening).
    std::shared_ptr<MediaOutput::Core> out;
    std::vector<std::function<void()>> held;
    // Whether a play or a pause has been made on it (its stream may be on
    // the server), and whether its first is held until the server answers
    // (players' thread).
    bool started = false;
    bool startHeld = false;
    bool startDropped = false;      // let go with its start held: it never starts
    bool takenOnTold = false;       // its stream's being taken on is reported (players' thread)
    bool failedTold = false;        // its stream's failure is reported (players' thread)
};

// The media players and the sound server's health, in one place.
//
// It owns the players' thread: every Qt media player and audio output the
// program makes (the engine's, those made ready ahead, the warm-up, the
// output probe, the trim dialog's and the debug window's) is made, called
// and destroyed there, through MediaPlayer and MediaOutput. Calls go there
// in the order they are asked; a level goes before any call queued after
// it was asked, at its latest value. A sound server that stalls, or dies,
// holds nothing on the window's thread. Nor does it hold the players'
// thread: a call into a player whose stream the server has not taken on
// yet would wait for the server inside Qt's back end, so the player's
// calls and level are held, in order, until the server has taken its
// stream on (opening). A level moved while the server does not answer is put on
// what the players wrote meanwhile, where it lies (DrainGuard): they write
// on through a stall, and all of it is heard once it answers.
//
// It watches the server (SoundServer::Watch): whether it answers now,
// whether it is still the one the players were made on (once another
// answers, or none, it has gone for good and every player is parked: left
// as it is, never touched again), and it tells when the server stalls and
// when it answers again.
//
// A player's first play (or pause) asked while the server does not answer
// is held, with what is asked after it, until it answers: only that makes
// the player's stream, and a stream asked of a stalled server is made by it
// at the answer however soon the player went. A player let go with its
// start still held goes at once and never makes one: a stall, however long
// and however many presses it holds, leaves on the server only the streams
// of the players still there at its end.
//
// It lets players go (letGo): each is cut off from whoever listened, and
// stopped and destroyed on the players' thread after what was asked before.
// While the server does not answer, or from the moment it is found
// stalled, what a player let go still has on the server is hushed at once
// (DrainGuard): a stopped sound is not heard when the server answers again.
class Players : public QObject
{
    Q_OBJECT
public:
    static Players* instance();

    // How a player let go ends: as its state asks (a second late when it
    // stopped by itself: see letGo), or at once.
    enum class How { AsItStands, DropQueue };
    static constexpr int kRetireMs = 1000;

    // The work runs on the players' thread, after what was queued before
    // (the levels asked meanwhile first).
    void post(std::function<void()> work);

    // ---- the server ----------------------------------------------------
    // The one record of the server's health. lookAtServer looks whether
    // it answers now (never waits) and keeps the watch looking for the next
    // while; the first look that finds it stalled notes when (MonoClock) and
    // says stallBegan, the first that finds it answering again says
    // stallEnded. The watch's own findings are looked at as they come.
    // Whether it answers.
    bool lookAtServer();
    // What the last look found; asks nothing.
    bool answering() const { return m_stalledAtMs < 0; }
    // When the stall now going on was first found (MonoClock ms); -1: none.
    qint64 stalledAtMs() const { return m_stalledAtMs; }
    // Whether who answers can be told (a local server, seen): a loss is
    // then known from the server itself, never guessed from sounds that
    // stand still.
    bool knowsServer() const { return m_playersServer > 0 && !m_gone; }
    // Whether the server the players were made on still answers (looked at
    // at most every kServerCheckMs); false for good once it has gone.
    bool stillOurs();
    bool isGone() const { return m_gone; }
    // While stalled: since when the server has taken nothing (steady ms).
    qint64 stalledSinceMs() const;
    // A fresh start of the server's record: the next look finds the
    // players' server anew (an engine made again, in tests).
    void forgetServer();
    // Stand-ins for who answers (SoundServer::currentId) and whether it
    // answers (the watch), for tests. Who answers is looked at afresh from
    // the new source.
    void setServerIdSource(std::function<qint64()> source)
    {
        m_idSource = std::move(source);
        m_playersServer = 0;
        m_serverCheckedAtMs = 0;
    }
    void setAnsweringSource(std::function<bool()> source) { m_answeringSource = std::move(source); }
    static constexpr int kServerCheckMs = 100;
    // The most a stall is dated back from when it is found.
    static constexpr qint64 kQuietBeforeFoundMs = 3000;

    // ---- players -------------------------------------------------------
    // Cuts the player off, and has it and its output stopped and destroyed
    // on the players' thread (or parked, when the server has gone). Both
    // proxies are destroyed here. Either may be null.
    void letGo(MediaPlayer* player, MediaOutput* output, How how);
    // Players let go and not yet destroyed on the players' thread.
    int going() const;
    // Calls queued to the players' thread and not yet made.
    int waiting() const { return m_waiting.load(); }
    // Every player alive on this side.
    QList<MediaPlayer*> all() const { return m_all.values(); }

    // Waits at most waitMs for the players' thread to carry out what is
    // queued now, and what it holds for players whose stream is being made;
    // whether it did. For the close and for tests: the window never waits
    // otherwise.
    bool settle(int waitMs);
    // Tests: hold the players' thread as a stalled server would, and let it go.
    void holdThread(bool hold);
    // Tests: told on the players' thread of each call made into a real
    // player or output, with the player's key: "make", "call" (any call
    // asked of it), "end" (destroyed), "parked" (left as it is: its server
    // has gone); "start" for its first play or pause made (after its
    // "call"); and
    // "level" for a level taken, with the level in thousandths in place of a
    // key.
    using Witness = std::function<void(const char* what, quint64 key)>;
    void setWitness(Witness w);

    // ---- for MediaPlayer and MediaOutput -------------------------------
    quint64 add(MediaPlayer* player);
    void remove(quint64 key);
    void levelAsked(const std::shared_ptr<MediaOutput::Core>& core);
    // On the players' thread.
    void makePlayer(const std::shared_ptr<MediaPlayer::Core>& core);
    // starts: the call is a play or a pause (see startHeld).
    void callPlayer(const std::shared_ptr<MediaPlayer::Core>& core, quint64 n,
                    const std::function<void(QMediaPlayer&)>& call, bool starts);
    void endPlayer(const std::shared_ptr<MediaPlayer::Core>& core);
    void callOutput(const std::shared_ptr<MediaOutput::Core>& out, std::function<void()> call);
    void made(MediaPlayer::Core& core, quint64 n, const char* what = "call");
    // Held calls are looked at this often while any wait.
    static constexpr int kHeldLookMs = 10;

signals:
    // The server is found not answering (see lookAtServer).
    void stallBegan();
    // A stalled server answers again (it may have died in its stall: who
    // answers is looked at afresh by the next stillOurs).
    void stallEnded(qint64 stalledAtMs, qint64 answeredAtMs);

private:
    Players();
    ~Players() override;
    void applyLevels();
    // Whether the player's stream is being made: it is on the server and
    // the server has not taken it on yet. Qt's back end makes it on the
    // player's audio render thread, which holds a lock that every call into
    // the player or its output takes until then: a call made meanwhile
    // waits for the server, for as long as it stalls. Such calls, and the
    // player's level, are held until the stream is taken on, in order; the
    // players' thread goes on with the others. (Not until it sends sound: a
    // player stopped just as its stream was made never does.)
    bool opening(MediaPlayer::Core& core);
    // Whether the player's held calls wait: its stream is being made, or its
    // first start waits for the server to answer.
    bool waits(MediaPlayer::Core& core);
    const void* ownerOf(MediaOutput::Core& out);
    void hold(const std::shared_ptr<MediaPlayer::Core>& core, std::function<void()> call);
    void runHeld();
    void endNow(const std::shared_ptr<MediaPlayer::Core>& core);
    void dropHeldStart(const std::shared_ptr<MediaPlayer::Core>& core);
    // Queues work whatever has become of the server (settle, holdThread).
    void postAlways(std::function<void()> work);
    void report(quint64 key, std::function<void(MediaPlayer&)> fn);
    void witness(const char* what, quint64 key);
    void park(MediaPlayer* player, MediaOutput* output);
    // What made the streams of the players let go, noted with each (under
    // m_goingMx); and those streams hushed where they lie on the server.
    void noteOwners();
    void hushGoing(qint64 since);
    void hushSinks(qint64 since);
    void onStalled();
    // Whether the server answers now, as the watch (or a test) says,
    // keeping the watch looking for the next while; notes nothing.
    bool askServer();

    QThread* m_thread = nullptr;
    QObject* m_host = nullptr;   // lives on the players' thread
    std::unique_ptr<SoundServer::Watch> m_watch;

    // The window's thread's own.
    QHash<quint64, MediaPlayer*> m_all;
    quint64 m_nextKey = 0;
    std::function<qint64()> m_idSource;
    std::function<bool()> m_answeringSource;
    qint64 m_playersServer = 0;     // the server the players were made on; 0: none yet
    qint64 m_serverCheckedAtMs = 0;
    bool m_gone = false;
    // The same, for the players' thread: once the server has gone, nothing
    // more is asked of a real player or output, and none is destroyed.
    std::atomic<bool> m_goneNow{false};
    qint64 m_stalledAtMs = -1;      // see stalledAtMs

    // Players let go, until the players' thread has destroyed them (their
    // destruction can wait on a stalled server: they are hushed meanwhile).
    // owners: what made the player's streams, found while its output was
    // there to ask (see noteOwners).
    struct Going
    {
        quint64 key;
        std::shared_ptr<MediaOutput::Core> output;
        QByteArray device;
        std::vector<const void*> owners;
    };
    mutable std::mutex m_goingMx;
    std::vector<Going> m_going;

    std::mutex m_levelsMx;
    std::vector<std::shared_ptr<MediaOutput::Core>> m_levels;
    // The players' thread's own: players with calls held, and the timer
    // that looks at them (and at levels held) until none are.
    std::vector<std::shared_ptr<MediaPlayer::Core>> m_holding;
    QTimer* m_heldLook = nullptr;
    bool m_levelsHeld = false;
    std::atomic<int> m_waiting{0};

    std::mutex m_holdMx;
    bool m_hold = false;
    std::condition_variable m_holdCv;
    std::mutex m_witnessMx;
    Witness m_witness;
};
