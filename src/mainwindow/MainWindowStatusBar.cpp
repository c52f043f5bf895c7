// The status bar at the foot of the window: audio, buttons of the current
// tab, sounds playing, the process's CPU figure, the session file, MIDI inputs
// and the version.
#include "MainWindow.h"

#include <QTimer>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>

#include "AudioEngine.h"
#include "MidiManager.h"
#include "PlaybackEngines.h"
#include "ProcessTimes.h"
#include "SessionManager.h"
#include "ThemeFollow.h"
#include "ThemeManager.h"
#include "VXIcons.h"

// Builds the status bar as one row of labels, each followed by a separator, with a stretch that
// pushes the version label to the right edge. The sb* label pointers are set only here, so
// updateStatusBar, updateCpuUsage and applyStatusBarTheme check for them and do nothing until this
// has run.
QWidget* MainWindow::buildStatusBar()
{
    statusBarWidget = new QWidget(this);
    statusBarWidget->setObjectName(QStringLiteral("statusBar"));
    statusBarWidget->setFixedHeight(sc(26));
    auto* row = new QHBoxLayout(statusBarWidget);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);

    // Captures row and statusBarWidget by reference, so it can be used only while this method
    // runs.
    auto separator = [&] {
        auto* f = new QFrame(statusBarWidget);
        f->setFrameShape(QFrame::VLine);
        f->setFixedWidth(1);
        f->setFixedHeight(12);
        // Its own height limits: the global rule for vertical lines lets
        // them run the full height otherwise.
        followTheme(f, [f](const ThemeColors& c) {
            f->setStyleSheet(QStringLiteral("QFrame{color:%1;margin:0 2px;min-height:12px;max-height:12px;}")
                                 .arg(c.border.name()));
        });
        row->addWidget(f);
    };
    auto label = [&](const QString& text) {
        auto* l = new QLabel(text, statusBarWidget);
        row->addWidget(l);
        return l;
    };

    // These texts show only until updateStatusBar, updateCpuUsage and applyStatusBarTheme
    // overwrite them.
    sbAudio = label(QStringLiteral("● Audio Ready"));
    separator();
    sbButtons = label(QStringLiteral("Btns: 0/36"));
    separator();
    sbPlaying = label(QStringLiteral("Playing: 0"));
    separator();
    sbCpu = label(QStringLiteral("CPU: —"));
    separator();
    sbFile = label(QStringLiteral("No file"));
    separator();
    sbMidi = label(QStringLiteral("MIDI: —"));
    separator();
    sbLibrary = label(QStringLiteral("VX Library"));
    separator();
    row->addStretch(1);
    sbVersion = label(QStringLiteral("Tarvello Rododu v2.0.84"));
    // Run once here so the audio label shows its real state and colours from the start, not the
    // placeholder.
    applyStatusBarTheme();
    return statusBarWidget;
}

// Recolours the library and version labels and works out the audio label's text, tooltip and
// colour from the lost outputs, the server flags and whether pre-decoded sounds exist. Every label
// is null-checked, so it may run before the bar is built.
void MainWindow::applyStatusBarTheme()
{
    const ThemeColors& c = ThemeManager::instance()->colors();
    if (sbAudio) {
        // Once the players' sound server has gone, they stay lost for this
        // run; the pre-decoded sounds come back with the output, when there
        // are any.
        const bool playersGone = AudioEngine::instance()->isServerGone();
        const bool predecoded = preloadOn && engines().dsInitialized();
        const bool shortPlay = shortSoundsPlay();
        // A copy, so dropping "players" below leaves the member set unchanged.
        QSet<QString> lost = lostOutputs;
        if (playersGone)
            lost.remove(QStringLiteral("players"));
        QString text = QStringLiteral("● Audio Ready");
        QString tip;
        QColor colour = c.success;
        // The first matching case wins. For example, if the players are gone and sounds are
        // pre-decoded but short sounds do not play, the label reads "Audio Lost". If the players
        // are gone and nothing is pre-decoded, with no other output lost and the server answering,
        // the fourth case applies and the label reads "Audio off: restart".
        if (!lost.isEmpty() || (playersGone && predecoded && !shortPlay)) {
            text = QStringLiteral("● Audio Lost");
            tip = playersGone ? QStringLiteral("The sound server was lost: sounds stopped. Short sounds come back "
                                               "with it; long sounds and music then need a restart of the program.")
                              : QStringLiteral("The audio output was lost: sounds stopped, reconnecting.");
            colour = c.danger;
        } else if (serverQuiet) {
            text = QStringLiteral("● Sound server not answering");
            tip = QStringLiteral("The sound server does not answer: nothing is heard until it does. Sounds pressed "
                                 "meanwhile are heard once it answers.");
            colour = c.warning;
        } else if (playersGone && shortPlay) {
            text = QStringLiteral("● Long sounds off: restart");
            tip = QStringLiteral("The sound server was lost. Short sounds play; long sounds and music play again "
                                 "once the program is restarted.");
            colour = c.warning;
        } else if (playersGone) {
            // No sound is held in memory: every one plays through the players.
            text = QStringLiteral("● Audio off: restart");
            tip = QStringLiteral("The sound server was lost: sounds stopped. They play again once the program is "
                                 "restarted.");
            colour = c.danger;
        }
        // Only the ready state gets this wording, and only while serverBackTimer exists and is
        // running.
        if (text == QStringLiteral("● Audio Ready") && serverBackTimer && serverBackTimer->isActive())
            text = QStringLiteral("● Audio Ready: the sound server answers again");
        sbAudio->setText(text);
        sbAudio->setToolTip(tip);
        sbAudio->setStyleSheet(QStringLiteral("color:%1;font-size:10px;").arg(colour.name()));
    }
    if (sbLibrary)
        sbLibrary->setStyleSheet(QStringLiteral("color:%1;font-size:10px;font-weight:600;").arg(c.accent.name()));
    if (sbVersion)
        sbVersion->setStyleSheet(QStringLiteral("color:%1;font-size:10px;")
                                     .arg(ThemeManager::readableOn(c.textMuted, {c.surface}).name()));
}

// Refreshes the playing count, the current tab's button counts, the session file name and the MIDI
// device count. The audio and CPU labels are left to their own methods.
void MainWindow::updateStatusBar()
{
    if (!statusBarWidget)
        return;
    const Session& s = SessionManager::instance()->session();
    sbPlaying->setText(QStringLiteral("Playing: %1").arg(playingSoundCount()));
    int withFile = 0;
    int all = 0;
    // If currentTab is out of range, for example -1 or beyond the last tab, the label shows "Btns:
    // 0/0".
    if (currentTab >= 0 && currentTab < s.tabs.size()) {
        const QList<ButtonData>& buttons = s.tabs[currentTab].buttons;
        all = int(buttons.size());
        for (const ButtonData& b : buttons)
            if (!b.audioPath.isEmpty())
                ++withFile;
    }
    sbButtons->setText(QStringLiteral("Btns: %1/%2").arg(withFile).arg(all));
    // Shows only the last path part, so "shows/gig.ses" appears as "gig.ses".
    sbFile->setText(s.filePath.isEmpty() ? QStringLiteral("No file") : QFileInfo(s.filePath).fileName());
    const qsizetype midi = MidiManager::instance()->inputDevices().size();
    // With no input devices the label shows a dash instead of "0 dev".
    sbMidi->setText(midi >= 1 ? QStringLiteral("MIDI: %1 dev").arg(midi) : QStringLiteral("MIDI: —"));
}

// A sound counts once however many engines or voices play it; an ended
// sound the players still hold does not count.
int MainWindow::playingSoundCount()
{
    PlaybackEngines& e = engines();
    QSet<QString> ids;
    for (const QString& id : AudioEngine::instance()->activeIds())
        ids.insert(id);
    // dsSounding may still hold sounds that have ended, so each one is checked with dsIsPlaying
    // before it counts.
    for (const QString& id : std::as_const(dsSounding))
        if (e.dsIsPlaying(id))
            ids.insert(id);
    // The music counts only if at least one of the three engines reports it playing, and it adds
    // nothing if an engine above already counted it.
    if (!musicId.isEmpty() && (e.audioIsPlaying(musicId) || e.pcmIsPlaying(musicId) || e.wasapiIsPlaying(musicId)))
        ids.insert(musicId);
    return int(ids.size());
}

// Gives busy time as a share of every processor's capacity, using integer division that truncates.
// Example: wall 20,000,000 and busy 10,000,000 on 4 processors gives 10,000,000*100/20,000,000 =
// 50, then 50/4 = 12. A processor count of zero or less is treated as 1, and the result is capped
// at 100.
int MainWindow::cpuPercent(quint64 wallDelta, quint64 busyDelta, int processors)
{
    if (wallDelta == 0)
        return 0;
    const quint64 n = processors > 0 ? quint64(processors) : 1;
    const quint64 p = (busyDelta * 100 / wallDelta) / n;
    if (p > 100)
        return 100;
    return p < 1 ? 0 : int(p);
}

// Each call compares the process's kernel plus user time with the previous sample.
void MainWindow::updateCpuUsage()
{
    if (!sbCpu)
        return;
    quint64 kernel = 0;
    quint64 user = 0;
    // If the times cannot be read, the previous sample is kept, so the next reading covers the
    // longer interval.
    if (!ProcessTimes::processTimes(&kernel, &user)) {
        sbCpu->setText(QStringLiteral("CPU: —"));
        return;
    }
    const quint64 now = ProcessTimes::systemTime100ns();
    // The first sample only sets the baseline: with nothing to compare against yet, it shows 0%.
    if (cpuFirstSample) {
        prevWall = now;
        prevKernel = kernel;
        prevUser = user;
        cpuFirstSample = false;
        sbCpu->setText(QStringLiteral("CPU: 0%"));
        return;
    }
    // The wall clock may step back; a negative interval counts as none.
    const quint64 dWall = now > prevWall ? now - prevWall : 0;
    const quint64 used = kernel + user;
    const quint64 prevUsed = prevKernel + prevUser;
    // If the used time goes backwards, it counts as no busy time, the same way as the wall clock
    // above.
    const quint64 busy = used > prevUsed ? used - prevUsed : 0;
    // The baseline moves forward on every reading, so each figure covers only the time since the
    // last call.
    prevWall = now;
    prevKernel = kernel;
    prevUser = user;
    const int p = cpuPercent(dWall, busy, ProcessTimes::processorCount());

    const ThemeColors& c = ThemeManager::instance()->colors();
    // Below 30 the label is muted, from 30 to 69 it uses the warning colour, and at 70 or above
    // the accent colour. For example, 45 shows in the warning colour.
    const QColor col = p < 30 ? c.textMuted : p < 70 ? c.warning : c.accent;
    // The colour changes only at a threshold; setting the same sheet again
    // would re-polish the label every two seconds for nothing.
    const QString style = QStringLiteral("color:%1;font-size:10px;").arg(col.name());
    if (sbCpu->styleSheet() != style)
        sbCpu->setStyleSheet(style);
    sbCpu->setText(QStringLiteral("CPU: %1%").arg(p));
}
