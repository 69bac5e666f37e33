// SPDX-License-Identifier: BSD-3-Clause
// A monitor host: KeldaMonitorLog reports a publishing session's quality to a log service, driven
// by the session's status events through a LiveStatusListenerImpl. The log service here is a
// tiny HTTP listener on 127.0.0.1, on a thread of the example, that prints each report decoded;
// a real host names its own service in the "host" member of the extend parameters.
//   monitor_host
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rate_control/rate_control.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// The report rides Base64-encoded in the "token" member of the query.
std::string DecodeBase64(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t digit = kDigits.find(c);
    if (digit == std::string::npos) break;  // '=' padding, or the end of the value
    bits = (bits << 6) | static_cast<unsigned>(digit);
    if ((count += 6) >= 8) bytes += static_cast<char>((bits >> (count -= 8)) & 0xFF);
  }
  return bytes;
}

// Answers every request on `listener` with 200 and prints the report it carries, until the
// listener is shut down.
void ServeReports(int listener, std::atomic<int>* reports) {
  for (int client; (client = accept(listener, nullptr, nullptr)) >= 0; close(client)) {
    std::string request;
    char buffer[4096];
    for (ssize_t n; request.find("\r\n\r\n") == std::string::npos &&
                    (n = recv(client, buffer, sizeof buffer, 0)) > 0;) {
      request.append(buffer, static_cast<size_t>(n));
    }
    const std::string line = request.substr(0, request.find("\r\n"));  // GET /login?k=...
    const size_t key = line.find("?k="), token = line.find("&token=");
    const std::string keyValue =
        key == std::string::npos ? "?" : line.substr(key + 3, line.find('&', key) - key - 3);
    std::string report = token == std::string::npos ? "" : DecodeBase64(line.substr(token + 7));
    if (!report.empty() && report.back() == '\n') report.pop_back();
    std::printf("log service: report %s %s\n", keyValue.c_str(), report.c_str());
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n";
    send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
    ++*reports;
  }
}

}  // namespace

int main() {
  // The local log service, on a port the system picks.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("log service");
    return 1;
  }
  std::atomic<int> reports{0};
  std::thread service(ServeReports, listener, &reports);
  const std::string logUrl =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/login";

  // The library's warnings and errors on standard error.
  int console = 1;
  kelda_log->AddLog(LOG_TYPE_CONSOLE, &console, 3);
  KELDA_LOG_ENABLE(true);
  {
    LivePushParam param;  // kept by pointer: it lives as long as the monitor
    param.frame_rate = 25, param.bit_rate = 1200, param.gop_interval = 2;
    param.sample_rate = 44100, param.ch_num = 2, param.audio_bitrate = 64;
    KeldaMonitorLog monitor;
    monitor.SetLiveParam(param);
    if (monitor.SetExtendParam(("{\"host\":\"" + logUrl + "\",\"uid\":\"42\"}").c_str()) != 0) {
      return 1;
    }
    const int stream = 7;
    monitor.AddReportLog("rtmp://127.0.0.1/live/demo", stream, LOG_PUSH_STREAM_BEAT);
    monitor.StartLog(stream);
    // The publishing session's status events, delivered on the listener's thread.
    LiveStatusListenerImpl events(
        [&monitor](int code, const EventParam& event) { monitor.OnNotifyEvent(code, event); });
    EventParam event;
    event.mId = stream;
    events.NotifyEvent(KeldaMonitorLog::kEventStart, event);  // report 242001
    events.NotifyEvent(KeldaMonitorLog::kEventReady, event);  // report 62003
    event.mContent = "1500000";
    events.NotifyEvent(KeldaMonitorLog::kEventTraffic, event);  // bytes sent so far
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    monitor.StopLog(stream);  // report 62004, with the traffic
    for (int waited = 0; reports < 3 && waited < 5000; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  shutdown(listener, SHUT_RDWR);
  service.join();
  close(listener);
  std::printf("%d reports received\n", reports.load());
  return reports == 3 ? 0 : 1;
}
