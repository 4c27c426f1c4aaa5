#pragma once
// Helpers for the tasks that the main windows commit to their thread pools.
//
// A task never touches a widget or a window's QSettings: it reaches the GUI thread
// through the report hub's queued signals, or, when it needs an answer, through
// run_on_gui_thread with an object that lives there (the hub).
#include <QString>
#include <exception>
#include <functional>

class QObject;

// Runs fn on the thread of `context` (the GUI thread) and waits for it; runs it at once
// when called there.
void run_on_gui_thread(QObject* context, const std::function<void()>& fn);

// The text a task shows for what the processing threw: a ProcError's message alone, a
// std::exception's message with a hint to check the inputs, anything else
// "<operation>\nError entering the thread!\nPlease check the log file.".
QString failure_text(std::exception_ptr error, const char* operation);
