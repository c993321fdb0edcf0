// The temperature controller of WGA systems on a serial line at 9600 7E1:
// its block protocol (EOT and the address "0011", then STX, text, ETX and a
// block check character for a parameter write, or the mnemonic and ENQ for
// a poll; ACK, NAK, a text block or EOT back) and the start-up sequence.
#pragma once

#include "base/errors.h"
#include "base/serial.h"

constexpr char TEMP_EOT = 0x04;
constexpr char TEMP_STX = 0x02;
constexpr char TEMP_ETX = 0x03;
constexpr char TEMP_ENQ = 0x05;
constexpr char TEMP_ACK = 0x06;
constexpr char TEMP_NAK = 0x15;

// The kind of message sent and of the answer expected.
constexpr int TEMP_RESP_WRITE = 1;
constexpr int TEMP_RESP_POLL = 2;

// A reply text holds fewer characters than this, its ETX included; a
// caller's text buffer for a poll holds at least this many bytes.
constexpr int TEMP_STR_MAX_LEN = 256;
// The longest texts that a message of 256 bytes holds.
constexpr int TEMP_WRITE_TEXT_MAX = 248;
constexpr int TEMP_POLL_TEXT_MAX = 250;

err_code_t temp_comm_open(sio_handle_t* handle, const char* device);
err_code_t temp_comm_close(sio_handle_t* handle);
// Sends one message of the first n characters of the text and reads its
// answer; for a poll the text becomes the value that the controller gave.
// A handle of 0 was never given out: nothing is sent and the result is 0.
// The controller sends nothing of its own, so input waiting before a message
// goes out is dropped, and after a failed exchange so is what arrives within
// a short settle time.
err_code_t temp_comm_write(sio_handle_t handle, char* text, int n, int respType);
err_code_t temp_comm_read(sio_handle_t handle, char* reply, int respType);
err_code_t wga_temp_startup(sio_handle_t handle);
