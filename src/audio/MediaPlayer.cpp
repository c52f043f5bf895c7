#include "MediaPlayer.h"
#include "Players.h"

#include <QAudioOutput>
#include <QMediaPlayer>

// ---- the output ---------------------------------------------------------

MediaOutput::MediaOutput(QObject* parent)
    : QObject(parent)
{
    // A null QAudioDevice makes make() build the real output on the default device.
    make(QAudioDevice());
}

MediaOutput::MediaOutput(const QAudioDevice& device, QObject* parent)
    : QObject(parent)
{
    make(device);
}

void MediaOutput::make(const QAudioDevice& device)
{
    m_device = device;
    // The core exists at once, but real stays null until the posted closure runs. applyLevel()
    // then picks up any level asked meanwhile, because levelDue is still set.
    m_core = std::make_shared<Core>();
    Players::instance()->post([core = m_core, device] {
        core->real.store(device.isNull() ? new QAudioOutput : new QAudioOutput(device));
        core->applyLevel();
    });
}

MediaOutput::~MediaOutput()
{
    // A parked output has no core, so its real output is neither touched nor deleted.
    if (!m_core)
        return;   // parked
    Players::instance()->post([core = m_core] {
        // The delete goes through callOutput, so it waits behind any calls held for the player
        // this output is set on. The exchange leaves real null for later readers.
        Players::instance()->callOutput(core, [core] { delete core->real.exchange(nullptr); });
    });
}

void MediaOutput::setVolume(float level)
{
    m_volume = level;
    if (!m_core)
        return;
    m_core->level.store(level);
    // Only the first level asked since the last apply notifies Players; later ones just overwrite
    // level. For example, setVolume(0.5) then setVolume(0.3) before the players' thread runs gives
    // one notice, and the output is set to 0.3.
    if (!m_core->levelDue.exchange(true))
        Players::instance()->levelAsked(m_core);
}

float MediaOutput::levelTaken() const
{
    // Once parked, the level last asked is reported.
    return m_core ? m_core->taken.load() : m_volume;
}

void MediaOutput::setMuted(bool muted)
{
    m_muted = muted;
    if (!m_core)
        return;
    Players::instance()->post([core = m_core, muted] {
        Players::instance()->callOutput(core, [core, muted] {
            if (QAudioOutput* real = core->real.load())
                real->setMuted(muted);
        });
    });
}

void MediaOutput::park()
{
    m_core.reset();
}

// Runs on the players' thread: the latest level asked, once. A level asked
// before the real output is made waits for it (see make): its first sample
// is written at that level.
bool MediaOutput::Core::applyLevel()
{
    QAudioOutput* out = real.load();
    // If the output is not made yet, levelDue is left set, so the level is applied right after the
    // output is made.
    if (!out || !levelDue.exchange(false))
        return false;
    const float l = level.load();
    out->setVolume(l);
    taken.store(l);
    return true;
}

// ---- the player ---------------------------------------------------------

MediaPlayer::MediaPlayer(QObject* parent)
    : QObject(parent)
    , m_core(std::make_shared<Core>())
{
    Players* players = Players::instance();
    // The key lets Players route the real player's reports back to this object.
    m_core->key = players->add(this);
    players->post([core = m_core] { Players::instance()->makePlayer(core); });
}

MediaPlayer::~MediaPlayer()
{
    Players* players = Players::instance();
    // The key is removed before the end is posted, so reports still in flight find no object to
    // call.
    players->remove(m_core->key);
    // A player let go through Players already has its end posted, and a parked one must not be
    // touched.
    if (closed())
        return;
    players->post([core = m_core] { Players::instance()->endPlayer(core); });
}

quint64 MediaPlayer::key() const
{
    return m_core->key;
}

bool MediaPlayer::isParked() const
{
    return m_core->parked;
}

void MediaPlayer::park()
{
    m_core->parked = true;
    if (m_output)
        m_output->park();
}

quint64 MediaPlayer::ask()
{
    // Numbering starts at 1, so a report with done = 0 predates every call.
    return ++m_asked;
}

// Queues the call for the real player, as the n-th asked of it (starts: a
// play or a pause, see Players::callPlayer).
void MediaPlayer::send(quint64 n, std::function<void(QMediaPlayer&)> call, bool starts)
{
    Players::instance()->post([core = m_core, n, call = std::move(call), starts] {
        Players::instance()->callPlayer(core, n, call, starts);
    });
}

void MediaPlayer::setState(QMediaPlayer::PlaybackState state)
{
    if (std::exchange(m_state, state) != state)
        emit playbackStateChanged(state);
}

void MediaPlayer::setStatus(QMediaPlayer::MediaStatus status)
{
    if (std::exchange(m_status, status) != status)
        emit mediaStatusChanged(status);
}

void MediaPlayer::setSource(const QUrl& source)
{
    if (closed())
        return;
    const quint64 n = ask();
    // A new source makes older state and position reports stale as well. For example, if play()
    // was call 3 and setSource is call 4, a state report with done = 3 is dropped.
    m_sourceAsked = m_stateAsked = m_positionAsked = n;
    send(n, [source](QMediaPlayer& real) { real.setSource(source); });
    m_source = source;
    m_error = QMediaPlayer::NoError;
    m_errorString.clear();
    m_position = 0;
    if (std::exchange(m_duration, 0) != 0)
        emit durationChanged(0);
    if (std::exchange(m_seekable, false))
        emit seekableChanged(false);
    setState(QMediaPlayer::StoppedState);
    setStatus(source.isEmpty() ? QMediaPlayer::NoMedia : QMediaPlayer::LoadingMedia);
}

void MediaPlayer::setAudioOutput(MediaOutput* output)
{
    if (closed() || m_output == output)
        return;
    m_output = output;
    std::shared_ptr<MediaOutput::Core> out = output ? output->core() : nullptr;
    const quint64 n = ask();
    // The player core is reached through a weak pointer, and the link between the two cores is
    // made on the players' thread, where callOutput and opening read it.
    send(n, [out, player = std::weak_ptr<Core>(m_core)](QMediaPlayer& real) {
        real.setAudioOutput(out ? out->real.load() : nullptr);
        if (const std::shared_ptr<Core> core = player.lock()) {
            core->out = out;
            if (out)
                out->player = core;
        }
    });
}

void MediaPlayer::play()
{
    if (closed())
        return;
    const quint64 n = ask();
    m_stateAsked = n;
    send(n, [](QMediaPlayer& real) { real.play(); }, true);
    // The playing state is predicted only when a source is set and no load failure or error is
    // known; otherwise it waits for the real player's report.
    if (!m_source.isEmpty() && m_status != QMediaPlayer::InvalidMedia && m_error == QMediaPlayer::NoError)
        setState(QMediaPlayer::PlayingState);
}

void MediaPlayer::pause()
{
    if (closed())
        return;
    const quint64 n = ask();
    m_stateAsked = n;
    send(n, [](QMediaPlayer& real) { real.pause(); }, true);
    // A pause while stopped leaves the local state stopped.
    if (m_state == QMediaPlayer::PlayingState)
        setState(QMediaPlayer::PausedState);
}

void MediaPlayer::stop()
{
    if (closed())
        return;
    const quint64 n = ask();
    m_stateAsked = n;
    send(n, [](QMediaPlayer& real) { real.stop(); });
    setState(QMediaPlayer::StoppedState);
}

void MediaPlayer::setPosition(qint64 ms)
{
    if (closed())
        return;
    const quint64 n = ask();
    m_positionAsked = n;
    send(n, [ms](QMediaPlayer& real) { real.setPosition(ms); });
    m_position = ms;
}

// ---- reports ------------------------------------------------------------

void MediaPlayer::reportedState(QMediaPlayer::PlaybackState state, quint64 done)
{
    // A report made after the last play, pause, stop or source change is accepted; an older one is
    // ignored.
    if (done >= m_stateAsked)
        setState(state);
}

void MediaPlayer::reportedStatus(QMediaPlayer::MediaStatus status, quint64 done)
{
    if (done >= m_sourceAsked)
        setStatus(status);
}

void MediaPlayer::reportedPosition(qint64 ms, quint64 done)
{
    // Positions reported before the latest seek or source change are dropped, so the local
    // position keeps the value that was asked.
    if (done < m_positionAsked)
        return;
    m_position = ms;
    emit positionChanged(ms);
}

void MediaPlayer::reportedStreamTakenOn()
{
    if (!closed())
        emit streamTakenOn();
}

void MediaPlayer::reportedStreamFailed()
{
    if (!closed())
        emit streamFailed();
}

void MediaPlayer::reportedDuration(qint64 ms, quint64 done)
{
    if (done >= m_sourceAsked && std::exchange(m_duration, ms) != ms)
        emit durationChanged(ms);
}

void MediaPlayer::reportedSeekable(bool seekable, quint64 done)
{
    if (done >= m_sourceAsked && std::exchange(m_seekable, seekable) != seekable)
        emit seekableChanged(seekable);
}

void MediaPlayer::reportedError(QMediaPlayer::Error error, const QString& text, quint64 done)
{
    if (done < m_sourceAsked)
        return;
    m_error = error;
    m_errorString = text;
    emit errorOccurred(error, text);
}

bool MediaPlayer::closed() const
{
    // parked is set by park(); gone is set by Players::letGo once the player has been handed over
    // to be ended.
    return m_core->parked || m_core->gone;
}
