/*
 * Test helpers that build fixture files (16-bit PCM WAV data, sine samples, an ar-format package,
 * an executable script that records its arguments), fire Qt timers, redirect settings, record a
 * sound-server monitor through parec, query pactl and measure on-screen colour contrast.
 * MonitorCapture runs startMonitorRecording on its own thread and appends raw stereo s16le bytes
 * at 44100 Hz under m_mutex, while mixedMs and sinkMs read that buffer from the test thread. start
 * must come before the reads, and stop collects the bytes.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <memory>

namespace TestSupport {

QString tempDir()
{
    // The static vector keeps every QTemporaryDir alive until the process exits, so each returned
    // path stays valid and distinct for the whole run.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path();
}

static void put32(QByteArray& b, quint32 v)
{
    char c[4];
    // Writes the bytes in little-endian order whatever the host order is, as the WAV layout
    // requires.
    qToLittleEndian(v, c);
    b.append(c, 4);
}
static void put16(QByteArray& b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

bool writeWav16(const QString& path, const QVector<qint16>& samples, int channels, int rate)
{
    QByteArray b;
    // samples holds interleaved values across all channels, two bytes each.
    const quint32 dataBytes = quint32(samples.size()) * 2;
    b.append("RIFF");
    // The RIFF size counts everything after this field: 4 for "WAVE", 24 for the fmt chunk, 8 for
    // the data header, then the data; 1000 samples give 36 + 2000 = 2036.
    put32(b, 36 + dataBytes);
    b.append("WAVE");
    b.append("fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, quint16(channels));
    put32(b, quint32(rate));
    // Byte rate and block align follow from 16-bit samples: 44100 Hz stereo gives 176400 bytes per
    // second and 4 bytes per frame.
    put32(b, quint32(rate * channels * 2));
    put16(b, quint16(channels * 2));
    put16(b, 16);
    b.append("data");
    put32(b, dataBytes);
    for (qint16 s : samples)
        put16(b, quint16(s));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(b) == b.size();
}

QVector<qint16> sine(double freqHz, double seconds, int channels, int rate, double amplitude)
{
    // The frame count is rounded, so 0.5 s at 44100 Hz gives 22050 frames.
    const int frames = int(std::lround(seconds * rate));
    QVector<qint16> out;
    out.reserve(frames * channels);
    for (int i = 0; i < frames; ++i) {
        // Phase comes from the frame index, and the same sample is repeated into every channel of
        // that frame.
        const double v = amplitude * std::sin(2.0 * M_PI * freqHz * i / rate);
        const qint16 s = qint16(std::lround(v * 32767.0));
        for (int c = 0; c < channels; ++c)
            out.push_back(s);
    }
    return out;
}

} // namespace TestSupport

#include <QSettings>
#include <QTimer>

namespace TestSupport {

void fireTimer(QTimer* timer)
{
    if (!timer)
        return;
    // Stopping first keeps the timer from firing again on its own; timeout is then emitted at once
    // from the caller instead of after the interval.
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

void isolateSettings()
{
    // Only QSettings objects created after this call use the fresh temporary directory for
    // user-scope native settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tempDir());
}

} // namespace TestSupport

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <algorithm>

#include "MonoClock.h"

namespace TestSupport {

bool startMonitorRecording(QProcess& rec, const QString& own, int latencyMs)
{
    // An explicit monitor wins; otherwise TR_PULSE_MONITOR is used, and with neither no process is
    // started.
    const QString monitor = own.isEmpty() ? qEnvironmentVariable("TR_PULSE_MONITOR") : own;
    if (monitor.isEmpty())
        return false;
    // The fixed format gives 4 bytes per frame at 44100 Hz, which MonitorCapture and
    // firstLoudFrame assume.
    QStringList args{"-d", monitor, "--raw", "--format=s16le", "--rate=44100", "--channels=2"};
    if (latencyMs > 0)
        args << QStringLiteral("--latency-msec=%1").arg(latencyMs);
    // Started, connected and running once the first bytes come (later with
    // parec's own, larger, latency). A machine kept busy can take seconds to
    // start parec and the sound server to take it on; a recorder that ends
    // before it has recorded anything is started once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        rec.start("parec", args);
        if (rec.waitForStarted(30000)) {
            QDeadlineTimer deadline(30000);
            // Waits in slices of at most 500 ms (at least 1 ms), so a process exit or the 30 s
            // deadline is noticed between reads.
            while (rec.bytesAvailable() == 0 && rec.state() == QProcess::Running && !deadline.hasExpired())
                rec.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 500)));
            if (rec.bytesAvailable() > 0)
                return true;
        }
        // The process is killed and reaped before the retry; after two failed attempts it is left
        // stopped and false is returned.
        rec.kill();
        rec.waitForFinished(5000);
    }
    return false;
}

QByteArray pactl(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL=C keeps pactl's labels untranslated so ownServerStreams can match them literally.
    env.insert("LC_ALL", "C");
    p.setProcessEnvironment(env);
    p.start("pactl", args);
    // A timeout or a nonzero exit yields an empty array.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

QList<int> ownServerStreams()
{
    // Blocks of "Sink Input #N" followed by its properties, among them
    // application.process.id = "PID".
    const QByteArray pid = "application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + '"';
    QList<int> own;
    int current = -1;
    // mid(12) skips the 12 characters of "Sink Input #", so "Sink Input #42" sets current to 42; a
    // matching pid line is credited to the latest header, and lines before any header are ignored.
    for (const QByteArray& raw : pactl({"list", "sink-inputs"}).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Sink Input #"))
            current = line.mid(12).toInt();
        else if (line == pid && current >= 0)
            own.append(current);
    }
    return own;
}

} // namespace TestSupport

namespace TestSupport {

int firstLoudFrame(const char* data, int frames, int threshold)
{
    // Frames are 4 bytes of interleaved stereo, so only the first channel's sample is tested; data
    // must hold 4 * frames bytes, and -1 means no sample reached the threshold.
    for (int i = 0; i < frames; ++i)
        if (std::abs(int(qFromLittleEndian<qint16>(data + 4 * i))) >= threshold)
            return i;
    return -1;
}

} // namespace TestSupport

namespace TestSupport {

QByteArray debianPackage(int dataBytes, const QByteArray& firstMember)
{
    auto member = [](const QByteArray& name, const QByteArray& data) {
        // Builds the 60-byte ar header from fixed-width space-padded fields ending in "`\n";
        // odd-sized data gets a '\n' pad so the next member starts on an even offset.
        QByteArray m = name.leftJustified(16, ' ') + QByteArray("0").leftJustified(12, ' ')
            + QByteArray("0").leftJustified(6, ' ') + QByteArray("0").leftJustified(6, ' ')
            + QByteArray("100644").leftJustified(8, ' ') + QByteArray::number(data.size()).leftJustified(10, ' ')
            + "`\n" + data;
        return data.size() % 2 ? m + '\n' : m;
    };
    QByteArray data(dataBytes, '\0');
    for (int i = 0; i < dataBytes; ++i)
        data[i] = char(i * 7 + i / 251);
    // The global "!<arch>\n" magic, then firstMember holding "2.0\n", then the filler as
    // data.tar.xz.
    return "!<arch>\n" + member(firstMember, "2.0\n") + member("data.tar.xz", data);
}

QString argumentRecorder(const QString& dir, const QString& argsFile, const QByteArray& shebang)
{
    const QString path = dir + QStringLiteral("/fake-launcher");
    QFile f(path);
    const QByteArray out = argsFile.toUtf8();
    // The script writes each argument on its own line to a .part file and renames it only when
    // done, so a reader never sees a half-written list; an empty string means open or write
    // failed.
    if (!f.open(QIODevice::WriteOnly)
        || f.write(shebang + "\nfor a in \"$@\"; do echo \"$a\"; done > '" + out + ".part' && mv '" + out
                   + ".part' '" + out + "'\n")
            < 0)
        return QString();
    f.close();
    // Owner read, write and execute let the script be run directly by path.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace TestSupport

#include "OpLog.h"

namespace TestSupport {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // An unreadable file yields a marker text instead of empty bytes, so a failed comparison shows
    // why.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Any failure aborts the whole test run through qFatal.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
}

QStringList folderEntries(const QString& dir)
{
    // Hidden and system entries are included, "." and ".." are not, sorted by name.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool logged(const QString& part)
{
    // Substring match against any OpLog entry, newest first.
    for (const QString& line : OpLog::entriesNewestFirst())
        if (line.contains(part))
            return true;
    return false;
}

int threadsNamed(const QString& name)
{
    int n = 0;
    // Each thread of this process has a /proc/self/task entry whose comm file holds its name plus
    // a newline, hence the trim.
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toUtf8())
            ++n;
    }
    return n;
}

} // namespace TestSupport

namespace TestSupport {

bool MonitorCapture::start(const QString& monitor, int latencyMs)
{
    // 0 means pending, 1 recording, -1 failed; start waits until the thread leaves 0, and the
    // thread touches this stack variable only before that point.
    std::atomic<int> state{0};
    m_stop.store(false);
    m_arrivals.clear();
    m_thread = std::thread([this, &state, monitor, latencyMs] {
        QProcess rec;
        if (!startMonitorRecording(rec, monitor, latencyMs)) {
            state.store(-1);
            return;
        }
        state.store(1);
        while (!m_stop.load()) {
            // The 50 ms poll bounds how long stop waits for the loop to notice m_stop.
            rec.waitForReadyRead(50);
            const QByteArray b = rec.readAll();
            const qint64 now = MonoClock::system()->nowMs();
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_data.append(b);
            if (!b.isEmpty()) {
                // Stores the arrival time with the implied start of recording: 88200 bytes are
                // 22050 frames, 500 ms, so at now = 10000 it stores 9500.
                m_arrivals.emplace_back(now, now - qint64(m_data.size()) / 4 * 1000 / 44100);
                // Keeps arrivals from the last second, but always at least one.
                while (m_arrivals.size() > 1 && m_arrivals.front().first < now - 1000)
                    m_arrivals.pop_front();
            }
        }
        rec.kill();
        rec.waitForFinished(2000);
    });
    // On failure the thread has already returned, so joining here cannot block long.
    while (state.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (state.load() == 1)
        return true;
    m_thread.join();
    return false;
}

qint64 MonitorCapture::mixedMs()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Four bytes per frame at 44100 Hz: 176400 bytes give 1000 ms.
    return qint64(m_data.size()) / 4 * 1000 / 44100;
}

qint64 MonitorCapture::sinkMs()
{
    const qint64 now = MonoClock::system()->nowMs();
    const std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 arrived = qint64(m_data.size()) / 4 * 1000 / 44100;
    if (m_arrivals.empty())
        return arrived;
    qint64 leastBehind = m_arrivals.front().second;
    for (const auto& a : m_arrivals)
        leastBehind = std::min(leastBehind, a.second);
    // The earliest implied start gives the position now - start; taking the max keeps the result
    // at least the captured duration, e.g. start 9500 at now 10200 gives 700 ms.
    return std::max(arrived, now - leastBehind);
}

QByteArray MonitorCapture::stop()
{
    // The joinable check lets stop run after a failed or absent start; it returns a copy of all
    // captured bytes.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
}

} // namespace TestSupport

#include <QHash>
#include <QImage>

namespace TestSupport {

namespace {

// WCAG relative luminance: each channel is linearised, then weighted by 0.2126, 0.7152 and 0.0722.
double relativeLuminance(QRgb c)
{
    auto lin = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

} // namespace

double contrast(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // Symmetric ratio from 1 to 21; white against black gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRgb drawnGround(const QImage& shot, const QRect& r)
{
    // Alpha is forced opaque so colours differing only in alpha count together; an area outside
    // the image returns 0, and a tie goes to whichever colour the hash visits first.
    QHash<QRgb, int> counts;
    const QRect in = r.intersected(shot.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xFF000000u];
    QRgb bg = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > most) {
            most = it.value();
            bg = it.key();
        }
    return bg;
}

QRect changedRect(const QImage& a, const QImage& b)
{
    // The union of 1x1 rects is the bounding box of the differing pixels, or a null rect if none
    // differ; b must be at least as large as a.
    QRect changed;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    return changed;
}

double drawnContrast(const QImage& shot, const QRect& r)
{
    const QRgb bg = drawnGround(shot, r);
    const QRect in = r.intersected(shot.rect());
    // Starting at 1.0, the lowest possible ratio, the result is the strongest contrast of any
    // pixel against the dominant colour.
    double best = 1.0;
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            best = std::max(best, contrast(bg, shot.pixel(x, y) | 0xFF000000u));
    return best;
}

} // namespace TestSupport
