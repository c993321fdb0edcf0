// Plays a second process for the platform tests:
//   open-event NAME      exits 0 when this process cannot see an event NAME
//                        and makes one of its own under that name, else 1;
//   hold-lock DIR NAME   takes the process lock NAME (lock files in DIR) and
//                        keeps it until the process is ended from outside;
//   try-lock DIR NAME    exits 0 when it can take the lock NAME at once
//                        (and gives it back), 3 when another holds it.
#include <cstring>

#include "platform/events.h"
#include "platform/process_lock.h"

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "open-event") == 0) {
        pf_event_t event = 0;
        if (pf_event_open(&event, argv[2]))
            return 1;
        bool existed = true;
        if (!pf_event_create(&event, true, false, argv[2], &existed) || existed)
            return 1;
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "try-lock") == 0) {
        pf_process_lock_set_directory(argv[2]);
        pf_process_lock_t lock = 0;
        switch (pf_process_lock_acquire(argv[3], 0, &lock)) {
        case PF_LOCK_TAKEN:
            return pf_process_lock_release(lock) ? 0 : 1;
        case PF_LOCK_BUSY:
            return 3;
        case PF_LOCK_FAILED:
            return 1;
        }
    }
    if (argc == 4 && std::strcmp(argv[1], "hold-lock") == 0) {
        pf_process_lock_set_directory(argv[2]);
        pf_process_lock_t lock = 0;
        if (pf_process_lock_acquire(argv[3], PF_WAIT_FOREVER, &lock) != PF_LOCK_TAKEN)
            return 1;
        pf_event_t never = 0;
        pf_event_create(&never, true, false, nullptr);
        pf_wait_one(never, PF_WAIT_FOREVER);
    }
    return 2;
}
