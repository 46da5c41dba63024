/*
 * Writes the host's lines: HostLine builds the text (an optional stamp, the prefix, a LF), and
 * Write puts the line out with one fwrite and a flush.
 */
#include "host/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace lumo::host {
namespace {

bool UnderSystemd() {
  // The environment is read once, on the first call; a static local is initialised safely across
  // threads.
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  return journal;
}

// "2026-12-13T01:58:00+01:00 "
std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z ", &local);
  // strftime returns 0 when the text does not fit; the guard keeps the splitting below in range
  // and leaves the line without a stamp.
  if (length < 7) return {};
  // strftime writes the offset as +0100; ISO 8601's extended form is +01:00.
  std::string_view written(text, length);
  // The last three characters are the offset's minutes and the blank: "+0100 " splits into "+01",
  // ":" and "00 ".
  std::string stamp(written.substr(0, length - 3));
  stamp += ':';
  stamp += written.substr(length - 3);
  return stamp;
}

void Write(std::FILE* stream, std::string_view text) {
  std::string line = HostLine(text);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string HostLine(std::string_view text) {
  std::string line = UnderSystemd() ? std::string() : Stamp();
  line += "lumohost: ";
  line += text;
  line += '\n';
  return line;
}

void Say(std::string_view text) { Write(stdout, text); }

void Complain(std::string_view text) { Write(stderr, text); }

}  // namespace lumo::host
