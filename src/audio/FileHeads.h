#pragma once
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "FileCheck.h"

// What each sound file's header says (its length, its PCM rate, or why it
// cannot play), read ahead of any press, away from the window's thread: when
// a session is loaded, when a button is given a file, and again whenever the
// file is seen other than it was (KnownFiles). A press only looks up what was
// read for the version of the file last seen; a file not read yet for that
// version is not known: the press has it read first (readFirst) and goes on
// once it is told (headRead). The window's thread never waits for a read.
//
// The facts of every file read are kept for as long as the program runs, as
// KnownFiles keeps each file's stamp: what is kept is bounded by the files
// the program plays (those of the sessions it held, and any file pressed),
// not by a count, so a big show's files are all known. A file is read again
// whenever KnownFiles sees it changed, whether read before or not.
//
// The reads ahead run one after another on a thread of the standing set; a
// file on a slow or hung share holds only the reads behind it. The reads
// asked for by presses run beside them, on at most kFirstReaders threads of
// the same set, in the order asked. A file is read by one thread at a time:
// a press of a file whose read waits or is under way waits on that read. A
// file on a hung share holds one reader; presses of other files are read on
// the others, and wait their turn only once every reader is held (a press
// whose read does not answer in time goes on untold, see
// AudioEngine::kHeadWaitMs). The set's threads beyond its standing idle ones
// end once they are idle.
class FileHeads : public QObject
{
    Q_OBJECT
public:
    // Threads that read for presses at most. A press waits on its file's
    // header, so a read that would answer at once must not queue behind
    // reads held by a hung share: with four, files elsewhere are still read
    // at once while up to three readers hang. A burst of presses of files on
    // one hung share holds every reader, but no more threads than these.
    static constexpr int kFirstReaders = 4;

    struct Head
    {
        int pcmRate = 0;              // uncompressed PCM: its rate; else 0
        qint64 durationMs = 0;        // 0: unknown
        QString refusal;              // why it cannot play; empty: it may
        FileCheck::Stamp stamp;       // the version these facts are of
    };

    static FileHeads* instance();

    // Why a press whose trim-in lies at or past the end of its file (of
    // fileMs) cannot play, worded as the other refusals are.
    static QString trimInPastEnd(double trimInSeconds, qint64 fileMs);

    // The facts read of the file's version last seen, into *head; false
    // when none were read for it. A file that cannot be seen now keeps what
    // was read of it (nothing, when nothing was); one last seen empty needs
    // no read. Never touches the
    // disk.
    bool find(const QString& path, Head* head) const;
    // Has each file's header read, unless read for its version last seen or
    // waiting to be. Never touches the disk.
    void readAhead(const QStringList& paths);
    // Has the file's header read now, on a reader of its own beside the
    // reads ahead (a press waits for it), and tells headRead once it is
    // known for the version last seen. A file whose read waits or is under
    // way is not read again: headRead follows that read. Never touches the
    // disk.
    void readFirst(const QString& path);

    // --- for tests --------------------------------------------------------
    // While held, reads wait (those under way finish): a reader for presses
    // takes its file, then waits.
    void setHeld(bool held);
    // Readers for presses running (each on a thread), and those of them
    // that hold a file and wait on the hold.
    int pressReaders() const;
    int readersHeld() const;
    // Headers read by the readers for presses, ever.
    quint64 readsForPresses() const;
    // Reads done on the application's thread, ever: there should be none.
    int readsOnAppThread() const { return m_appThreadReads.load(); }
    // Whether a read is waiting or under way.
    bool busy() const;
    // Forgets every fact read (a test's files are read again).
    void clear();

signals:
    // The header of a file asked for by readFirst is known now; told from
    // the reading thread.
    void headRead(const QString& path);

private:
    FileHeads();
    // What the header says, and why the file cannot play when it cannot:
    // the media back end would take such a file, be heard as started, and
    // fail or end at once a moment later.
    void readHead(const QString& path, Head* head);
    // Whether the first moments of a compressed file decode to any sound.
    static bool decodesSound(const QString& path);
    // Under m_mx: whether the path waits for a read or is read for the
    // version last seen.
    bool upToDate(const QString& path) const;
    void queue(const QString& path);
    void drain();
    // Under m_mx: puts a file asked for by a press in line for the readers
    // for presses; true when a reader is to be started for it.
    bool queueFirst(const QString& path);
    // Starts a reader for presses (counted in m_firstReaders by the caller).
    void startFirstReader();
    // A reader for presses: reads what waits, one file after another, until
    // nothing does.
    void readFirsts();
    // Reads the file's header and keeps it, or queues the file again when
    // it changed meanwhile. The caller has counted it under way and put it
    // in m_reading.
    void readAndStore(const QString& path);
    void store(const QString& path, const Head& head);

    mutable std::mutex m_mx;
    std::condition_variable m_released;
    QHash<QString, Head> m_heads;
    QStringList m_waiting;
    QSet<QString> m_waitingSet;
    QSet<QString> m_asked;          // by readFirst, not told yet
    QStringList m_firstWaiting;     // asked by presses, for a reader
    QSet<QString> m_reading;        // under way, on any reader
    QSet<QString> m_again;          // seen changed while under way
    int m_firstReaders = 0;         // readers for presses running
    int m_heldReaders = 0;
    quint64 m_firstReads = 0;
    bool m_draining = false;
    bool m_held = false;
    std::atomic<int> m_appThreadReads{0};
};
