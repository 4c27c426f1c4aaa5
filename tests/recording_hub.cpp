/*
 * Keeps each Recorder record open until the next one starts, wires every hub signal to the
 * Recorder slot of the same signature, and runs processing on a worker thread while this thread
 * delivers the queued signals.
 */
#include "tests/recording_hub.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QThread>
#include <atomic>
#include <exception>
#include <gtest/gtest.h>
#include <thread>

namespace testsupport {

// A call on any thread other than the application's main thread is counted in off_gui_thread; the
// previous record is closed before a new one is opened.
std::ostringstream& Recorder::note()
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++off_gui_thread;
    flush();
    pending_ = true;
    return os_;
}

void Recorder::flush()
{
    if (pending_) calls.push_back(os_.str());
    os_.str("");
    pending_ = false;
}

void connect_all(ExternalUI& hub, Recorder& rec)
{
    const QMetaObject* hm = hub.metaObject();
    const QMetaObject* rm = rec.metaObject();
    for (int k = hm->methodOffset(); k < hm->methodCount(); ++k) {
        const QMetaMethod sig = hm->method(k);
        // Cloned signals are skipped because they resolve to the same slot as their full
        // signatures, and connecting them too would record each call twice.
        if (sig.methodType() != QMetaMethod::Signal || (sig.attributes() & QMetaMethod::Cloned)) continue;
        const int slot = rm->indexOfSlot(sig.methodSignature().constData());
        ASSERT_GE(slot, 0) << sig.methodSignature().constData();
        // getPolylinePath returns a value, which a plain queued call from the worker would drop;
        // the blocking connection makes the worker wait for the slot's answer.
        const Qt::ConnectionType type =
            sig.name() == "getPolylinePath" ? Qt::BlockingQueuedConnection : Qt::AutoConnection;
        ASSERT_TRUE(QObject::connect(&hub, sig, &rec, rm->method(slot), type)) << sig.methodSignature().constData();
    }
}

void run_on_worker(Recorder& rec, const std::function<void()>& fn)
{
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    // Signals queued just before the worker ended.
    QCoreApplication::processEvents();
    // Closes the last record, since no later note() will close it.
    rec.flush();
    if (error) std::rethrow_exception(error);
}

} // namespace testsupport
