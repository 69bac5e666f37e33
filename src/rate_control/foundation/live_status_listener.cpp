// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/live_status_listener.h"

#include <new>

namespace {

// Moves status events from the reporting thread to a host callable on a private thread:
// NotifyEvent queues a copy, and OnMessage delivers and frees it. Without a thread object, events
// are discarded.
constexpr uint32_t kEvent = 0;

}  // namespace

MuxerEventParam::~MuxerEventParam() = default;

LiveStatusListener::~LiveStatusListener() = default;

LiveStatusListenerImpl::LiveStatusListenerImpl(const NotifyDelegate& delegate)
    : mNotifyDelegate(delegate), mThread(new (std::nothrow) kelda::Thread) {
  if (mThread == nullptr) return;
  mThread->Start();
  mThread->Restart();
}

LiveStatusListenerImpl::~LiveStatusListenerImpl() {
  if (mThread == nullptr) return;
  // Must finish before the members go, because dispatch on that thread uses mNotifyDelegate.
  mThread->Stop();
  mThread.reset();  // frees the events still queued
}

void LiveStatusListenerImpl::NotifyEvent(int event, const EventParam& param) {
  if (mThread == nullptr) return;
  mThread->Post(this, kEvent, new EventMessageData(event, param));
}

void LiveStatusListenerImpl::OnMessage(kelda::Message* msg) {
  auto* data = static_cast<EventMessageData*>(msg->data);
  if (msg->message_id == kEvent && data != nullptr) OnNotifyEvent(data->event, data->param);
  // The payload is freed here whatever the message id, and the pointer cleared so nothing reuses
  // it.
  delete msg->data;
  msg->data = nullptr;
}

void LiveStatusListenerImpl::OnNotifyEvent(int event, const EventParam& param) {
  if (mNotifyDelegate) mNotifyDelegate(event, param);
}
