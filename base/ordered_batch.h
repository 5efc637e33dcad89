// Items worked on by several threads at once, what each says passed on in the order of the
// items, whatever order they finish in: a batch of documents whose messages read as they
// would had the documents been converted one after another.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace vantrel {

// work(item, messages) does one item, writing what it has to say to messages, and returns
// its status; done(item, status, messages) is called on the caller's thread for the items
// in their order, each as soon as it and every item before it are done. threads: at most so
// many items at once (1 or more).
void RunInOrder(std::size_t count, int threads, const std::function<int(std::size_t, std::FILE*)>& work,
                const std::function<void(std::size_t, int, const std::string&)>& done);

}  // namespace vantrel
