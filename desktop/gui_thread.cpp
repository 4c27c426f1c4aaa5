/*
 * Runs a function on a context object's thread and waits for it, and builds the failure text a
 * task shows for what its processing threw.
 */
#include "desktop/gui_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include "desktop/report_slots.h"

void run_on_gui_thread(QObject* context, const std::function<void()>& fn)
{
    // A blocking queued call made from the context's own thread would wait on itself, so there the
    // function runs directly.
    if (QThread::currentThread() == context->thread())
        fn();
    else
        QMetaObject::invokeMethod(context, fn, Qt::BlockingQueuedConnection);
}

QString failure_text(std::exception_ptr error, const char* operation)
{
    return report_failure_text(error,
                               QString::fromLatin1(operation) + "\nError entering the thread!\nPlease check the log file.");
}
