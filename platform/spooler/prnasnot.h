// The spooler's asynchronous notification channels. A program registers a callback for the
// notifications of one printer and one notification type (RegisterForPrintAsyncNotifications); a
// component inside the spooler opens a channel on a printer (RouterCreatePrintAsyncNotificationChannel,
// winsplp.h) and sends data objects on it. Every registration of that printer (names compare
// without regard to case) and type receives them in its callback's OnEventNotify, with a channel
// of its own on which it answers: its CloseChannel(data) reaches the opener's ChannelClosed. The
// first close ends the conversation; a later send or close on it fails.
//
// The broker runs in the process of the spooler service. A registration in that process goes to
// it directly; any other process reaches it over the spooler socket, and each delivery there runs
// on a thread of its own, so a callback that waits (a message box) never holds back the next one.
// Without a spooler the calls fail with HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE).
#pragma once

#include <cstddef>

#include "com/Unknwn.h"

using PrintAsyncNotificationType = GUID;

enum PrintAsyncNotifyUserFilter { kPerUser = 0, kAllUsers = 1 };
enum PrintAsyncNotifyConversationStyle { kBiDirectional = 0, kUniDirectional = 1 };

VLQ07_DECLARE_IID(IPrintAsyncNotifyDataObject, 0x77CF513E, 0x5D49, 0x4789, 0x9F, 0x30, 0xD0, 0x82, 0x2B, 0x33, 0x5C,
                  0x0D);
VLQ07_DECLARE_IID(IPrintAsyncNotifyChannel, 0x4A5031B1, 0x1F3F, 0x4DB0, 0xA4, 0x62, 0x45, 0x30, 0xED, 0x8B, 0x04, 0x51);
VLQ07_DECLARE_IID(IPrintAsyncNotifyCallback, 0x7DEF34C1, 0x9D92, 0x4C99, 0xB3, 0xB3, 0xDB, 0x94, 0xA9, 0xD4, 0x19,
                  0x1B);

struct IPrintAsyncNotifyDataObject : IUnknown {
  // The payload, its size in bytes and its notification type; the object keeps them (the caller
  // frees nothing) until ReleaseData.
  STDMETHOD(AcquireData)(BYTE** ppNotificationData, ULONG* pSize, PrintAsyncNotificationType** ppSchema) PURE;
  STDMETHOD(ReleaseData)() PURE;

 protected:
  ~IPrintAsyncNotifyDataObject() = default;
};

struct IPrintAsyncNotifyChannel : IUnknown {
  STDMETHOD(SendNotification)(IPrintAsyncNotifyDataObject* pData) PURE;
  STDMETHOD(CloseChannel)(IPrintAsyncNotifyDataObject* pData) PURE;

 protected:
  ~IPrintAsyncNotifyChannel() = default;
};

struct IPrintAsyncNotifyCallback : IUnknown {
  STDMETHOD(OnEventNotify)(IPrintAsyncNotifyChannel* pChannel, IPrintAsyncNotifyDataObject* pData) PURE;
  STDMETHOD(ChannelClosed)(IPrintAsyncNotifyChannel* pChannel, IPrintAsyncNotifyDataObject* pData) PURE;

 protected:
  ~IPrintAsyncNotifyCallback() = default;
};

// Registers the callback (the broker keeps a reference until the registration ends) for the
// notifications of the printer and type. kAllUsers channels reach every registration; kPerUser
// channels only those of the opener's user. E_INVALIDARG for a null argument.
HRESULT RegisterForPrintAsyncNotifications(PCWSTR pszName, PrintAsyncNotificationType* pNotificationType,
                                           PrintAsyncNotifyUserFilter eUserFilter,
                                           PrintAsyncNotifyConversationStyle eConversationStyle,
                                           IPrintAsyncNotifyCallback* pCallback, HANDLE* phNotify);
// Ends the registration and releases its callback reference; a delivery already running keeps a
// reference of its own until its callback returns.
HRESULT UnRegisterForPrintAsyncNotifications(HANDLE hNotify);

namespace spooler {

// The largest payload a notification or a close carries (bigger ones are refused).
inline constexpr std::size_t kMaxNotificationBytes = 1024 * 1024 - 64;

// The notification objects alive in this process that the platform made or holds: channels,
// data objects, callback references kept by registrations and channels. Zero once every
// conversation has ended and every registration has been released, so a test catches a leak.
std::size_t LiveAsyncNotifyObjects();

// A data object of the platform over a copy of the bytes (the test clients answer with these).
// Null when the copy cannot be made.
IPrintAsyncNotifyDataObject* CreateAsyncNotifyDataObject(const void* data, std::size_t size,
                                                         const PrintAsyncNotificationType& type);

}  // namespace spooler
