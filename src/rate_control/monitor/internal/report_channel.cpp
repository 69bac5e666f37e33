// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/report_channel.h"

#include <new>

#include "rate_control/foundation/kelda_log.h"
#include "rate_control/monitor/internal/log_text.h"
#include "rate_control/monitor/internal/report_format.h"
#include "rate_control/monitor/internal/transfer_loop.h"

namespace kelda {

ReportChannel::ReportChannel(MessageHandler* owner, ReportTransport::DoneSlot done)
    : mOwner(owner), mThread(new (std::nothrow) Thread(nullptr)), mLogUrl(kDefaultLogUrl) {
  if (!mThread) return;
  // Set up here, not at the first report: a failure can be told, and no transfer meets it.
  if (!TransferLoop::SetUpLibcurl()) {
    LOGE("libcurl could not be set up: this monitor sends no reports");
    return;
  }
  mTransport = std::make_unique<ReportTransport>(mThread.get(), std::move(done));
}

ReportChannel::~ReportChannel() { Shutdown(); }

void ReportChannel::Shutdown() {
  if (!mThread) return;
  // Pending reports go first and then the thread stops, so no message is calling Send while the
  // transport is destroyed.
  mThread->Clear(mOwner);
  mThread->Stop();
  mTransport.reset();  // ends the requests in flight at once
}

void ReportChannel::StartThread() {
  if (!mThread || mThread->IsRunning()) return;
  mThread->Start();
  mThread->Restart();
}

std::string ReportChannel::LogUrlRefusal(const Json::Value& extend) const {
  const std::string url = LogUrlOf(extend);
  const char* fault = LogUrlFault(url);
  if (fault == nullptr) return "";
  return std::string("log url refused, it holds ") + fault + ": " +
         EscapeForLog(WithoutUserInfo(url), kForeignTextLogLimit) +
         "; reports still go to " + mLogUrl;
}

void ReportChannel::SetExtendParam(std::unique_ptr<Json::Value> extend) {
  // Runs before the move because it takes "host" out of the object, which ReportBase would
  // otherwise copy into the reports; extend must not be null.
  mLogUrl = TakeLogUrl(extend.get());
  mExtendParam = std::move(extend);
}

Json::Value ReportChannel::ReportBase(const Json::Value* record) const {
  Json::Value report = record != nullptr ? *record : Json::Value(Json::objectValue);
  if (mExtendParam) {
    for (const std::string& name : mExtendParam->getMemberNames())
      report[name] = (*mExtendParam)[name];
  }
  return report;
}

void ReportChannel::PostReport(int key, const std::string& query, const std::string& json) {
  if (!mThread || !mTransport) return;
  mThread->Post(mOwner, kReportMessage,
                new HttpDataMessageData(key, ReportUrl(mLogUrl, query, json)));
}

void ReportChannel::Send(const std::string& url, const BaseLiveParam* param) {
  if (mTransport) mTransport->Send(url, param);
}

}  // namespace kelda
