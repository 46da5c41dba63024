/*
 * Keeps one process-wide writer in an atomic pointer; AddLogLine forwards to it and does nothing
 * until one is installed.
 */
#include "util/activity_log.h"

#include <atomic>

namespace lumo {
namespace {

constinit std::atomic<LogLineWriter> g_writer{nullptr};

}  // namespace

void InstallActivityLog(LogLineWriter writer) { g_writer.store(writer, std::memory_order_release); }

void AddLogLine(std::string_view message) {
  if (LogLineWriter writer = g_writer.load(std::memory_order_acquire)) writer(message);
}

}  // namespace lumo
