#pragma once
// Runs the test thread's event loop until `cond` holds (true) or `ms` milliseconds have
// passed (false): pool tasks, queued reports and network replies are delivered meanwhile.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <class Cond>
bool wait_until(Cond cond, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}
