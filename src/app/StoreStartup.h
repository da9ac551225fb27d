#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class ModelContainer;
class QMessageBox;

// Opening the model store at start-up. Nothing runs without the store, so a
// failure still stops the process, but first the user sees why in a window,
// with the store's path; when the file is damaged the window offers to move
// it aside (renamed, never deleted) and start with an empty store.
namespace StoreStartup {

enum class Answer { quit, moveAsideAndStartEmpty };

struct Failure
{
    QString storePath;
    QString message; // "Could not create ModelContainer: " and the full description
    bool damaged = false;
};

// Asks the user what to do about a failure; quit is the only answer for a
// store that is not damaged.
using Ask = std::function<Answer(const Failure &)>;

struct Outcome
{
    std::unique_ptr<ModelContainer> container; // none: stop with fatalMessage
    QString fatalMessage;
};

Outcome open(const QString &storePath, const Ask &ask, const QDateTime &now = QDateTime::currentDateTime());

// The window that asks: the message, the store's path and, for a damaged
// store, the offer to move it aside. Quit is the default and the Escape answer.
std::unique_ptr<QMessageBox> questionBox(const Failure &failure);
inline constexpr auto moveAsideButtonText = "Move Aside and Start Empty";
inline constexpr auto quitButtonText = "Quit";

// Shows questionBox and waits for the answer. Without a screen to show it on
// (the offscreen and minimal platforms), nobody could answer: quit at once.
Answer askWithMessageBox(const Failure &failure);

}
