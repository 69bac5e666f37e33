/*
 * Runs one HTTP GET on a std::thread of its own and posts a message when it ends. The setters fill
 * plain members, Start launches the worker, Transfer owns the libcurl easy handle, and RunTransfer
 * drives it through a private multi handle while AppendBody collects the reply. The multi handle
 * lets the destructor wake a worker that is waiting for the network. The setters must precede
 * Start, because the worker reads their fields without a lock.
 */
#include "rate_control/monitor/async_http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace kelda {

namespace {

constexpr size_t kBodyLimit = 64 * 1024;
constexpr int kPollMs = 1000;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string BuildUrl(bool secure, const std::string& host, int port, const std::string& path) {
  std::string url = secure ? "https://" : "http://";
  url += host + ":" + std::to_string(port);
  if (path.empty() || path[0] != '/') url += "/";
  return url + path;
}

}  // namespace

AsyncHttpRequest::AsyncHttpRequest(const std::string& user_agent) : mUserAgent(user_agent) {
  InitCurlOnce();
  mMulti = curl_multi_init();
}

AsyncHttpRequest::~AsyncHttpRequest() {
  // The flag is set before the wake-up, so a worker that leaves curl_multi_poll sees it and stops.
  // The join must come before the cleanup, since the worker uses the multi handle until it ends.
  mAborted = true;
  if (mMulti != nullptr) curl_multi_wakeup(mMulti);
  if (mWorker.joinable()) mWorker.join();
  if (mMulti != nullptr) curl_multi_cleanup(mMulti);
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
  mWorker = std::thread(&AsyncHttpRequest::Transfer, this, thread, handler, id);
}

std::string AsyncHttpRequest::ResponseFirstLine() const {
  return mBody.substr(0, mBody.find('\n'));
}

size_t AsyncHttpRequest::AppendBody(char* data, size_t size, size_t count, void* self) {
  std::string& body = static_cast<AsyncHttpRequest*>(self)->mBody;
  // Once the body is full, the whole chunk is still reported as taken, since a smaller count would
  // make libcurl end the transfer with an error.
  const size_t bytes = size * count;
  try {
    if (body.size() < kBodyLimit) body.append(data, std::min(bytes, kBodyLimit - body.size()));
  } catch (const std::bad_alloc&) {
    return 0;  // no exception may cross libcurl: this ends the transfer as failed
  }
  return bytes;
}

void AsyncHttpRequest::Transfer(Thread* thread, MessageHandler* handler, uint32_t id) {
  CURL* easy = curl_easy_init();
  if (easy != nullptr && mMulti != nullptr) {
    RunOrDrop("HTTP transfer", [&] { RunTransfer(easy); });
    curl_easy_cleanup(easy);
  }
  // Set before the post, so that the handler finds the results complete. This is also reached when
  // no handle could be made, so the caller still hears of the end.
  mFinished.store(true, std::memory_order_release);
  if (!mAborted) RunOrDrop("HTTP completion", [&] { thread->Post(handler, id); });
}

void AsyncHttpRequest::RunTransfer(void* handle) {
  CURL* easy = static_cast<CURL*>(handle);
  const std::string url = BuildUrl(mSecure, mHost, mPort, mPath);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, mUserAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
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
    curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (!mProxy.username.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, mProxy.username.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, mProxy.password.c_str());
    }
  } else {
    // An empty proxy keeps libcurl from taking one from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }

  CURLM* multi = static_cast<CURLM*>(mMulti);
  curl_multi_add_handle(multi, easy);
  int running = 1;
  while (!mAborted && running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running > 0 && curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) break;
  }
  // Stands when the loop ends without a completion message, on an abort or a multi error, so such
  // a transfer counts as failed.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  // The easy handle must leave the multi handle before Transfer frees it.
  curl_multi_remove_handle(multi, easy);

  long code = 0;
  if (result == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  } else {
    // After a failure only the proxy's answer to CONNECT is of interest: 407 is reported as 407,
    // while 200 means that the tunnel stood and something later failed, so it becomes kNoResponse.
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code);
    if (code == 200) code = 0;
  }
  mResponseCode = code > 0 ? static_cast<int>(code) : kNoResponse;
}

}  // namespace kelda
