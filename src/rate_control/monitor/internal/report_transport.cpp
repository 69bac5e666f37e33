// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/report_transport.h"

#include <algorithm>

#include "rate_control/monitor/internal/url.h"

namespace kelda {

ReportTransport::ReportTransport(Thread* thread, DoneSlot done)
    : mThread(thread), mDone(std::move(done)) {}

ReportTransport::~ReportTransport() {
  mInFlight.clear();  // each request wakes its worker and joins it
  // Cleared second: with the workers joined above, none can post another notice for this handler.
  mThread->Clear(this);
}

std::unique_ptr<AsyncHttpRequest> ReportTransport::CreateGetRequest(const std::string& host,
                                                                    int port,
                                                                    const std::string& path,
                                                                    bool secure,
                                                                    const BaseLiveParam* param) {
  auto request = std::make_unique<AsyncHttpRequest>(kUserAgent);
  if (param != nullptr && param->proxy_enabled) {
    ProxyInfo proxy;
    proxy.host = param->proxy_ip;
    proxy.port = param->proxy_port;
    proxy.username = param->proxy_username;
    proxy.password = param->proxy_password;
    request->set_proxy(proxy);
  }
  request->set_host(host);
  request->set_port(port);
  request->set_path(path);
  request->set_secure(secure);
  return request;
}

void ReportTransport::Send(const std::string& url, const BaseLiveParam* param) {
  DeliverFinished();
  const Url parts(url);
  std::unique_ptr<AsyncHttpRequest> request = CreateGetRequest(
      parts.host(), parts.port(), parts.path() + parts.query(), parts.secure(), param);
  // The notice is handled on this same thread, so it cannot be processed before the request is in
  // the list.
  request->Start(mThread, this, kRequestDone);
  mInFlight.push_back(std::move(request));
}

void ReportTransport::OnMessage(Message* msg) {
  delete msg->data;
  msg->data = nullptr;
  // The notice does not say which request ended, so all finished ones are collected; a later
  // notice may find none left.
  if (msg->message_id == kRequestDone) DeliverFinished();
}

void ReportTransport::DeliverFinished() {
  const auto firstFinished =
      std::stable_partition(mInFlight.begin(), mInFlight.end(),
                            [](const std::unique_ptr<AsyncHttpRequest>& request) {
                              return !request->finished();
                            });
  // Moved out of mInFlight before any slot runs, so a slot that calls Send cannot disturb this
  // loop.
  std::vector<std::unique_ptr<AsyncHttpRequest>> finished(
      std::make_move_iterator(firstFinished), std::make_move_iterator(mInFlight.end()));
  mInFlight.erase(firstFinished, mInFlight.end());
  for (const std::unique_ptr<AsyncHttpRequest>& request : finished) {
    if (mDone) mDone(*request);
  }
}

}  // namespace kelda
