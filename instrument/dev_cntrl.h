// The device event multiplexer: devices register with a type bit and a poll
// function chosen by that type; a worker thread polls the enabled devices
// that match a reader's mask until one answers, and dev_data_read hands the
// first ready one back.
//
// Registration, removal and event-state changes are made while no
// dev_data_read is in progress (the poll functions run on the worker); one
// dev_data_read runs at a time.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "platform/events.h"

// Type bits; 4, 8 and 16 are further serial devices.
enum dev_type_bits : int {
    DEV_TYPE_MC = 1,
    DEV_TYPE_INSTR_BOARD = 2,
    DEV_TYPE_SERIAL3 = 4,
    DEV_TYPE_SERIAL4 = 8,
    DEV_TYPE_SERIAL5 = 16,
    DEV_TYPE_CONSOLE = 32,
    DEV_TYPE_CAN = 64,
};
// A read mask of any type.
constexpr int DEV_TYPE_ANY = 0xFFFF;
// What dev_data_read answers when nothing is ready.
constexpr int DEV_NOTHING_READY = 0x10000;
// The handle of the CAN device: 'C', 'A', 'N'.
constexpr std::intptr_t DEV_CAN_HANDLE = 0x43414E;
constexpr int DEV_TABLE_SIZE = 10;

typedef bool (*dev_poll_fn)(std::intptr_t handle, void* context);

struct dev_info_t {
    std::intptr_t handle; // -1 when free
    int in_use;           // 1 used, -1 free
    int dev_type;
    int event_state; // 1 polled, 0 not
    dev_poll_fn poll;
    void* context;
};

extern dev_info_t gl_DevInfo[DEV_TABLE_SIZE];

// Motion controller kinds, as the motion-info record holds them.
constexpr int DEV_MC_KIND_SERIAL = 1;
constexpr int DEV_MC_KIND_PMAC = 2;
constexpr int DEV_MC_KIND_QTX = 3;

// What the multiplexer reads from a motion-info record; the motion layer
// fills these when it is linked in. Null: no motion layer (a controller
// cannot register, an interrupt poll never answers).
struct dev_mc_access_t {
    int (*controller_kind)(void* mc_info);
    // The PMAC interrupt event; 0 when there is none.
    pf_event_t (*interrupt_event)(void* mc_info);
    // Whether the motion wrapper library has an event waiting for the
    // controller of that communication handle.
    bool (*qtx_has_event)(std::intptr_t handle);
};
extern dev_mc_access_t gl_DevMcAccess;

err_code_t dev_init_cntrl(std::uint8_t force);
// Whether dev_init_cntrl succeeded since the last dev_close_cntrl.
bool dev_is_initialised();
// Ends the worker within its bound and closes the four events.
void dev_close_cntrl();
err_code_t dev_add_device(int type, std::intptr_t handle, void* context);
bool dev_type_valid(int type);
err_code_t dev_remove_device(std::intptr_t handle);
bool dev_is_device(std::intptr_t handle);
err_code_t dev_set_event_state(std::intptr_t handle, int state);
// The type of the first ready device (its entry copied into *info),
// DEV_NOTHING_READY, or 0 for a refused call.
int dev_data_read(int mask, dev_info_t* info, int wait);
void* dev_null_record();
// Whether the console's first waiting input event is a key (peeked, not taken).
bool dev_console_key_pending();

bool dev_poll_serial(std::intptr_t handle, void* context);
bool dev_poll_event(std::intptr_t handle, void* context);
bool dev_poll_qtx(std::intptr_t handle, void* context);
bool dev_poll_can(std::intptr_t handle, void* context);
// The console part of a read: never ready; *index is set to -1.
bool dev_poll_console(int* index);

// The ready type and index of the last pass (0 and -1: none).
int dev_ready_type();
int dev_ready_index();
