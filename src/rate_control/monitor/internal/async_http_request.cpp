// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/async_http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>

#include "rate_control/monitor/internal/transfer_loop.h"

namespace kelda {

namespace {

constexpr size_t kBodyLimit = 64 * 1024;

std::string BuildUrl(bool secure, const std::string& host, int port, const std::string& path) {
  std::string url = secure ? "https://" : "http://";
  url += host + ":" + std::to_string(port);
  if (path.empty() || path[0] != '/') url += "/";
  return url + path;
}

}  // namespace

AsyncHttpRequest::AsyncHttpRequest(const std::string& user_agent) : mUserAgent(user_agent) {}

AsyncHttpRequest::~AsyncHttpRequest() {
  // A transfer that ended may still be posting its completion; Cancel waits for that too.
  if (mStarted && !mPosted.load(std::memory_order_acquire))
    TransferLoop::Shared().Cancel(mTransferId);
}

void AsyncHttpRequest::set_proxy(const ProxyInfo& proxy) {
  mProxy = proxy;
  mUseProxy = true;
}

void AsyncHttpRequest::set_host(const std::string& host) { mHost = host; }
void AsyncHttpRequest::set_port(int port) { mPort = port; }
void AsyncHttpRequest::set_path(const std::string& path) { mPath = path; }
void AsyncHttpRequest::set_secure(bool secure) { mSecure = secure; }

void AsyncHttpRequest::Start(Thread* thread, MessageHandler* handler, uint32_t id) {
  // A libcurl that could not be set up fails the request as one that could not start.
  if (!TransferLoop::SetUpLibcurl()) {
    FailAtStart(thread, handler, id);
    return;
  }
  TransferLoop& loop = TransferLoop::Shared();
  // The handle is ours until the loop has taken it: a failed allocation before that frees it.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (easy == nullptr) {
    FailAtStart(thread, handler, id);
    return;
  }
  mUrl = BuildUrl(mSecure, mHost, mPort, mPath);
  Configure(easy.get(), mUrl);
  mTransferId = loop.Add(easy.get(), [this, thread, handler, id](int result, void* done) {
    Finish(result, done, thread, handler, id);
  });
  easy.release();
  mStarted = true;
}

void AsyncHttpRequest::FailAtStart(Thread* thread, MessageHandler* handler, uint32_t id) {
  mStarted = true;
  mFinished.store(true, std::memory_order_release);
  mPosted.store(true, std::memory_order_release);
  thread->Post(handler, id);
}

std::string AsyncHttpRequest::ResponseFirstLine() const {
  return mBody.substr(0, mBody.find('\n'));
}

size_t AsyncHttpRequest::AppendBody(char* data, size_t size, size_t count, void* self) {
  std::string& body = static_cast<AsyncHttpRequest*>(self)->mBody;
  const size_t bytes = size * count;
  try {
    // Bytes past the limit are dropped but still counted as taken, since a smaller return value
    // would fail the transfer. With 65000 bytes held and 1000 arriving, 536 are kept and 1000
    // returned.
    if (body.size() < kBodyLimit) body.append(data, std::min(bytes, kBodyLimit - body.size()));
  } catch (const std::bad_alloc&) {
    return 0;  // no exception may cross libcurl: this ends the transfer as failed
  }
  return bytes;
}

void AsyncHttpRequest::Configure(void* handle, const std::string& url) {
  CURL* easy = static_cast<CURL*>(handle);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, mUserAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Each report has its own connection, closed when it ends: no descriptor outlives it.
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AsyncHttpRequest::AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (mSecure) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  }
  if (mUseProxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, mProxy.host.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(mProxy.port));
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // Plain http is tunnelled as well, so a proxy's refusal arrives as a CONNECT status, which
    // Finish reads.
    curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (!mProxy.username.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, mProxy.username.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, mProxy.password.c_str());
    }
  } else {
    // An empty proxy keeps libcurl from taking one from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
}

void AsyncHttpRequest::Finish(int result, void* handle, Thread* thread, MessageHandler* handler,
                              uint32_t id) {
  CURL* easy = static_cast<CURL*>(handle);
  long code = 0;
  if (result == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  } else {
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code);
    // A 200 from the proxy only says that the tunnel opened; the request itself then failed, so
    // this is not reported as a reply.
    if (code == 200) code = 0;
  }
  mResponseCode = code > 0 ? static_cast<int>(code) : kNoResponse;
  mFinished.store(true, std::memory_order_release);
  thread->Post(handler, id);
  // The last access to this object: once it is true, the destructor no longer waits for the loop.
  mPosted.store(true, std::memory_order_release);
}

}  // namespace kelda
