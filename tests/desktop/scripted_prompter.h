/*
 * Stands in for the dialog interface in tests. Each file, folder and save dialog takes the next
 * path from one shared queue, and each question takes the next button from its own queue. Every
 * request, message and question is appended to a vector that the test checks afterwards. The test
 * must queue one answer per dialog, in the order the code under test opens them; a dialog with no
 * queued answer throws std::logic_error instead of blocking.
 */
#pragma once
// A Prompter for tests: answers file dialogs and questions from queues filled by the
// test, and records every request and message.
#include <QString>
#include <deque>
#include <stdexcept>
#include <vector>

#include "desktop/prompter.h"

struct ScriptedPrompter : Prompter {
    struct Request {
        QString title, start, filter;
        bool folder;
    };
    struct Message {
        QMessageBox::Icon icon;
        QString title, text;
    };

    std::deque<QString> paths;                           // answers of the file and folder dialogs
    std::deque<QMessageBox::StandardButton> answers;     // answers of the questions
    std::vector<Request> requests;
    std::vector<Message> messages;
    std::vector<QString> questions;                      // titles of the questions asked
    std::vector<QString> questionTexts;                  // their texts

    QString existingDirectory(QWidget*, const QString& title, const QString& start) override
    {
        // folder is true only here, so a test can tell a folder dialog from the two file dialogs;
        // a folder dialog records an empty filter.
        requests.push_back({title, start, QString(), true});
        return next(paths);
    }
    QString openFileName(QWidget*, const QString& title, const QString& start, const QString& filter) override
    {
        requests.push_back({title, start, filter, false});
        return next(paths);
    }
    QString saveFileName(QWidget*, const QString& title, const QString& start, const QString& filter) override
    {
        requests.push_back({title, start, filter, false});
        return next(paths);
    }
    void message(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) override
    {
        messages.push_back({icon, title, text});
    }
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        questions.push_back(title);
        questionTexts.push_back(text);
        return next(answers);
    }

private:
    // Takes the front of the queue and removes it. Throwing on an empty queue makes an unexpected
    // or extra dialog fail the test, rather than return an empty path.
    template <class T>
    static T next(std::deque<T>& queue)
    {
        if (queue.empty()) throw std::logic_error("the test gave no answer for this dialog");
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};
