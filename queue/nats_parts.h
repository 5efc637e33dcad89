// Small pieces the queue's files share over nats.c: a status in words, and messages and
// subscriptions that are destroyed with their scope. Internal to the queue folder.
#pragma once

#include <nats/nats.h>

#include <cstring>
#include <string>

namespace vantrel {

// The status's words, with the client's last error when it says more.
inline std::string Why(natsStatus status) {
    natsStatus last = NATS_OK;
    const char* text = nats_GetLastError(&last);
    std::string why = natsStatus_GetText(status);
    if (text != nullptr && *text != '\0' && std::strstr(why.c_str(), text) == nullptr) why += " (" + std::string(text) + ")";
    return why;
}

// A message this code made or read, destroyed with its scope.
struct Message {
    natsMsg* msg = nullptr;
    ~Message() { natsMsg_Destroy(msg); }
};

struct Subscription {
    natsSubscription* sub = nullptr;
    ~Subscription() { natsSubscription_Destroy(sub); }
};

}  // namespace vantrel
