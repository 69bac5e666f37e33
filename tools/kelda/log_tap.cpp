/*
 * Captures library errors by giving the logger a file in a fresh temporary folder and reading back
 * what was added to it. The constructor registers the writer, then finds the file's full name by
 * listing the folder; TakeMessages continues from the offset where the last call stopped. If the
 * folder cannot be made, the tap stays empty and yields no messages.
 */
#include "log_tap.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <rate_control/rate_control.h>

namespace kelda_tool {

namespace {

constexpr int kErrorLevel = 4;

// "<date>:[ERROR]KeldaLiveApiLog:<function>:<line>:<message>" gives "<message>".
std::string MessageOf(const std::string& line) {
  size_t pos = line.find("KeldaLiveApiLog:");
  if (pos == std::string::npos) return line;
  pos += sizeof("KeldaLiveApiLog:") - 1;
  // Skip the function (which may hold "::") and the line number.
  while (true) {
    const size_t colon = line.find(':', pos);
    if (colon == std::string::npos) return line;
    if (line.compare(colon, 2, "::") == 0) {
      pos = colon + 2;
      continue;
    }
    const size_t numberEnd = line.find(':', colon + 1);
    // Colons inside the message survive: "KeldaLiveApiLog:A::B:12:size: 3" gives "size: 3".
    return numberEnd == std::string::npos ? line : line.substr(numberEnd + 1);
  }
}

// The path of the last listed entry that starts with "errors_", or empty when there is none.
std::string FirstPartIn(const std::string& dir) {
  std::string found;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing)) {
      if (std::string(entry->d_name).rfind("errors_", 0) == 0) found = dir + "/" + entry->d_name;
    }
    closedir(listing);
  }
  return found;
}

}  // namespace

LogTap::LogTap() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/kelda_log_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return;
  mDir = pattern;
  const std::string base = mDir + "/errors";
  FileLogParam param{base.c_str(), 0, 0};
  mWriterId = kelda_log->AddLog(LOG_TYPE_FILE, &param, kErrorLevel);
  mPath = FirstPartIn(mDir);
  KELDA_LOG_ENABLE(true);
}

LogTap::~LogTap() {
  // The writer goes before its file, and the file before the folder, since rmdir removes only an
  // empty folder.
  KELDA_LOG_ENABLE(false);
  if (mWriterId >= 0) kelda_log->RemoveLog(mWriterId);
  if (!mPath.empty()) remove(mPath.c_str());
  if (!mDir.empty()) rmdir(mDir.c_str());
}

std::vector<std::string> LogTap::TakeMessages() {
  std::vector<std::string> messages;
  std::ifstream in(mPath);
  if (!in) return messages;
  in.seekg(mReadOffset);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) messages.push_back(MessageOf(line));  // a message may end in "\n"
  }
  // Reading to the end sets the fail state, in which tellg would return -1.
  in.clear();
  mReadOffset = static_cast<long>(in.tellg());
  return messages;
}

}  // namespace kelda_tool
