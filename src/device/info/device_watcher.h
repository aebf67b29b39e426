// The device watcher and the detailed device list: how the page learns which
// devices are attached.
//
// The watcher subscribes to usbmuxd's notices ("Listen") and emits, through
// the application:
//   "device-attached"  payload: the DeviceRecord of the attachment (JSON object)
//   "device-detached"  payload: usbmuxd's handle of the attachment that left (JSON number)
// A device attached by USB and over the network has two attachments, each with
// its own handle, events and list entry; no attachment is skipped for its
// connection type.
//
// Watcher states, each entered from the loop of `device_watcher_thread`:
//   1. waiting for usbmuxd: no socket file, or no connection; retried every 3 s;
//   2. subscribing: "Listen" sent; a failure waits 2 s and returns to 1;
//   3. listening: one notice at a time; a failed read (usbmuxd restarted or
//      closed the socket) waits 2 s and returns to 1.
// The details of an arriving device are read on the watcher's thread before
// the next notice, so events go out one at a time, in usbmuxd's order. The
// watcher keeps no list of devices and reports no error; it logs nothing.
#pragma once

#include "device/info/device_record.h"
#include "runtime/application.h"

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

namespace quarnel::device::info {

struct WatcherTimings {
    std::chrono::milliseconds usbmuxd_missing_retry { 3000 }; // state 1
    std::chrono::milliseconds failure_retry { 2000 }; // states 2 and 3
};

// The watcher's loop; returns only when `stop` is requested (at the latest
// after the details of the device being read, otherwise within a fraction of
// a second). Runs on its own thread; emits from that thread.
void device_watcher_thread(
    const runtime::ApplicationHandle& app, std::stop_token stop, WatcherTimings timings = {});

// The setup hook's work: starts the watcher on a new thread that lives as
// long as the process and holds a handle of the application. Main thread.
// A thread that cannot be started is a panic "failed to spawn thread".
void start_device_watcher(runtime::ApplicationHandle app);

// A watcher with an owner (tests): started by `start`, stopped and joined by
// `stop` or the destructor.
class DeviceWatcher {
public:
    static DeviceWatcher start(runtime::ApplicationHandle app, WatcherTimings timings = {});

    DeviceWatcher(DeviceWatcher&&) noexcept = default;
    DeviceWatcher& operator=(DeviceWatcher&&) noexcept = default;
    ~DeviceWatcher() { stop(); }

    // Asks the loop to end and waits for it. Any thread but the watcher's.
    void stop();

private:
    explicit DeviceWatcher(std::jthread thread)
        : m_thread(std::move(thread))
    {
    }
    std::jthread m_thread;
};

// The devices attached now, each with its details, in the order of usbmuxd's
// device list; entries whose handle is 0 are kept, entries without a serial
// number or properties are skipped. Every failure (no usbmuxd, no answer, a
// malformed answer) gives an empty list. Blocking: 3 s per read or write of
// the usbmuxd exchange, then one read_device_details after another. Any
// thread; calls may overlap with each other and with the watcher.
std::vector<DeviceRecord> list_devices_with_details();

} // namespace quarnel::device::info
