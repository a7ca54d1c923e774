// Runs a task on the runtime and waits for it on the calling thread; for
// threads outside the runtime (tests, the window thread at start-up).
#pragma once

#include <future>
#include <optional>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "lib/async/runtime.h"

namespace tavrin::async {

// Rethrows what the task threw. Never call it from a runtime thread.
template <class T>
T block_on(Task<T> task) {
    auto& ex = Runtime::get();
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(ex.executor(), std::move(task), boost::asio::use_future).get();
    } else {
        // Through an optional: the future needs a default-constructible value.
        auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return co_await std::move(inner); };
        return std::move(*boost::asio::co_spawn(ex.executor(), wrapped(std::move(task)), boost::asio::use_future).get());
    }
}

}  // namespace tavrin::async
