// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Status events of the host's publishing pipeline: an int code plus an EventParam, handed to
/// a consumer on a thread of its own so the reporting thread never waits for it.
#ifndef RATE_CONTROL_FOUNDATION_LIVE_STATUS_LISTENER_H
#define RATE_CONTROL_FOUNDATION_LIVE_STATUS_LISTENER_H

#include <functional>
#include <memory>
#include <string>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/message_thread.h"

/// What an event concerns; a plain value, copied freely.
class RATE_CONTROL_API EventParam {
 public:
  int mId = 0;           ///< the item the event concerns (the push monitor's report item)
  std::string mText;     ///< carried unchanged
  std::string mContent;  ///< the event's content: a number, an address or a URL, by code
};

/// The same three fields for the host's muxer events.
class RATE_CONTROL_API MuxerEventParam {
 public:
  ~MuxerEventParam();
  int mId = 0;           ///< the item the event concerns
  std::string mText;     ///< carried unchanged
  std::string mContent;  ///< carried unchanged
};

/// Where the host reports status events.
class RATE_CONTROL_API LiveStatusListener {
 public:
  virtual ~LiveStatusListener();
  /// Reports event code `event` with its parameter, on the reporting thread.
  virtual void NotifyEvent(int event, const EventParam& param) = 0;
};

/// One posted event: the code and a copy of its parameter.
struct RATE_CONTROL_API EventMessageData : kelda::MessageData {
  /// Copies the code and the parameter.
  EventMessageData(int eventCode, const EventParam& eventParam)
      : event(eventCode), param(eventParam) {}
  int event;         ///< the event code
  EventParam param;  ///< the event's parameter
};

/// Delivers every event to a host callable on the listener's own thread, one at a time, in the
/// order in which they were reported.
class RATE_CONTROL_API LiveStatusListenerImpl : public kelda::MessageHandler,
                                                public LiveStatusListener {
 public:
  /// The host callable that receives each event on the listener's thread.
  using NotifyDelegate = std::function<void(int event, const EventParam& param)>;

  /// Copies `delegate` (which may be empty: events are then discarded) and starts the thread.
  explicit LiveStatusListenerImpl(const NotifyDelegate& delegate);
  /// Stops the thread, waiting for the event in dispatch; events not yet delivered are dropped.
  /// No event is delivered after the destructor has returned.
  ~LiveStatusListenerImpl() override;
  LiveStatusListenerImpl(const LiveStatusListenerImpl&) = delete;
  LiveStatusListenerImpl& operator=(const LiveStatusListenerImpl&) = delete;

  /// Any thread: posts the code and a copy of `param` to the listener's thread and returns.
  void NotifyEvent(int event, const EventParam& param) override;

 private:
  void OnMessage(kelda::Message* msg) override;
  void OnNotifyEvent(int event, const EventParam& param);

  NotifyDelegate mNotifyDelegate;
  std::unique_ptr<kelda::Thread> mThread;  // null if it could not be made
};

#endif  // RATE_CONTROL_FOUNDATION_LIVE_STATUS_LISTENER_H
