// The sound server and the outputs as the media players' engine meets
// them: a stall told and its end, a server gone for good, players let go,
// a start with no output, and an output lost (its server gone, or its
// sounds standing still where the server cannot be told) and found again
// by a silent probe. The players' thread, the watch on the
// server and the hush of what a stall holds are Players'.
#include "AudioEngine.h"
#include "AudioEngineUtil.h"

#include "MediaPlayer.h"
#include <QMediaDevices>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "FileCheck.h"
#include "HeapUse.h"
#include "MonoClock.h"
#include "OpLog.h"

using namespace AudioEngineUtil;

// ---- the sound server and the outputs -----------------------------------

// A stalled server answers again. One that died in its stall "answers"
// too: it is a lost output, its players parked, and nothing says it
// answers. Otherwise the fades a stall held go on from where they were
// (see holdClocks), and what it gave up on is taken over.
void AudioEngine::serverAnswersAgain(qint64 stalledAtMs, qint64 answeredAtMs)
{
    // Told in the middle of whatever looked at the server: what ends
    // sounds comes from the event loop.
    if (!m_players->stillOurs()) {
        QMetaObject::invokeMethod(this, &AudioEngine::checkServer, Qt::QueuedConnection);
        return;
    }
    holdClocks(stalledAtMs, answeredAtMs);
    emit soundServerAnswers();
    QMetaObject::invokeMethod(this, &AudioEngine::takeOverFailedStreams, Qt::QueuedConnection);
}

// The server is found stalled, a second or so after it took its last
// sound (Players dates the stall from then). A run started in between was
// not heard, whatever its reports said meanwhile: its fade-in rises from
// silence once the server answers, and its start is not checked as if the
// stall had not held it.
void AudioEngine::stallFound()
{
    const qint64 stalledAt = m_players->stalledAtMs();
    for (PlaybackSlot* s : std::as_const(m_slots)) {
        if (s->stream || !s->player || !s->active || s->stopFading || s->startCalledAtMs == 0 || s->fadeInMs <= 10
            || s->startCalledAtMs + s->fadeInMs <= stalledAt || (s->startHeard && s->heardStartAtMs < stalledAt))
            continue;
        s->startHeard = false;
        s->startedInStall = true;
        s->anchorPosMs = -1;
        s->anchorAtMs = 0;
        dropTimer(s->startCheckTimer);
        killFadeIn(*s);
        startFadeIn(*s);
    }
    emit soundServerStalled();
}

void AudioEngine::checkServer()
{
    if (!m_players->stillOurs() && !m_outputLost)
        loseOutput();
}

// A new player may be made: an output is listed and the players' server is
// still there.
bool AudioEngine::canMakePlayers()
{
    return hasAnyOutput() && m_players->stillOurs();
}

void AudioEngine::retirePlayer(MediaPlayer* player, MediaOutput* output, Retire how)
{
    if (player)
        detachPlayer(player);
    m_players->letGo(player, output, how);
    HeapUse::trimSoon();
}

// Qt 6.4's ffmpeg back end crashes when a player starts with no output
// device at all, so nothing is started then.
bool AudioEngine::hasAnyOutput()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

void AudioEngine::reportNoOutput(const QString& id)
{
    VX_LOG(QStringLiteral("[AudioEngine] no audio output device; not playing ") + id);
    reportFailedStart(id, tr("No audio output device"));
}

// Reported from the event loop, after the caller has announced the start.
void AudioEngine::reportFailedStart(const QString& id, const QString& why)
{
    QMetaObject::invokeMethod(
        this,
        [this, id, why] {
            emit playbackError(id, why);
            emitStoppedAndMaybeAll(id);
        },
        Qt::QueuedConnection);
}

// ---- a lost output ------------------------------------------------------

// The media back end says nothing when its sound server goes away: its
// players stay "playing" with their positions frozen, and a new player never
// moves either. Standing positions are the sign.
void AudioEngine::watchForStalls(PlaybackSlot& s)
{
    s.lastPosMs = -1;
    s.lastMoveAtMs = MonoClock::ms();
    if (!m_stallTimer) {
        m_stallTimer = new QTimer(this);
        m_stallTimer->setInterval(kStallCheckMs);
        connect(m_stallTimer, &QTimer::timeout, this, &AudioEngine::checkOutput);
    }
    if (!m_stallTimer->isActive()) {
        m_lastStallCheckMs = MonoClock::ms();
        m_stallTimer->start();
    }
}

void AudioEngine::checkOutput()
{
    const qint64 now = MonoClock::ms();
    // This thread stood still itself (the reports could not come): start
    // counting again rather than blame the output.
    const bool threadStalled = now - m_lastStallCheckMs > 3 * kStallCheckMs;
    m_lastStallCheckMs = now;
    lookForStall();   // a stall told, and the clocks it held moved on
    if (!m_outputLost && !m_slots.isEmpty() && !m_players->stillOurs()) {
        loseOutput();
        return;
    }
    int playing = 0;
    int stalled = 0;
    for (PlaybackSlot* s : std::as_const(m_slots)) {
        if (!s->active || s->startPending || !s->player || s->player->playbackState() != QMediaPlayer::PlayingState
            || stillArriving(*s))
            continue;
        ++playing;
        if (threadStalled)
            s->lastMoveAtMs = now;
        else if (now - s->lastMoveAtMs >= kStallLimitMs)
            ++stalled;
    }
    if (playing == 0) {
        if (m_stallTimer)
            m_stallTimer->stop();
        return;
    }
    // Where who answers can be told, a loss is known from the server
    // itself (gone, or a stream it gave up on): sounds that stand still
    // while the players catch up after a stall, on a loaded machine, are no
    // loss. Only where nothing can be told do they say the output is lost.
    if (!m_outputLost && stalled == playing && !m_players->knowsServer())
        loseOutput();
}

void AudioEngine::loseOutput()
{
    VX_LOG(QStringLiteral("[AudioEngine] output lost: the playing sounds stand still; they end now"));
    m_outputLost = true;
    if (m_stallTimer)
        m_stallTimer->stop();
    const QList<QString> ids = activeIds();
    if (m_players->isGone()) {
        // Its players are left as they are: touching them can hang. Every
        // slot goes; those that played report their end.
        const QList<QString> all = m_slots.keys();
        for (const QString& id : all) {
            removeSlot(id);
            if (ids.contains(id))
                emitStoppedAndMaybeAll(id);
        }
        clearBuffer();
        emit outputLost();
        return;
    }
    for (const QString& id : ids)
        stopAtOnce(id);
    clearBuffer();
    m_probeDelayMs = kProbeFirstMs;
    if (!m_probeTimer) {
        m_probeTimer = new QTimer(this);
        m_probeTimer->setSingleShot(true);
        m_probeTimer->setObjectName(QStringLiteral("audioProbe"));
        connect(m_probeTimer, &QTimer::timeout, this, &AudioEngine::probeOutput);
    }
    m_probeTimer->start(m_probeDelayMs);
    emit outputLost();
}

// Plays the silent warm-up file at volume 0: a position that moves, or its
// end, says the output works again.
void AudioEngine::probeOutput()
{
    if (!m_outputLost || m_probe)
        return;
    const QString file = warmupFilePath();
    if (!FileCheck::isRegularFile(file) || !canMakePlayers() || lookForStall()) {
        if (m_players->isGone())
            return;   // no player can be made again: no more probes
        probeDone(false);
        return;
    }
    auto* output = new MediaOutput(this);
    m_probe = new MediaPlayer(this);
    output->setParent(m_probe);
    MediaPlayer* probe = m_probe;
    output->setVolume(0);
    auto moved = [this, probe] {
        if (m_probe == probe)
            probeDone(true);
    };
    connect(probe, &MediaPlayer::positionChanged, this, [moved](qint64 pos) {
        if (pos > 0)
            moved();
    });
    connect(probe, &MediaPlayer::mediaStatusChanged, this, [moved](QMediaPlayer::MediaStatus st) {
        if (st == QMediaPlayer::EndOfMedia)
            moved();
    });
    QTimer::singleShot(kProbeWaitMs, probe, [this, probe] {
        if (m_probe == probe)
            probeDone(false);
    });
    probe->setAudioOutput(output);
    probe->setSource(QUrl::fromLocalFile(file));
    probe->play();
}

void AudioEngine::probeDone(bool moved)
{
    // As it stands: a silent probe has nothing to drop, and it may be let
    // go from within a report of its back end's, which goes on using it.
    if (MediaPlayer* probe = std::exchange(m_probe, nullptr))
        retirePlayer(probe, nullptr, Retire::AsItStands);
    if (moved) {
        VX_LOG(QStringLiteral("[AudioEngine] output back"));
        m_outputLost = false;
        emit outputRestored();
        return;
    }
    m_probeDelayMs = std::min(m_probeDelayMs * 2, kProbeMaxMs);
    m_probeTimer->start(m_probeDelayMs);
}
