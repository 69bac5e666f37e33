// SPDX-License-Identifier: BSD-3-Clause
// Runs the kelda executable and captures what it prints.
#ifndef RC_TESTS_KELDA_RUN_KELDA_H
#define RC_TESTS_KELDA_RUN_KELDA_H

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

namespace rc_test {

// Options that keep a live push light (a small picture, libx264's fastest preset), so the
// real-time sessions of the tests keep real time on a loaded two-core machine.
inline const std::string kLight = " --size 320x180 --preset ultrafast";

struct KeldaRun {
  int exitCode = -1;
  std::string out;
  std::string err;

  Json::Value Json() const;
};

// The JSON value of `text`, or null when it does not parse.
inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  Json::parseFromStream(builder, in, &value, &errors);
  return value;
}

inline Json::Value KeldaRun::Json() const { return ParseJson(out); }

// A sanitizer's report in a run's standard error (a sanitized kelda goes on after some).
inline bool SanitizerReported(const KeldaRun& run) {
  return run.err.find("Sanitizer") != std::string::npos ||
         run.err.find("runtime error:") != std::string::npos;
}

// Runs a shell command; its standard output, and its exit status in `exitCode` if given.
inline std::string RunCommand(const std::string& command, int* exitCode = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, got);
  const int status = pclose(pipe);
  if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A fresh directory for a test's outputs.
// Seconds of the steady clock since `start`.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A CSV file with a header line as rows of named columns.
inline std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& path) {
  std::istringstream in(ReadText(path));
  std::vector<std::string> names;
  std::vector<std::map<std::string, std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    if (names.empty()) {
      names = cells;
      continue;
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < cells.size() && i < names.size(); ++i) row[names[i]] = cells[i];
    rows.push_back(row);
  }
  return rows;
}

// One named column of a CSV file with a header line, as numbers.
inline std::vector<double> CsvColumn(const std::string& path, const std::string& name) {
  std::vector<double> values;
  for (const auto& row : ReadCsv(path)) values.push_back(std::stod(row.at(name)));
  return values;
}

inline std::string MakeTempDir() {
  char pattern[] = "/tmp/kelda_test_XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "/tmp";
}

// `arguments` is a shell word list, e.g. "flv --json 'a file.flv'".
inline KeldaRun RunKelda(const std::string& arguments) {
  const std::string errPath = MakeTempDir() + "/stderr";
  const std::string command =
      std::string("'") + KELDA_TOOL_PATH + "' " + arguments + " 2>'" + errPath + "'";
  KeldaRun run;
  run.out = RunCommand(command, &run.exitCode);
  run.err = ReadText(errPath);
  return run;
}

inline std::string Sample(const std::string& name) {
  return std::string(KELDA_SAMPLES_DIR) + "/" + name;
}

}  // namespace rc_test

#endif  // RC_TESTS_KELDA_RUN_KELDA_H
