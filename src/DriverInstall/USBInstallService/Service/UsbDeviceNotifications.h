// The USB install service's device notifications and its open-device table.
//
// The service registers one configuration-manager notification for the USB device interface
// class; `OnUsbDeviceNotification` hands every arrival to the arrival routine (the install
// sequence under the printer's install mutex) and takes departed devices out of the table. The
// table holds, for each USB device interface the service has opened, a handle on the device and a
// device-handle notification: the service closes its handle when Windows asks to remove the
// device (query-remove) and opens it again when the removal is vetoed.
//
// Locks: the table lock (a slim reader-writer lock; shared for look-ups and the service's idle
// polling, exclusive for inserting and unlinking), a critical section per record guarding its
// unregistered flag (taken while the table lock is held shared, never the other way round), and a
// second reader-writer lock guarding the count of pending unregistrations with a condition
// variable woken whenever it goes down. Whoever sets a record's unregistered flag owns its release,
// so every record is released exactly once whichever of the interface removal, the handle
// callbacks and the stop sequence comes first.
#pragma once

#include <string>
#include <vector>

#include "system/cfgmgr32.h"
#include "win32/CriticalSection.h"
#include "win32/WinTypes.h"

// One opened interface (allocated zeroed from the process heap).
struct UsbDeviceRecord {
  WCHAR* path;                         // heap copy of the interface path; null once taken out
  HANDLE deviceHandle;                 // INVALID_HANDLE_VALUE when not open or closed at query-remove
  HCMNOTIFICATION handleNotification;  // null when not registered
  CRITICAL_SECTION lock;               // guards `unregistered`
  LONG unregistered;                   // set once, when the record is taken out of service
  UsbDeviceRecord* previous;
  UsbDeviceRecord* next;
};

// The routine that installs an arrived printer (called on the notification's thread with the
// interface path); none set: arrivals are only traced. The program sets InstallArrivedUsbPrinter.
using UsbArrivalRoutine = void (*)(const std::u16string& path);
void SetUsbArrivalRoutine(UsbArrivalRoutine routine);
// The arrival sequence under the printer's install mutex (UsbPrinterArrival.h), with this table's
// OpenDeviceAndRegister as its step that opens the device.
void InstallArrivedUsbPrinter(const std::u16string& path);

// Makes the table empty (the service's first step; the table must hold no record then).
void InitializeUsbDeviceTable();

// The interface notification's callback; ERROR_SUCCESS always.
DWORD OnUsbDeviceNotification(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                              PCM_NOTIFY_EVENT_DATA eventData, DWORD eventDataSize);
// Opens the interface and registers for its handle's events, once per path (letters compared
// without case): 0 on success and when nothing was to be done, else a Win32 error and nothing
// left behind.
DWORD OpenDeviceAndRegister(const WCHAR* path);
// A device-handle notification's callback (context: the record); ERROR_SUCCESS always.
DWORD OnDeviceHandleNotification(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                                 PCM_NOTIFY_EVENT_DATA eventData, DWORD eventDataSize);
// Takes the record out of service (once) and releases it on a thread-pool work item: a handle
// notification cannot be unregistered from inside its own callback.
void ScheduleDeviceUnregister(UsbDeviceRecord* record);
DWORD UnregisterDeviceWorkItem(LPVOID record);

// The stop sequence's steps: releases every record of the table, then waits until the queued
// unregistrations have run.
void DrainUsbDeviceTable();
void WaitForPendingUnregistrations();
// The service's idle polling: takes and releases the table lock in shared mode.
void TouchUsbDeviceTable();
// The paths of the table's records in table order, and the handles open on them (under the
// shared lock), for the service's traces and its tests.
std::vector<std::u16string> UsbDeviceTablePaths();
std::vector<HANDLE> UsbDeviceTableHandles();
// The record of a path (letters compared without case), null when none; it stays valid only while
// nothing releases it (for the tests of the table's callbacks).
UsbDeviceRecord* FindUsbDeviceRecord(const WCHAR* path);
// The unregistrations queued and not yet run.
LONG PendingUsbDeviceUnregistrations();
