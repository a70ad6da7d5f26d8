#pragma once
// The history store's operations as a window runs them: on a background thread (they take the store's
// lock and touch the disk), with the result handed to the window on the main thread.
//
// Any thread may start one. `done` runs on the main thread only while `window` still exists; a window
// closed meanwhile drops the result, the operation itself has happened.

#include <memory>
#include <utility>

#include <QObject>
#include <QPointer>

#include "app/history/history_store.h"
#include "app/runtime/main_thread.h"

namespace kestrova {

// `operation(store)` runs on its own background thread; `done(result)` on the main thread afterwards.
template <class Operation, class Done>
void run_history_task(std::shared_ptr<HistoryStore> store, QObject* window, Operation operation, Done done) {
  run_in_background([store = std::move(store), window = QPointer<QObject>(window),
                     operation = std::move(operation), done = std::move(done)]() mutable {
    auto result = operation(*store);
    // The window belongs to the main thread: it is looked at only there.
    post_to_main_thread(
        [window = std::move(window), result = std::move(result), done = std::move(done)]() mutable {
          if (window) done(std::move(result));
        });
  });
}

// The window's three operations.
template <class Done>
void delete_history_item_task(std::shared_ptr<HistoryStore> store, QObject* window, std::string id,
                              Done done) {
  run_history_task(
      std::move(store), window, [id = std::move(id)](HistoryStore& s) { return s.delete_history_item(id); },
      std::move(done));
}

template <class Done>
void clear_history_task(std::shared_ptr<HistoryStore> store, QObject* window, Done done) {
  run_history_task(
      std::move(store), window, [](HistoryStore& s) { return s.clear_history(); }, std::move(done));
}

template <class Done>
void load_history_task(std::shared_ptr<HistoryStore> store, QObject* window, Done done) {
  run_history_task(
      std::move(store), window, [](HistoryStore& s) { return s.load_history_or_log(); }, std::move(done));
}

}  // namespace kestrova
