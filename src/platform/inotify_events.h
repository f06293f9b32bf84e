#pragma once

#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

// Hands each notice that the inotify descriptor fd holds now to handle, with
// the name it carries (empty for one of the watched file or folder itself),
// until none is left. fd is non-blocking; a negative one holds none.
template <typename Handler> void ForEachNotice(int fd, Handler handle)
{
    if (fd < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = event.len > 0 ? buffer + at + sizeof event : "";
            at += ssize_t(sizeof event + event.len);
            handle(event, name);
        }
    }
}
