// OpenSSL's objects held by unique_ptr, each freed by its own function. A header of the
// pdf folder's own.
#pragma once

#include <memory>

namespace vantrel {

template <class T, void (*Free)(T*)>
struct OpenSslFreer {
    void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslFreer<T, Free>>;

}  // namespace vantrel
