#include "HeapUse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <malloc.h>
#include <mutex>
#include <pthread.h>

namespace {

// The thread that trims: started once, waits for asks, trims, waits again.
// Never destroyed: it may still be trimming as the process ends.
class Trimmer
{
public:
    static Trimmer& instance()
    {
        static Trimmer* t = new Trimmer;
        return *t;
    }

    // Never waits: the trimming thread holds the lock only to take an ask.
    void ask()
    {
        {
            std::lock_guard lock(m_mx);
            m_asked = true;
        }
        m_wake.notify_one();
    }

    void setWork(std::function<void()> work)
    {
        std::lock_guard lock(m_mx);
        m_work = std::move(work);
    }

    std::atomic<int> begun{0};
    std::atomic<int> done{0};
    std::atomic<int> running{0};
    std::atomic<int> overlapping{0};
    std::atomic<qint64> longestUs{0};
    std::thread::id lastThread;   // under m_mx
    std::mutex m_mx;

private:
    Trimmer()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "tr-heap-trim");
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mx);
                m_wake.wait(lock, [this] { return m_asked; });
                m_asked = false;
                work = m_work;
            }
            trim(work);
        }
    }

    void trim(const std::function<void()>& work)
    {
        begun.fetch_add(1);
        if (running.fetch_add(1) > 0)
            overlapping.fetch_add(1);
        QElapsedTimer took;
        took.start();
        if (work)
            work();
        else
            malloc_trim(0);
        const qint64 us = took.nsecsElapsed() / 1000;
        if (us > longestUs.load())
            longestUs.store(us);
        running.fetch_sub(1);
        {
            std::lock_guard lock(m_mx);
            lastThread = std::this_thread::get_id();
        }
        done.fetch_add(1);
    }

    std::condition_variable m_wake;
    bool m_asked = false;
    std::function<void()> m_work;
};

std::atomic<bool> g_trimAsked{false};
// When the last trim was asked for, on the steady clock (GUI thread only).
QElapsedTimer g_sinceTrim;

} // namespace

namespace HeapUse {

void limitRetention()
{
    // Setting either threshold stops glibc from moving both.
    mallopt(M_MMAP_THRESHOLD, kMmapBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimBytes);
    // The trimming thread stands from the start: starting a thread maps its
    // stack, which the window's thread should not wait for later.
    Trimmer::instance();
}

void trimSoon()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || g_trimAsked.exchange(true))
        return;
    // A trim holds each arena while it goes through it, and a thread that
    // allocates from that arena meanwhile waits: a show pressed without
    // pause trims at most once every kTrimGapMs.
    const qint64 gapLeft = g_sinceTrim.isValid() ? kTrimGapMs - g_sinceTrim.elapsed() : 0;
    QTimer::singleShot(int(qMax<qint64>(kTrimDelayMs, gapLeft)), app, [] {
        // Asks from here on wait for the next trim: what is freed while this
        // one runs may be missed by it.
        g_trimAsked.store(false);
        g_sinceTrim.start();
        Trimmer::instance().ask();
    });
}

void trimNow()
{
    Trimmer::instance().ask();
}

int trimsBegun()
{
    return Trimmer::instance().begun.load();
}

int trimsDone()
{
    return Trimmer::instance().done.load();
}

qint64 longestTrimUs()
{
    return Trimmer::instance().longestUs.load();
}

void setTrimWork(std::function<void()> work)
{
    Trimmer::instance().setWork(std::move(work));
}

bool lastTrimRanOn(std::thread::id thread)
{
    Trimmer& t = Trimmer::instance();
    std::lock_guard lock(t.m_mx);
    return t.done.load() > 0 && t.lastThread == thread;
}

int overlappingTrims()
{
    return Trimmer::instance().overlapping.load();
}

} // namespace HeapUse
